/*
 * Applies the watch command's unmount rules to the driver's current list. Each rule lists volumes
 * through ListMounted, which also drops notes and idle retry times of mounts that are gone; a
 * mount is known by its device number and its start on the boot clock, so a reused number is a new
 * mount. TryUnmount rereads the rows, tries one unmount with an UnattendedUser that never retries,
 * then replaces that device's note: none after success, rule and holders when it stays. Idle
 * volumes found held wait minute_ before the same mount is tried again.
 */
#include "tools/tessaline-cli/volume_watch.h"

#include <QStringList>

#include <cstdlib>

#include "app/shell/unmounting.h"
#include "app/workflows/common/path_users_text.h"
#include "app/workflows/common/workflow_user.h"
#include "res/string_table.h"

namespace {

std::string Local(const QString& text) { return text.toLocal8Bit().toStdString(); }

// The unmount's side of the person: there is none. Nothing is asked (a busy volume is
// tried again later, not now), and what it would be told is kept for the log.
class UnattendedUser : public IWorkflowUser {
public:
    // said keeps only the last text, and AskRetry answers no, so the unmount gives up at once
    // instead of asking.
    void ShowProgress(const QString&, int) override {}
    void ShowMessage(int stringId) override { said = LoadResString(stringId); }
    void ShowText(const QString& text) override { said = text; }
    bool AskRetry(int stringId) override {
        said = LoadResString(stringId);
        return false;
    }
    void Wait(int) override {}
    QString said;
};

// The programs that use place, on one line: "name (pid) path; ...".
std::string HoldersOf(const QString& place) {
    if (place.isEmpty()) return {};
    QStringList lines;
    // Empty lines are skipped and each line's whitespace is collapsed, so the holders fit the
    // single-line log entry and note.
    for (const QString& line : PathUsersText(place).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        lines << line.simplified();
    }
    return Local(lines.join(QStringLiteral("; ")));
}

}  // namespace

std::chrono::milliseconds AutoUnmountMinute() {
    // An unset or empty variable, trailing characters such as "5s", zero, negatives or anything
    // over 60 fall back to a real minute; "10" makes each minute last 10 s.
    if (const char* seconds = std::getenv("TESSALINE_MINUTE_SECONDS"); seconds != nullptr && *seconds != '\0') {
        char* end = nullptr;
        const long value = std::strtol(seconds, &end, 10);
        if (*end == '\0' && value > 0 && value <= 60) return std::chrono::seconds(value);
    }
    return std::chrono::minutes(1);
}

VolumeWatch::VolumeWatch(CDriverControl& driver, std::ostream& log, std::chrono::milliseconds minute)
    : driver_(driver), log_(log), minute_(minute), notes_(ReadWatchNotes(WatchNotesPath())) {}

std::vector<VolumeWatch::Mounted> VolumeWatch::ListMounted() {
    MountedVolumeList list;
    driver_.GetVolumeList(&list);
    const int64_t now = BootClockMilliseconds();
    std::vector<Mounted> mounted;
    for (const MOUNTED_VOLUME& entry : list) {
        Mounted volume;
        volume.device = entry.DeviceNumber;
        volume.known = driver_.GetVolumeActivity(entry.DeviceNumber, &volume.activity);
        // Without an activity answer mountedAt is 0 for every such volume; they are still listed,
        // but the idle and logout rules skip them.
        volume.mountedAt = volume.known ? MountStartOf(volume.activity, now) : 0;
        volume.place = VolumePlaceOf(entry);
        mounted.push_back(volume);
    }
    ForgetGoneVolumes(mounted);
    return mounted;
}

void VolumeWatch::ForgetGoneVolumes(const std::vector<Mounted>& mounted) {
    const size_t before = notes_.size();
    std::erase_if(notes_, [&](const WatchNote& note) {
        for (const Mounted& volume : mounted) {
            // A note stays only when FindWatchNote matches it to a listed mount; the file is
            // rewritten only when a note was dropped.
            if (FindWatchNote({note}, volume.device, volume.mountedAt) != nullptr) return false;
        }
        return true;
    });
    if (notes_.size() != before) SaveNotes();
    std::erase_if(idleRetry_, [&](const auto& retry) {
        for (const Mounted& volume : mounted) {
            if (volume.device == retry.first.first && volume.mountedAt == retry.first.second) return false;
        }
        return true;
    });
}

