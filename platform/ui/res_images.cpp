/*
 * Loads pictures by id from the Qt resource; a missing file gives a null pixmap, which ResIcon
 * turns into an empty QIcon.
 */
#include "platform/ui/res_images.h"

#include <QString>

namespace ui {

QPixmap ResIconPixmap(int id) { return QPixmap(QStringLiteral(":/images/icon%1.png").arg(id)); }

QIcon ResIcon(int id) {
    const QPixmap pixmap = ResIconPixmap(id);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

QPixmap ResBitmap(int id) { return QPixmap(QStringLiteral(":/images/bitmap%1.png").arg(id)); }

}  // namespace ui
