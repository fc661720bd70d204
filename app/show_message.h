// The program's one-line messages: a string of the string table in a message box with
// the caption "Tessaline" and an OK button, through the kit's one message-box facade.
#pragma once

#include <QWidget>

// The information icon: every message of the dialogs.
void ShowMessage(QWidget* owner, int stringId);

// The error icon: the fatal messages of start-up (no program path, no driver).
void ShowErrorMessage(QWidget* owner, int stringId);

// String 102 (the driver is not started) with how to start it, as the command line
// says it: the error icon at start-up, the information icon when the main window finds
// the driver gone.
void ShowDriverNotStarted(QWidget* owner, bool fatal);
// The text of that message.
QString DriverNotStartedText();
