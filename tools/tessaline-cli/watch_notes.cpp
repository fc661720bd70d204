/*
 * Keeps the watcher's notes as a tab-separated file, one note a line, and finds the note of a
 * mounted volume by device and mount start. Writing goes to a ".new" sibling that is then renamed
 * over the path, so a reader sees either the old file or the whole new one. Mount starts are
 * boot-clock milliseconds, and a lookup accepts starts up to two seconds apart.
 */
#include "tools/tessaline-cli/watch_notes.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/system/device_handle.h"

namespace {

// Two queries of one mount's age, by two processes, lie this far apart at most.
constexpr int64_t kSameMountSlackMs = 2000;

// Tabs and line ends inside a field would break the line it is on.
std::string OneField(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

}  // namespace

std::string WatchNotesPath() { return NamespaceRoot() + "/watch-notes"; }

std::vector<WatchNote> ReadWatchNotes(const std::string& path) {
    std::vector<WatchNote> notes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, mountedAt;
        WatchNote note;
        // A line needs at least three fields; the holders are the rest of the line and stay empty
        // when absent.
        if (!std::getline(fields, device, '\t') || !std::getline(fields, mountedAt, '\t') ||
            !std::getline(fields, note.rule, '\t')) {
            continue;
        }
        std::getline(fields, note.holders);
        char* end = nullptr;
        const unsigned long number = std::strtoul(device.c_str(), &end, 10);
        // Device 0, trailing characters ("12a") and values above 65535 ("70000") skip the line.
        if (device.empty() || *end != '\0' || number == 0 || number > UINT16_MAX) continue;
        note.device = static_cast<uint16_t>(number);
        note.mountedAt = std::strtoll(mountedAt.c_str(), &end, 10);
        if (mountedAt.empty() || *end != '\0') continue;
        notes.push_back(std::move(note));
    }
    return notes;
}

bool WriteWatchNotes(const std::string& path, const std::vector<WatchNote>& notes) {
    // An empty list removes the file; a file already gone counts as success.
    if (notes.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    const std::string fresh = path + ".new";
    {
        std::ofstream out(fresh, std::ios::trunc);
        for (const WatchNote& note : notes) {
            out << note.device << '\t' << note.mountedAt << '\t' << OneField(note.rule) << '\t'
                << OneField(note.holders) << '\n';
        }
        // On a failed write the partial ".new" is removed and the old file stays.
        if (!out.flush()) {
            ::unlink(fresh.c_str());
            return false;
        }
    }
    return std::rename(fresh.c_str(), path.c_str()) == 0;
}

const WatchNote* FindWatchNote(const std::vector<WatchNote>& notes, uint16_t device, int64_t mountedAt) {
    for (const WatchNote& note : notes) {
        // A note at 10000 matches a query at 11500 but not at 12500; the first match wins.
        if (note.device == device && std::llabs(note.mountedAt - mountedAt) <= kSameMountSlackMs) return &note;
    }
    return nullptr;
}

int64_t BootClockMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // 5 s and 999999999 ns give 5999.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}
