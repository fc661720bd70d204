// watch: the unmount rules of the settings file, applied while it runs (in the foreground;
// the package's unit starts it beside the driver host). It is a command of the program's
// own, not part of the host, because an unmount is the program's procedure (drive letters,
// mount points, shortcut files); the host stays below it and only answers how long each
// volume has been left alone, and for whom it was mounted.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <iostream>

#include "app/settings/app_settings.h"
#include "tools/tessaline-cli/cli_commands.h"
#include "tools/tessaline-cli/logind_link.h"
#include "tools/tessaline-cli/volume_watch.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the volumes are looked at: a quarter of a minute of the idle rule, so that a
// volume goes within a quarter minute of its time; never busier than four times a second.
milliseconds TickOf(milliseconds minute) {
    return std::clamp(minute / 4, milliseconds(250), milliseconds(15'000));
}

const char* OnOff(int value) { return value != 0 ? "on" : "off"; }

// SIGINT, SIGTERM and SIGHUP as a descriptor the loop polls, blocked meanwhile.
class StopSignalDescriptor {
public:
    StopSignalDescriptor() {
        sigemptyset(&set_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, signal);
        sigprocmask(SIG_BLOCK, &set_, &previous_);
        fd_ = signalfd(-1, &set_, SFD_CLOEXEC);
    }
    ~StopSignalDescriptor() {
        if (fd_ >= 0) close(fd_);
        sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
    StopSignalDescriptor(const StopSignalDescriptor&) = delete;
    StopSignalDescriptor& operator=(const StopSignalDescriptor&) = delete;
    int fd() const { return fd_; }

private:
    sigset_t set_{};
    sigset_t previous_{};
    int fd_ = -1;
};

}  // namespace

int RunWatch(const CliOptions&) {
    TerminalUser terminal(false);
    CDriverControl driver;
    if (!OpenDriver(&driver, terminal)) return kExitFailed;
    std::ostream& log = std::cout;
    const StopSignalDescriptor stop;

    const QString settingsPath = SettingsFilePath(QFileInfo(ProgramPath()).absolutePath());
    CAppSettings settings;
    settings.Load(settingsPath);
    const milliseconds minute = AutoUnmountMinute();
    VolumeWatch watch(driver, log, minute);

    std::unique_ptr<LogindLink> logind;
    bool sleeping = false;            // between PrepareForSleep(true) and (false)
    bool inhibitorRefused = false;    // said once until it works again
    Clock::time_point logoutRetry{};  // a held volume of a logged-out user is tried again then
    bool logoutPending = false;

    const auto keepInhibitor = [&] {
        if (!logind || sleeping) return;
        if (settings.GetUnmountBeforeSleep() == 0) return logind->ReleaseSleepInhibitor();
        std::string why;
        if (logind->TakeSleepInhibitor(&why)) {
            inhibitorRefused = false;
        } else if (!inhibitorRefused) {
            log << "tessaline-cli watch: the login manager gives no sleep inhibitor (" << why
                << "); volumes may stay mounted through sleep" << std::endl;
            inhibitorRefused = true;
        }
    };
    const auto unmountVolumesOfLoggedOutUsers = [&] {
        std::set<uid_t> users;
        std::string why;
        if (!logind->UsersWithSessions(&users, &why)) {
            log << "tessaline-cli watch: the login manager does not list its sessions (" << why << ")" << std::endl;
            return;
        }
        logoutPending = watch.UnmountVolumesOfUsersWithout(users) > 0;
        logoutRetry = Clock::now() + minute;
    };

    LogindLink::Events events;
    events.prepareForSleep = [&](bool beforeSleep) {
        if (!beforeSleep) {
            sleeping = false;
            log << "tessaline-cli watch: the machine woke up; nothing is mounted again" << std::endl;
            keepInhibitor();
            return;
        }
        sleeping = true;
        if (settings.GetUnmountBeforeSleep() != 0) {
            log << "tessaline-cli watch: the machine is going to sleep" << std::endl;
            sync();  // everything written so far is on its volume before the volume goes
            watch.UnmountAllBeforeSleep();
        }
        logind->ReleaseSleepInhibitor();  // sleep may go on
    };
    events.sessionRemoved = [&](const std::string&) {
        if (settings.GetUnmountAtLogout() != 0) unmountVolumesOfLoggedOutUsers();
    };
    std::string why;
    if (!LogindLink::Connect(events, &logind, &why)) {
        log << "tessaline-cli watch: " << why
            << ": only volumes left alone are unmounted, none before sleep or at logout" << std::endl;
    }
    log << "tessaline-cli watch: settings " << settingsPath.toLocal8Bit().constData() << ": AutoUnmountMinutes="
        << settings.GetAutoUnmountMinutes() << ", UnmountBeforeSleep=" << OnOff(settings.GetUnmountBeforeSleep())
        << ", UnmountAtLogout=" << OnOff(settings.GetUnmountAtLogout()) << std::endl;
    keepInhibitor();

    const milliseconds tick = TickOf(minute);
    Clock::time_point nextTick = Clock::now();
    for (;;) {
        if (Clock::now() >= nextTick) {
            // The settings dialog may have changed them; a host that came back is reopened.
            settings.Load(settingsPath);
            uint16_t count = 0;
            if (!driver.GetDeviceCount(&count)) driver.Open();
            keepInhibitor();
            watch.UnmountIdleVolumes(settings.GetAutoUnmountMinutes());
            if (logind && logoutPending && settings.GetUnmountAtLogout() != 0 && Clock::now() >= logoutRetry) {
                unmountVolumesOfLoggedOutUsers();
            }
            nextTick = Clock::now() + tick;
        }
        pollfd fds[2] = {{stop.fd(), POLLIN, 0}, {-1, 0, 0}};
        int timeout = static_cast<int>(
            std::max<int64_t>(0, std::chrono::duration_cast<milliseconds>(nextTick - Clock::now()).count()));
        if (logind) {
            fds[1] = {logind->Descriptor(), logind->PollEvents(), 0};
            const int busTimeout = logind->TimeoutMs();
            if (busTimeout >= 0) timeout = std::min(timeout, busTimeout);
        }
        if (poll(fds, logind ? 2 : 1, timeout) < 0 && errno != EINTR) break;
        if ((fds[0].revents & POLLIN) != 0) break;  // asked to stop
        if (logind && !logind->Process()) {
            log << "tessaline-cli watch: the system bus went away; only the idle rule applies now" << std::endl;
            logind.reset();
        }
    }
    log << "tessaline-cli watch: stopped" << std::endl;
    return kExitOk;
}
