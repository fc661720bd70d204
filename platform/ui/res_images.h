// The program's pictures by resource id, from the Qt resource the images target
// provides (":/images/icon128.png", ":/images/bitmap159.png", ...). A picture that is
// not there comes back null, and the control that shows it stays empty.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace ui {

QPixmap ResIconPixmap(int id);
QIcon ResIcon(int id);
QPixmap ResBitmap(int id);

}  // namespace ui
