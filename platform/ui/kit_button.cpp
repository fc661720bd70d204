/*
 * A QPushButton that paints as usual until SetImage is called. After that it draws the style's
 * bevel itself, then the scaled picture and the text in rects worked out from placement_, then the
 * focus frame. Entering and leaving the button emit HotChanged after Qt's own handling.
 */
#include "platform/ui/kit_button.h"

#include <QEnterEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace ui {

namespace {

constexpr int kMargin = 4;   // between the frame and the picture, and the picture and the text

}  // namespace

KitButton::KitButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void KitButton::SetImage(const QPixmap& image, QSize size, ImagePlacement placement) {
    hasImage_ = true;
    // The picture is scaled once here, not on every paint. KeepAspectRatio can leave it narrower
    // or shorter than size; it is drawn centred in a rect of the full size.
    image_ = image.isNull() ? QPixmap() : image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    imageSize_ = size;
    placement_ = placement;
    update();
}

void KitButton::paintEvent(QPaintEvent* event) {
    if (!hasImage_) {
        QPushButton::paintEvent(event);
        return;
    }
    QStyleOptionButton option;
    initStyleOption(&option);
    QPainter painter(this);
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);

    // Example for Above: a 100x80 button gives inside 4,4 to 95,75. A 32x32 picture starts at x 49
    // - 16 + 1 = 34 and runs from y 4 to 35, and the text fills y 36 to 75.
    const QRect inside = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    QRect imageRect;
    QRect textRect;
    int textFlags = Qt::TextShowMnemonic;
    if (placement_ == ImagePlacement::Above) {
        imageRect = QRect(inside.center().x() - imageSize_.width() / 2 + 1, inside.top(), imageSize_.width(),
                          imageSize_.height());
        textRect = QRect(inside.left(), imageRect.bottom() + 1, inside.width(), inside.bottom() - imageRect.bottom());
        textFlags |= Qt::AlignHCenter | Qt::AlignVCenter;
    } else {
        imageRect = QRect(inside.left(), inside.center().y() - imageSize_.height() / 2 + 1, imageSize_.width(),
                          imageSize_.height());
        // The text starts kMargin pixels past the picture's right edge and runs to the right edge
        // of inside.
        textRect = QRect(imageRect.right() + 1 + kMargin, inside.top(), inside.right() - imageRect.right() - kMargin,
                         inside.height());
        textFlags |= Qt::AlignLeft | Qt::AlignVCenter;
    }
    if (!image_.isNull()) {
        // A disabled button draws the picture as QIcon renders its Disabled mode at imageSize_.
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        style()->drawItemPixmap(&painter, imageRect, Qt::AlignCenter,
                                mode == QIcon::Normal ? image_ : QIcon(image_).pixmap(imageSize_, QIcon::Disabled));
    }
    style()->drawItemText(&painter, textRect, textFlags, option.palette, isEnabled(), text(), QPalette::ButtonText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The focus frame goes where the style puts a push button's, worked out from the same
        // option the bevel used.
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void KitButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    emit HotChanged(true);
}

void KitButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    emit HotChanged(false);
}

}  // namespace ui
