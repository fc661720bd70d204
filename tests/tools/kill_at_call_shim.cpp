// Preloaded into a command under test: ends the process with SIGKILL just before its
// Nth pwrite or fdatasync (N from TESSALINE_KILL_AT_CALL), so that a test can stop it
// between any two of the writes and syncs that change a file.
#include <dlfcn.h>
#include <csignal>
#include <cstdlib>
#include <sys/types.h>
#include <unistd.h>

namespace {

int calls = 0;

void CountCall() {
    const char* limit = getenv("TESSALINE_KILL_AT_CALL");
    if (limit != nullptr && ++calls == std::atoi(limit)) raise(SIGKILL);
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    CountCall();
    return real(fd, buffer, count, offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    CountCall();
    return real(fd, buffer, count, offset);
}

int fdatasync(int fd) {
    static const auto real = Next<int (*)(int)>("fdatasync");
    CountCall();
    return real(fd);
}
}
