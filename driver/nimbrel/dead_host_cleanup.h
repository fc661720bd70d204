// What a host that ended without unloading (killed, crashed) leaves on its root, taken
// away by the next host before it starts. Call only while holding the root's instance
// lock: then no host serves anything under the root, and whatever an earlier host made
// there can no longer answer.
//
//   - its FUSE door under <root>/Device: the connection is aborted, so that a process
//     still waiting on it gets an error instead of waiting for ever, then the mount is
//     detached;
//   - the loop devices attached to the door's files, and the file systems still mounted
//     on them (which can only return I/O errors now): those are unmounted lazily, the
//     loop devices detached. A dead mount with a live file system mounted inside it stays,
//     so that nothing the user has mounted there is taken out of reach;
//   - its DOS names: every name in <root>/dosdevices that leads to one of its devices
//     ("\Device\Nimbrel\..."), the program's drive letters for them included, which would
//     otherwise lead to whatever volume the next host serves under that number;
//   - the <root>/loop links, its socket and its pid file.
// Each thing found is reported on log, one line each.
#pragma once

#include <filesystem>
#include <ostream>

void CleanUpAfterDeadHost(const std::filesystem::path& root, std::ostream& log);
