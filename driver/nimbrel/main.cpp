// nimbrel [--root DIR] [--daemon] [--fuse-rings auto|off]: the Nimbrel driver host.
//
// Serves the namespace root DIR (default $TESSALINE_ROOT, else /run/tessaline) in the
// foreground, saying what it has to say on standard error; with --daemon it detaches as a
// daemon does (daemon_start.h), writes to the system log instead, and the command returns
// once the control device answers. SIGTERM or SIGINT unloads everything, after unmounting
// the file systems still mounted on its volumes so that their data reaches the containers.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/nimbrel/daemon_start.h"
#include "driver/nimbrel/nimbrel_host.h"
#include "driver/nimbrel/service_notify.h"
#include "driver/nimbrel/system_log.h"
#include "version/version.h"

namespace {

constexpr char kUsage[] =
    "usage: nimbrel [--root DIR] [--daemon] [--fuse-rings auto|off]\n"
    "       nimbrel --help | --version\n"
    "  --root DIR  the namespace root to serve (default $TESSALINE_ROOT, else /run/tessaline)\n"
    "  --daemon    detach (log to the system log), and return once the driver answers\n"
    "  --fuse-rings auto|off  FUSE over io_uring when the kernel offers it, or never\n"
    "              (default $NIMBREL_FUSE_RINGS, else auto)\n"
    "exit status: 0 stopped cleanly, 1 could not start, 2 usage\n";

struct Options {
    std::filesystem::path root;
    bool daemon = false;
    FuseDiskDoor::Rings fuseRings = FuseDiskDoor::Rings::kWhenOffered;
};

// "auto" or "off".
bool ParseFuseRings(const std::string& value, FuseDiskDoor::Rings* rings) {
    if (value == "auto") {
        *rings = FuseDiskDoor::Rings::kWhenOffered;
    } else if (value == "off") {
        *rings = FuseDiskDoor::Rings::kOff;
    } else {
        return false;
    }
    return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
    const char* fromEnvironment = std::getenv("TESSALINE_ROOT");
    options->root = fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "/run/tessaline";
    const char* ringsFromEnvironment = std::getenv("NIMBREL_FUSE_RINGS");
    if (ringsFromEnvironment != nullptr && *ringsFromEnvironment != '\0' &&
        !ParseFuseRings(ringsFromEnvironment, &options->fuseRings)) {
        return false;
    }
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--root" && i + 1 < argc) {
            options->root = argv[++i];
        } else if (argument == "--daemon") {
            options->daemon = true;
        } else if (argument == "--fuse-rings" && i + 1 < argc) {
            if (!ParseFuseRings(argv[++i], &options->fuseRings)) return false;
        } else {
            return false;
        }
    }
    options->root = std::filesystem::absolute(options->root);
    return true;
}

// Holds <root>/nimbrel.lock for as long as this host serves the root.
class InstanceLock {
public:
    explicit InstanceLock(const std::filesystem::path& root) : path_(root / "nimbrel.lock") {
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~InstanceLock() {
        if (fd_ < 0) return;
        // Removed while still held, so that no other host can lock the old file meanwhile.
        unlink(path_.c_str());
        close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// Serves until told to stop. log: where the host says what it has to say; reportStart:
// told once whether the host serves.
int Serve(const Options& options, std::ostream& log, const std::function<void(bool)>& reportStart) {
    // A closed socket or pipe (a client gone, the caller of a daemon gone) is an error
    // to the write, never the host's end.
    signal(SIGPIPE, SIG_IGN);
    std::error_code error;
    std::filesystem::create_directories(options.root, error);
    chmod(options.root.c_str(), 0755);
    InstanceLock lock(options.root);
    if (!lock.held()) {
        log << "nimbrel: another nimbrel already serves " << options.root.string() << "\n";
        reportStart(false);
        return 1;
    }

    // Every thread the host starts inherits this mask; the signals are taken by sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // A caller may have left them ignored (a shell starting a job in the background does
    // so for SIGINT), and an ignored signal never reaches sigwait.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<NimbrelHost> host = NimbrelHost::Start(options.root, log, options.fuseRings);
    if (!host) {
        reportStart(false);
        return 1;
    }
    std::filesystem::path pidFile = options.root / "nimbrel.pid";
    std::ofstream(pidFile) << getpid() << "\n";
    reportStart(true);
    NotifyServiceManager("READY=1");

    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    NotifyServiceManager("STOPPING=1");
    // A file system still mounted on a volume is unmounted first; while one is busy the
    // host goes on serving it and tries again every second, saying which it waits for
    // when it starts waiting and then once a minute.
    std::ostringstream unsaid;
    for (int round = 0; !host->UnmountFileSystems(round % 60 == 0 ? log : unsaid); ++round) {
        if (round == 0) {
            log << "nimbrel: stopping as soon as no program uses the volumes above\n";
            NotifyServiceManager("STATUS=Waiting for busy volumes to be released");
        }
        unsaid.str("");
        timespec wait{1, 0};
        sigtimedwait(&stopSignals, nullptr, &wait);
    }
    host.reset();
    std::filesystem::remove(pidFile, error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (IsVersionRequest(arguments)) {
        PrintVersion(std::cout, "nimbrel");
        return 0;
    }
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::cerr << kUsage;
        return 2;
    }
    if (geteuid() != 0) {
        std::cerr << "nimbrel: must run as root (it mounts file systems and attaches loop devices)\n";
        return 1;
    }
    // The host holds every mounted user's key: it never leaves a core dump (and no
    // other process may read its memory through ptrace or /proc).
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        std::perror("nimbrel: prctl(PR_SET_DUMPABLE)");
        return 1;
    }
    if (!options.daemon) return Serve(options, std::cerr, [](bool) {});

    DaemonStart daemon;
    if (std::optional<int> callerStatus = daemon.Detach()) return *callerStatus;
    SystemLog log;
    return Serve(options, log.stream(), [&](bool started) {
        // A start that worked says nothing to its caller (the system log has it all, the
        // door chosen among it); one that failed says why.
        const std::string said = log.TakeStartTranscript();
        daemon.Report(started, started ? std::string() : said);
    });
}
