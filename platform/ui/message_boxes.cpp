/*
 * Routes every message box through MessageBox, which either hands the request to the live
 * ScriptedMessageBoxes or builds a QMessageBox from it. Icon and button set are turned into Qt's,
 * the box runs modally, and the standard button it returns is mapped back to IDOK to IDNO.
 * g_scripted is the state the two share: the scripted object's constructor sets it and its
 * destructor clears it.
 */
#include "platform/ui/message_boxes.h"

#include <QMessageBox>
#include <QPointer>

namespace ui {

namespace {

ScriptedMessageBoxes* g_scripted = nullptr;

// The answer of a box closed without a button, matching its escape button: YesNo gives IDNO, and
// an OK-only box has nothing to cancel, so IDOK.
int CancellingAnswer(MessageButtons buttons) {
    switch (buttons) {
    case MessageButtons::Ok: return IDOK;
    case MessageButtons::YesNo: return IDNO;
    case MessageButtons::OkCancel:
    case MessageButtons::RetryCancel: return IDCANCEL;
    }
    return IDCANCEL;
}

QMessageBox::Icon QtIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::Information;
}

struct ButtonPair {
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton escape;
};

ButtonPair QtButtons(MessageButtons buttons) {
    switch (buttons) {
    case MessageButtons::Ok: return {QMessageBox::Ok, QMessageBox::Ok};
    case MessageButtons::OkCancel: return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel};
    case MessageButtons::RetryCancel: return {QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel};
    case MessageButtons::YesNo: return {QMessageBox::Yes | QMessageBox::No, QMessageBox::No};
    }
    return {QMessageBox::Ok, QMessageBox::Ok};
}

// exec returns the standard button pressed; any other value falls back to the box's cancelling
// answer.
int ResultOf(int standardButton, MessageButtons buttons) {
    switch (standardButton) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return CancellingAnswer(buttons);
    }
}

}  // namespace

int MessageBox(const MessageBoxRequest& request) {
    if (g_scripted != nullptr) {
        return g_scripted->Take(request);
    }
    const ButtonPair buttons = QtButtons(request.buttons);
    // On the heap and watched: the owner may go away while the box waits, taking the
    // box with it.
    const QPointer<QMessageBox> box =
        new QMessageBox(QtIcon(request.icon), request.caption, request.text, buttons.buttons, request.owner);
    box->setTextFormat(Qt::PlainText);
    box->setEscapeButton(buttons.escape);
    if (request.cancelIsDefault) {
        box->setDefaultButton(buttons.escape);
    }
    // exec runs a nested event loop, so the owner and, with it, the box can be deleted before it
    // returns.
    const int chosen = box->exec();
    // The box went with its owner: chosen is not read, and the answer is the cancelling one.
    if (box == nullptr) {
        return CancellingAnswer(request.buttons);
    }
    // Still alive: deleted here, since with an owner it would otherwise live as long as the owner
    // does.
    delete box.data();
    return ResultOf(chosen, request.buttons);
}

ScriptedMessageBoxes::ScriptedMessageBoxes() { g_scripted = this; }

ScriptedMessageBoxes::~ScriptedMessageBoxes() { g_scripted = nullptr; }

std::vector<int> ScriptedMessageBoxes::ShownIds() const {
    std::vector<int> ids;
    for (const ShownMessage& message : shown_) {
        ids.push_back(message.stringId);
    }
    return ids;
}

void ScriptedMessageBoxes::Clear() {
    answers_.clear();
    shown_.clear();
    unanswered_ = 0;
}

// An empty queue is not an error: the cancelling answer is used and counted, so a YesNo box with
// nothing queued returns IDNO. The record is pushed before whenShown_ runs, so that action sees
// this box in Shown() with its answer already chosen.
int ScriptedMessageBoxes::Take(const MessageBoxRequest& request) {
    int answer = CancellingAnswer(request.buttons);
    if (answers_.empty()) {
        ++unanswered_;
    } else {
        answer = answers_.front();
        answers_.pop_front();
    }
    shown_.push_back({request.text, request.caption, request.icon, request.buttons, request.stringId,
                      request.owner != nullptr ? request.owner->objectName() : QString(), answer,
                      request.cancelIsDefault});
    if (whenShown_) {
        whenShown_(shown_.back());
    }
    return answer;
}

}  // namespace ui
