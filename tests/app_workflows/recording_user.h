// A stand-in for the person in front of a workflow: it records every message and
// progress report, answers Retry as told and never waits.
#pragma once

#include <QString>

#include <vector>

#include "app/workflows/common/workflow_user.h"

class RecordingUser final : public IWorkflowUser {
public:
    void ShowProgress(const QString& status, int percent) override {
        statuses.push_back(status);
        percents.push_back(percent);
    }
    void ShowMessage(int stringId) override { messages.push_back(stringId); }
    void ShowText(const QString& text) override { texts.push_back(text); }
    bool AskRetry(int stringId) override {
        retryQuestions.push_back(stringId);
        return answerRetry;
    }
    void Wait(int milliseconds) override { waits.push_back(milliseconds); }

    // The messages shown since the last call, then forgets them.
    std::vector<int> TakeMessages() {
        std::vector<int> taken;
        taken.swap(messages);
        return taken;
    }

    std::vector<QString> statuses;
    std::vector<int> percents;
    std::vector<int> messages;
    std::vector<QString> texts;
    std::vector<int> retryQuestions;
    std::vector<int> waits;
    bool answerRetry = false;
};
