// A stand-in for the person in front of a procedure: it records every progress
// report, message and question, answers Retry or Cancel as a test tells it, and lets
// a test step in at a given moment (a progress report, a message).
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "app/workflows/common/workflow_user.h"

class RecordingUser final : public IWorkflowUser {
public:
    void ShowProgress(const QString& status, int percent) override {
        statuses.push_back(status);
        percents.push_back(percent);
        if (onProgress) onProgress(status, percent);
    }
    void ShowMessage(int stringId) override {
        messages.push_back(stringId);
        if (onMessage) onMessage(stringId);
    }
    void ShowText(const QString& text) override { texts.push_back(text); }
    bool AskRetry(int stringId) override {
        questions.push_back(stringId);
        return answerRetry ? answerRetry() : false;  // Cancel unless told otherwise
    }
    // Recorded; slept only when realWaits is set (a dismount wait needs the time to pass).
    void Wait(int milliseconds) override {
        waits.push_back(milliseconds);
        if (realWaits) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    // The messages shown since the last call, then forgets them.
    std::vector<int> TakeMessages() {
        std::vector<int> taken;
        taken.swap(messages);
        return taken;
    }

    std::vector<QString> statuses;  // with percents: one entry per progress report
    std::vector<int> percents;
    std::vector<int> messages;
    std::vector<QString> texts;
    std::vector<int> questions;
    std::vector<int> waits;

    std::function<bool()> answerRetry;
    bool realWaits = false;
    std::function<void(const QString&, int)> onProgress;
    std::function<void(int)> onMessage;
};
