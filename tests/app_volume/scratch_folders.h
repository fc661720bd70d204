// Scratch space for the folder tests: a temporary folder removed with everything in
// it, and (as root, in the test's private mount namespace) a tmpfs of a given size,
// so that a move can cross file systems or run out of room.
#pragma once

#include <string>

class ScratchFolder {
public:
    ScratchFolder();   // empty path() when the folder could not be made
    ~ScratchFolder();  // removes the tree, never following links
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class ScratchTmpfs {
public:
    // Mounts a tmpfs of sizeBytes on a fresh folder; mounted() says whether it worked.
    explicit ScratchTmpfs(unsigned long long sizeBytes);
    ~ScratchTmpfs();  // detaches the mount and removes the folder
    ScratchTmpfs(const ScratchTmpfs&) = delete;
    ScratchTmpfs& operator=(const ScratchTmpfs&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& path() const { return folder_.path(); }

private:
    ScratchFolder folder_;
    bool mounted_ = false;
};

// Why a root-only folder test cannot run here, or empty when it can.
std::string WhyNoPrivateMounts();
