#include "tests/system/path_holder.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs in the forked child: only calls that are safe after fork.
bool Use(PathUse use, const char* path) {
    switch (use) {
    case PathUse::WorkingFolder:
        return chdir(path) == 0;
    case PathUse::RootFolder:
        return chroot(path) == 0;
    case PathUse::OpenFile:
        return open(path, O_RDONLY) >= 0;
    case PathUse::MappedFile: {
        const int fd = open(path, O_RDONLY);
        if (fd < 0) return false;
        void* mapped = mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);  // the mapping alone keeps the file in use
        return mapped != MAP_FAILED;
    }
    case PathUse::MountNamespace:
        // Private, so that what the test unmounts later stays mounted here.
        return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
    return false;
}

}  // namespace

PathHolder::PathHolder(PathUse use, const std::string& path, const std::string& name) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // Only the use asked for: no descriptor of the test's stays open in the child.
        close_range(3, static_cast<unsigned>(ready[1]) - 1, 0);
        close_range(static_cast<unsigned>(ready[1]) + 1, ~0U, 0);
        prctl(PR_SET_NAME, name.c_str());
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const char answer = Use(use, path.c_str()) ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char answer = 'n';
    held_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
}

PathHolder::~PathHolder() { Release(); }

void PathHolder::Release() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    held_ = false;
}
