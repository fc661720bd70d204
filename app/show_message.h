// The program's one-line messages: a string of the string table in a message box with
// the caption "Tessaline" and an OK button, through the kit's one message-box facade.
#pragma once

#include <QWidget>

// The information icon: every message of the dialogs.
void ShowMessage(QWidget* owner, int stringId);

// The error icon: the fatal messages of start-up (no program path, no driver).
void ShowErrorMessage(QWidget* owner, int stringId);
