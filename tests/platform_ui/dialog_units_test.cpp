/*
 * Checks the dialog-unit arithmetic: the rounding multiply-divide, conversion of rectangles and
 * sizes with horizontal units in quarters and vertical units in eighths of the base units, and
 * base units taken from a font's pixel size.
 */
#include <gtest/gtest.h>

#include <QFont>

#include "platform/ui/dialog_units.h"

namespace {

TEST(MulDivRound, RoundsHalvesAwayFromZero) {
    struct Case {
        int a, b, c, expected;
    };
    // Each case computes a*b/c, and the comment after it gives the exact quotient. Only exact
    // halves show the rounding direction, and they go away from zero in both signs.
    const Case cases[] = {
        {52, 7, 4, 91},   // 91.0
        {15, 13, 8, 24},  // 24.375
        {3, 7, 4, 5},     // 5.25
        {2, 7, 4, 4},     // 3.5 -> 4
        {-2, 7, 4, -4},   // -3.5 -> -4
        {0, 9, 4, 0},
        {480, 7, 4, 840},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::MulDivRound(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
    }
}

TEST(DialogUnitsToPixels, QuarterAcrossEighthDown) {
    const ui::DialogBaseUnits base{7, 16};
    // Horizontally, 3*7/4 = 5.25 rounds to 5 and 52*7/4 = 91. Vertically, 15*16/8 = 30 and 36*16/8
    // = 72.
    EXPECT_EQ(ui::DialogUnitsToPixels(QRect(3, 15, 52, 36), base), QRect(5, 30, 91, 72));
    EXPECT_EQ(ui::DialogUnitsToPixels(QSize(480, 270), base), QSize(840, 540));
}

TEST(BaseUnitsOf, GrowWithTheFont) {
    QFont small;
    small.setPixelSize(11);
    QFont large = small;
    large.setPixelSize(22);
    const ui::DialogBaseUnits smallUnits = ui::BaseUnitsOf(small);
    const ui::DialogBaseUnits largeUnits = ui::BaseUnitsOf(large);
    EXPECT_GT(smallUnits.x, 0);
    // The vertical base unit is at least the font's 11-pixel size.
    EXPECT_GE(smallUnits.y, 11);
    EXPECT_GT(largeUnits.x, smallUnits.x);
    EXPECT_GT(largeUnits.y, smallUnits.y);
}

}  // namespace