void VolumeWatch::SaveNotes() {
    if (!WriteWatchNotes(WatchNotesPath(), notes_)) {
        log_ << "tessaline-cli watch: cannot write " << WatchNotesPath() << std::endl;
    }
}

bool VolumeWatch::TryUnmount(const Mounted& volume, const std::string& rule, const std::string& because) {
    // The rows as the main window and `tessaline-cli unmount` read them, now.
    MountedVolumeList list;
    driver_.GetVolumeList(&list);
    const MountedVolumeRows rows = ArrangeVolumeRows(std::move(list));
    int row = -1;
    for (int candidate = 0; candidate < rows.RowCount(); ++candidate) {
        const MOUNTED_VOLUME* entry = rows.EntryOfRow(candidate);
        if (entry != nullptr && entry->DeviceNumber == volume.device) row = candidate;
    }
    const std::string name = Local(volume.place.isEmpty() ? QStringLiteral("device %1").arg(volume.device)
                                                          : volume.place);
    // A volume already gone counts as unmounted, so its idle retry is erased, and its note is left
    // unchanged.
    if (row < 0) return true;  // gone already

    // The holders are read before the attempt: a failed one puts every mount back as it was.
    const std::string holders = HoldersOf(volume.place);
    UnattendedUser user;
    // The attempt passed to UnmountEntry is one LockAndDismount call per letter.
    const auto oneAttempt = [&](uint8_t letter) { return driver_.LockAndDismount(letter, 1); };
    const bool unmounted = UnmountEntry(rows, row, driver_, user, oneAttempt, /*closeWindows=*/false);
    // A volume held for a long time is tried every minute; the log says so when what
    // holds it changes, not every time.
    const WatchNote* before = FindWatchNote(notes_, volume.device, volume.mountedAt);
    // Worked out before the next line erases the device's notes, which it reads.
    const bool saidAlready = before != nullptr && before->rule == rule && before->holders == holders;
    // Notes of an earlier mount with the same device number go too.
    std::erase_if(notes_, [&](const WatchNote& note) { return note.device == volume.device; });
    if (unmounted) {
        log_ << "tessaline-cli watch: unmounted " << name << " (" << because << ")" << std::endl;
    } else if (!saidAlready) {
        log_ << "tessaline-cli watch: " << name << " stays mounted (" << because << "): "
             << (holders.empty() ? std::string("in use") : "in use by " + holders) << std::endl;
    }
    if (!unmounted) notes_.push_back({volume.device, volume.mountedAt, rule, holders});
    SaveNotes();
    return unmounted;
}

void VolumeWatch::UnmountIdleVolumes(int minutes) {
    if (minutes <= 0) return;
    // With minutes 5 and a real minute the limit is 300000 ms; with TESSALINE_MINUTE_SECONDS=2 it
    // is 10 s.
    const auto limit = minute_ * minutes;
    const auto now = std::chrono::steady_clock::now();
    for (const Mounted& volume : ListMounted()) {
        if (!volume.known || std::chrono::milliseconds(volume.activity.IdleMilliseconds) < limit) continue;
        const auto key = std::make_pair(volume.device, volume.mountedAt);
        // steady_clock is used, so a change of the wall clock cannot shorten the wait.
        if (auto retry = idleRetry_.find(key); retry != idleRetry_.end() && now < retry->second) continue;
        const std::string because = "no read or write for " + std::to_string(minutes) + " min";
        if (TryUnmount(volume, "idle", because)) {
            idleRetry_.erase(key);
        } else {
            idleRetry_[key] = now + minute_;  // held: tried again a minute on
        }
    }
}

void VolumeWatch::UnmountAllBeforeSleep() {
    // The result is ignored: held volumes stay mounted and are only noted.
    for (const Mounted& volume : ListMounted()) TryUnmount(volume, "sleep", "before sleep");
}

int VolumeWatch::UnmountVolumesOfUsersWithout(const std::set<uid_t>& usersWithSessions) {
    int held = 0;
    for (const Mounted& volume : ListMounted()) {
        // A volume with unknown activity or kNoLoginUid is never unmounted by this rule.
        if (!volume.known || volume.activity.LoginUid == kNoLoginUid ||
            usersWithSessions.count(static_cast<uid_t>(volume.activity.LoginUid)) != 0) {
            continue;
        }
        if (!TryUnmount(volume, "logout", "user " + std::to_string(volume.activity.LoginUid) + " has no session left")) {
            ++held;
        }
    }
    return held;
}
