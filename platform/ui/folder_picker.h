// The desktop's folder chooser, and where the program's choosers start.
#pragma once

#include <QString>
#include <QWidget>

namespace ui {

// The folder the program's choosers (folders and files) start in: set once at start-up
// to the home of the person who started the program, which is not root's even when
// the program runs as root. The process's own home until then, or when folder is empty.
void SetChooserStartFolder(const QString& folder);
QString ChooserStartFolder();

// Lets the user choose a folder, starting in ChooserStartFolder(); its absolute path without a trailing '/' ("/" stays
// "/"), or an empty text when the user cancelled. owner may be null.
QString PickFolder(QWidget* owner = nullptr);

}  // namespace ui
