#include "tools/common/stop_signals.h"

namespace {

volatile std::sig_atomic_t g_caught = 0;

void Catch(int signal) { g_caught = signal; }

}  // namespace

StopSignals::StopSignals(Calls calls) : requestedBefore_(g_caught) {
    // A stop already asked of an outer catcher stays asked; this one starts clean so that
    // Caught() tells what arrived while it was in place.
    g_caught = 0;
    struct sigaction action{};
    action.sa_handler = Catch;
    sigemptyset(&action.sa_mask);
    action.sa_flags = calls == Calls::kRestartCalls ? SA_RESTART : 0;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &previous_[i]);
}

StopSignals::~StopSignals() { Restore(); }

int StopSignals::Caught() const { return g_caught; }

int StopSignals::Requested() { return g_caught; }

void StopSignals::Restore() {
    if (restored_) return;
    restored_ = true;
    const int caught = g_caught;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    if (caught == 0) g_caught = requestedBefore_;
}

void StopSignals::RestoreAndRedeliver() {
    const int caught = Caught();
    Restore();
    if (caught != 0) std::raise(caught);
}
