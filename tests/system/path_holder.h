// A process that uses a path the way programs do and keeps using it until the test
// lets it go: working folder, root folder, an open file, or a mapped file. For the
// tests of what refuses a folder that other programs use.
#pragma once

#include <sys/types.h>

#include <string>

enum class PathUse { WorkingFolder, RootFolder, OpenFile, MappedFile, MountNamespace };

class PathHolder {
public:
    // Starts a child named name (its /proc comm, at most 15 characters) that uses path
    // as use says: it changes into the folder, changes its root to it, opens the file,
    // maps the file and closes its descriptor, or takes a mount namespace of its own,
    // which keeps a copy of every mount there is now (path unused; root only). held()
    // says whether it got there.
    PathHolder(PathUse use, const std::string& path, const std::string& name);
    ~PathHolder();  // kills and reaps the child
    PathHolder(const PathHolder&) = delete;
    PathHolder& operator=(const PathHolder&) = delete;

    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    void Release();  // kills and reaps the child now

private:
    pid_t pid_ = -1;
    bool held_ = false;
};
