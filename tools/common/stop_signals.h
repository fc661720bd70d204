// Ctrl-C (SIGINT), SIGTERM and SIGHUP caught instead of ending the process at once, so
// that a tool can finish what it is in the middle of and end cleanly: a terminal gets its
// echo back, a procedure stops between two steps.
#pragma once

#include <csignal>

class StopSignals {
public:
    // How system calls fare when a signal arrives. kRestartCalls: they go on as if
    // nothing happened, and the process learns of the stop when it asks. kInterruptCalls:
    // a blocking call (a read from the terminal) ends with EINTR.
    enum class Calls { kRestartCalls, kInterruptCalls };

    // Catches the three signals until the object goes, then puts back what was there.
    explicit StopSignals(Calls calls);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal caught while this object was in place; 0 when none.
    int Caught() const;

    // Puts the previous handlers back now and, when a signal was caught, delivers it again
    // to them: an outer StopSignals records it, a default disposition ends the process
    // as the signal would have in the first place.
    void RestoreAndRedeliver();

    // The number of the last signal any StopSignals caught in this process; 0 when none.
    static int Requested();

private:
    void Restore();
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous_[3]{};
    int requestedBefore_ = 0;
    bool restored_ = false;
};
