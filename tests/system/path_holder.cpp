/*
 * Keeps a path in use from a forked child until the test kills it, and separately runs a child
 * that appends numbered lines to a file. PathHolder's child applies one PathUse, reports the
 * outcome as a single byte through a close-on-exec pipe, then sleeps forever; the parent blocks on
 * that byte to set held(). LineWriter shares an anonymous MAP_SHARED block with its child holding
 * the line counter, a stop flag and the open result, which the parent polls for up to about five
 * seconds. Both children are set to die with the parent, and both destructors reap them.
 */
#include "tests/system/path_holder.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>

namespace {

// Runs in the forked child: only calls that are safe after fork.
bool Use(PathUse use, const char* path) {
    switch (use) {
    case PathUse::WorkingFolder:
        return chdir(path) == 0;
    case PathUse::RootFolder:
        return chroot(path) == 0;
    case PathUse::OpenFile:
        // The descriptor is never closed, so the file stays open until the child is killed.
        return open(path, O_RDONLY) >= 0;
    case PathUse::WritingFile:
        return open(path, O_WRONLY | O_APPEND) >= 0;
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
    // If the pipe cannot be made, no child is started and held() stays false.
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // Only the use asked for: no descriptor of the test's stays open in the child.
        close_range(3, static_cast<unsigned>(ready[1]) - 1, 0);
        // Between them the two calls close every descriptor from 3 up except ready[1], the read
        // end included.
        close_range(static_cast<unsigned>(ready[1]) + 1, ~0U, 0);
        prctl(PR_SET_NAME, name.c_str());
        // The child ends with the parent even when the test process dies without calling Release.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const char answer = Use(use, path.c_str()) ? 'y' : 'n';
        // The parent's read blocks until this byte arrives, so the constructor returns only once
        // the use is in place or has failed.
        if (write(ready[1], &answer, 1) != 1) _exit(1);
        for (;;) pause();
    }
    // Closing the parent's write end first lets the read below see end of file, and give held_
    // false, if the child dies before answering.
    close(ready[1]);
    char answer = 'n';
    held_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
}

PathHolder::~PathHolder() { Release(); }

void PathHolder::Release() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Reaping after SIGKILL means the child no longer holds the path when Release returns.
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    held_ = false;
}

struct LineWriter::Shared {
    std::atomic<int> written{0};
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};  // 1 opened, -1 failed
};

LineWriter::LineWriter(const std::string& path, int intervalMs) {
    // Anonymous shared memory stays shared across fork, so the child's updates to the counter and
    // flags are visible to the parent.
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    shared_ = new (memory) Shared;
    pid_ = fork();
    if (pid_ == 0) {
        close_range(3, ~0U, 0);
        prctl(PR_SET_NAME, "line-writer");
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        // Ends the parent's wait; -1 also skips the loop and ends the child.
        shared_->opened = fd >= 0 ? 1 : -1;
        while (fd >= 0 && !shared_->stop) {
            char line[16];
            // Sixteen bytes fit any int plus a newline.
            const int length = snprintf(line, sizeof(line), "%d\n", shared_->written.load());
            if (write(fd, line, static_cast<size_t>(length)) != length) _exit(1);
            // Counted only after the whole line was written, so written() never includes a partial
            // line.
            ++shared_->written;
            usleep(static_cast<useconds_t>(intervalMs) * 1000);
        }
        _exit(0);
    }
    // Polls once a millisecond, at most 5000 times, so a child that never reports leaves started()
    // false after about five seconds.
    for (int waited = 0; pid_ > 0 && shared_->opened == 0 && waited < 5000; ++waited) usleep(1000);
    started_ = pid_ > 0 && shared_->opened == 1;
}

LineWriter::~LineWriter() {
    Stop();
    if (shared_ != nullptr) munmap(shared_, sizeof(Shared));
}

void LineWriter::Stop() {
    if (pid_ <= 0) return;
    // The child sees the flag at its next loop test, after finishing its current line and sleep,
    // so Stop can take up to one interval.
    shared_->stop = true;
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

int LineWriter::written() const { return shared_ != nullptr ? shared_->written.load() : 0; }
