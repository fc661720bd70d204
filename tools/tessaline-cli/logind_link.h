// The watcher's line to the login manager (systemd-logind) on the system bus, through
// sd-bus: a delay inhibitor for sleep, the signals before and after sleep and of ended
// sessions, and the users who still have sessions. $DBUS_SYSTEM_BUS_ADDRESS names another
// bus, as sd-bus reads it.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

class LogindLink {
public:
    struct Events {
        std::function<void(bool beforeSleep)> prepareForSleep;  // true before, false after
        std::function<void(const std::string& session)> sessionRemoved;
    };

    // Connects and subscribes; false with the reason in *why when there is no system bus
    // or no login manager on it.
    static bool Connect(Events events, std::unique_ptr<LogindLink>* link, std::string* why);
    ~LogindLink();
    LogindLink(const LogindLink&) = delete;
    LogindLink& operator=(const LogindLink&) = delete;

    // A delay inhibitor for sleep: the manager waits (a few seconds at most) until it is
    // released. Taking one while one is held keeps that one. False with the reason.
    bool TakeSleepInhibitor(std::string* why);
    void ReleaseSleepInhibitor();
    bool HoldsSleepInhibitor() const { return inhibitor_ >= 0; }

    // The users with at least one session now; false when the manager does not answer.
    bool UsersWithSessions(std::set<uid_t>* users, std::string* why);

    // For the caller's poll: the descriptor, the events it waits for, and how long at
    // most (milliseconds, -1 none) before Process must run anyway.
    int Descriptor() const;
    short PollEvents() const;
    int TimeoutMs() const;
    // Handles whatever arrived, calling the events. False once the bus connection is lost.
    bool Process();

private:
    LogindLink() = default;
    static int OnPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error* error);
    static int OnSessionRemoved(sd_bus_message* message, void* self, sd_bus_error* error);

    sd_bus* bus_ = nullptr;
    Events events_;
    int inhibitor_ = -1;
};
