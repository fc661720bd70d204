// The desktop's folder and file choosers, and where the program's choosers start.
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

// Lets the user choose a file to open (it must exist) or a name to save under (a name
// taken is not questioned here: the caller answers that), among those filter lets
// through, starting at start (a folder, or a file to select) or in ChooserStartFolder()
// when it is empty. The chosen path, or an empty text when the user cancelled.
enum class FileChoice { Open, Save };
QString PickFile(QWidget* owner, FileChoice choice, const QString& filter, const QString& start = {});

}  // namespace ui
