// The desktop's folder chooser.
#pragma once

#include <QString>
#include <QWidget>

namespace ui {

// Lets the user choose a folder; its absolute path without a trailing '/' ("/" stays
// "/"), or an empty text when the user cancelled. owner may be null.
QString PickFolder(QWidget* owner = nullptr);

}  // namespace ui
