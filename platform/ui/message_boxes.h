// Every message box of the program goes through MessageBox. A test installs a
// ScriptedMessageBoxes first: it answers the boxes from its queue without showing any
// and records what each would have shown, with the string id the text came from.
#pragma once

#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <vector>

#include "res/dialog_results.h"

namespace ui {

enum class MessageIcon { Information, Warning, Error, Question };
enum class MessageButtons { Ok, OkCancel, RetryCancel, YesNo };

struct MessageBoxRequest {
    QWidget* owner = nullptr;  // null: no owner
    QString text;
    QString caption;
    MessageIcon icon = MessageIcon::Information;
    MessageButtons buttons = MessageButtons::Ok;
    int stringId = 0;          // the string table entry the text came from; 0 for none
    // The cancelling button (Cancel, No) is the default one, so that Enter alone never
    // agrees to what the box asks (losing data, say). Otherwise the first button is.
    bool cancelIsDefault = false;
};

// Shows the box modally and returns the button chosen: IDOK, IDCANCEL, IDRETRY, IDYES or
// IDNO. Closing the box answers as its cancelling button would (IDOK for a box with OK
// alone). The button texts are Qt's, in the language of its installed translation.
int MessageBox(const MessageBoxRequest& request);

struct ShownMessage {
    QString text;
    QString caption;
    MessageIcon icon = MessageIcon::Information;
    MessageButtons buttons = MessageButtons::Ok;
    int stringId = 0;
    QString ownerName;  // the owner's object name, empty for none
    int answer = 0;
    bool cancelIsDefault = false;
};

// While one exists, MessageBox shows nothing: it records the request and returns the
// oldest queued answer, or the box's cancelling answer when none is queued (counted in
// Unanswered). Tests only; one at a time.
class ScriptedMessageBoxes {
public:
    ScriptedMessageBoxes();
    ~ScriptedMessageBoxes();
    ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
    ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

    void Answer(int result) { answers_.push_back(result); }
    // Runs before each box is answered, for a test that acts at that moment (closes a
    // file the box asks about, say).
    void WhenShown(std::function<void(const ShownMessage&)> action) { whenShown_ = std::move(action); }
    const std::vector<ShownMessage>& Shown() const { return shown_; }
    // The string ids of the boxes shown, in order.
    std::vector<int> ShownIds() const;
    int Unanswered() const { return unanswered_; }
    void Clear();

    // Used by MessageBox.
    int Take(const MessageBoxRequest& request);

private:
    std::deque<int> answers_;
    std::function<void(const ShownMessage&)> whenShown_;
    std::vector<ShownMessage> shown_;
    int unanswered_ = 0;
};

}  // namespace ui
