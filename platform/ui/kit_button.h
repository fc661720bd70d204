// The kit's push button: a plain button, or one that draws a picture above its text (the
// main window's large buttons) or at its left with the text lines beside it (the welcome
// dialog's). It reports the mouse pointer entering and leaving it, for hints.
#pragma once

#include <QPixmap>
#include <QPushButton>

namespace ui {

enum class ImagePlacement { Above, Left };

class KitButton : public QPushButton {
    Q_OBJECT
public:
    explicit KitButton(const QString& text, QWidget* parent = nullptr);

    // Draws image at size (a null image leaves its room empty) and the text as placement
    // says; the text's lines keep their breaks.
    void SetImage(const QPixmap& image, QSize size, ImagePlacement placement);
    // The picture drawn, at its size; null when none was given or it was missing.
    const QPixmap& Image() const { return image_; }

signals:
    void HotChanged(bool entering);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hasImage_ = false;
    QPixmap image_;
    QSize imageSize_;
    ImagePlacement placement_ = ImagePlacement::Above;
};

}  // namespace ui
