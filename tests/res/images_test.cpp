// The pictures the windows load by resource path: each is there, at the size it is drawn,
// and has something drawn in it (a drawing that failed to render would be blank).
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

namespace {

bool HasVisiblePixels(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) return true;
        }
    }
    return false;
}

TEST(Images, EveryPictureLoadsAtItsSize) {
    struct Case {
        const char* path;
        int size;
    };
    for (const Case& c : {
             Case{":/images/icon128.png", 32},   Case{":/images/icon144.png", 32},
             Case{":/images/icon167.png", 16},   Case{":/images/icon169.png", 16},
             Case{":/images/bitmap159.png", 32}, Case{":/images/bitmap160.png", 32},
             Case{":/images/bitmap161.png", 32}, Case{":/images/bitmap162.png", 48},
             Case{":/images/bitmap163.png", 32}, Case{":/images/bitmap164.png", 48},
             Case{":/images/bitmap165.png", 32}, Case{":/images/bitmap166.png", 32},
         }) {
        const QImage image(QString::fromLatin1(c.path));
        ASSERT_FALSE(image.isNull()) << c.path;
        EXPECT_EQ(image.size(), QSize(c.size, c.size)) << c.path;
        EXPECT_TRUE(image.hasAlphaChannel()) << c.path;
        EXPECT_TRUE(HasVisiblePixels(image)) << c.path;
    }
}

}  // namespace
