// What `tessaline-cli watch` could not unmount, and why, kept for `tessaline-cli list`:
// the file <root>/watch-notes, one line a volume, tab-separated: the device number, when
// the volume was mounted (milliseconds of the boot clock; a later mount on the same
// device is another volume), the rule that wanted it gone ("idle", "sleep", "logout")
// and the programs that held it, on one line. Only the watcher writes it, whole, by
// renaming a new file over the old one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/volume_activity.h"

struct WatchNote {
    uint16_t device = 0;
    int64_t mountedAt = 0;
    std::string rule;
    std::string holders;
};

// <root>/watch-notes of the current namespace root.
std::string WatchNotesPath();

// The notes in the file; none when it is missing or unreadable. Malformed lines are skipped.
std::vector<WatchNote> ReadWatchNotes(const std::string& path);
// Replaces the file with notes (removes it when there are none). False when it could not.
bool WriteWatchNotes(const std::string& path, const std::vector<WatchNote>& notes);

// The note of the volume mounted on device at mountedAt, or null. Both sides measure the
// mount's start from its age, so they may differ by the time between two queries.
const WatchNote* FindWatchNote(const std::vector<WatchNote>& notes, uint16_t device, int64_t mountedAt);

// Milliseconds of the clock that counts sleep too, as the driver's activity times do.
int64_t BootClockMilliseconds();
// When the volume whose activity this is was mounted, on that clock.
inline int64_t MountStartOf(const VOLUME_ACTIVITY& activity, int64_t now) {
    return now - static_cast<int64_t>(activity.MountedMilliseconds);
}
