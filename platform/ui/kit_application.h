// What the kit needs of the application before the first dialog: Qt's own texts
// (standard buttons, the file dialog) in Chinese, the interface's language.
#pragma once

namespace ui {

// Loads Qt's zh_CN translation of its own texts and installs it in the running
// application. False when the translation is not installed (the texts stay English).
bool InstallChineseQtTexts();

}  // namespace ui
