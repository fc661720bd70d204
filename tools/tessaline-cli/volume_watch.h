// What `tessaline-cli watch` does with the mounted volumes, rule by rule: unmount those
// left alone for AutoUnmountMinutes, all of them before sleep, and those of a user whose
// last session ended. Each unmount is the one `tessaline-cli unmount` does (the file
// system flushed and released everywhere, the access path and letter removed, the driver
// told), tried once: a volume that a program holds stays mounted, as it is, and the log
// and the notes `tessaline-cli list` reads say which and why. Nothing is ever forced.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "app/settings/app_settings.h"
#include "app/volume/driver_control.h"
#include "tools/tessaline-cli/watch_notes.h"

// The length of one minute of AutoUnmountMinutes: a minute, unless
// $TESSALINE_MINUTE_SECONDS gives a whole number of seconds (for tests, which cannot
// wait minutes).
std::chrono::milliseconds AutoUnmountMinute();

class VolumeWatch {
public:
    VolumeWatch(CDriverControl& driver, std::ostream& log, std::chrono::milliseconds minute);

    // Unmounts every volume that no read or write has reached for minutes (and that was
    // not found held less than a minute ago). 0 does nothing.
    void UnmountIdleVolumes(int minutes);
    // Unmounts every volume; called before sleep, after the file systems were synced.
    void UnmountAllBeforeSleep();
    // Unmounts every volume mounted for a user not in usersWithSessions; returns how many
    // of them stayed, held.
    int UnmountVolumesOfUsersWithout(const std::set<uid_t>& usersWithSessions);

private:
    // One mounted volume as the driver lists it now.
    struct Mounted {
        uint16_t device = 0;
        int64_t mountedAt = 0;  // boot clock, ms
        VOLUME_ACTIVITY activity{};
        bool known = false;  // the driver answered the activity query
        QString place;       // where its files are reached
    };
    std::vector<Mounted> ListMounted();
    // One unmount as `tessaline-cli unmount` does it, tried once. True when it went;
    // otherwise a note says why, for rule.
    bool TryUnmount(const Mounted& volume, const std::string& rule, const std::string& because);
    void ForgetGoneVolumes(const std::vector<Mounted>& mounted);
    void SaveNotes();

    CDriverControl& driver_;
    std::ostream& log_;
    std::chrono::milliseconds minute_;
    std::vector<WatchNote> notes_;
    // When a held volume may be tried again for being idle, by (device, mountedAt).
    std::map<std::pair<uint16_t, int64_t>, std::chrono::steady_clock::time_point> idleRetry_;
};
