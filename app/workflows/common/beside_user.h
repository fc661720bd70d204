// Work of a second or more that reads and writes nothing the front end touches (a key
// derivation: Argon2id over a gigabyte) runs on a thread of its own while the procedure
// waits through its user, so a dialog keeps painting and a terminal keeps its signals.
#pragma once

#include <chrono>
#include <future>
#include <utility>

#include "app/workflows/common/workflow_user.h"

inline constexpr int kBesideUserPollMs = 50;

// work's result. Where no thread can be started, the work runs here, at once.
template <typename Work>
auto RunBesideUser(IWorkflowUser& user, Work work) -> decltype(work()) {
    // Async where a thread can be had; the library falls back to deferred (run by get)
    // when it cannot start one.
    auto result = std::async(std::launch::async | std::launch::deferred, std::move(work));
    while (result.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout) {
        user.Wait(kBesideUserPollMs);
    }
    return result.get();
}
