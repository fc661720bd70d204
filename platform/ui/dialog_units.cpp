/*
 * Measures a font's dialog base units and converts template rectangles and sizes to pixels.
 * Across, each value is scaled by base.x / 4, and down by base.y / 8, both rounded by MulDivRound.
 */
#include "platform/ui/dialog_units.h"

#include <QFontMetrics>
#include <QString>

#include <cstdint>

namespace ui {

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average over 52 letters, rounded: (letters / 26 + 1) / 2.
    return {(letters / 26 + 1) / 2, metrics.ascent() + metrics.descent()};
}

int MulDivRound(int a, int b, int c) {
    // The product is formed in 64 bits, so a * b cannot overflow before the division.
    const int64_t product = static_cast<int64_t>(a) * b;
    const int64_t half = c / 2;
    // Moving half of c away from zero before the truncating division rounds halves outward.
    // Example: 21 / 2 gives (21 + 1) / 2 = 11, and -21 / 2 gives (-21 - 1) / 2 = -11.
    const int64_t rounded = product >= 0 ? (product + half) / c : (product - half) / c;
    return static_cast<int>(rounded);
}

QRect DialogUnitsToPixels(const QRect& units, DialogBaseUnits base) {
    // Example: with base.x 7, an x of 10 units is 70 / 4 = 17.5 and becomes 18 pixels.
    const int left = MulDivRound(units.x(), base.x, 4);
    const int top = MulDivRound(units.y(), base.y, 8);
    return {left, top, MulDivRound(units.width(), base.x, 4), MulDivRound(units.height(), base.y, 8)};
}

QSize DialogUnitsToPixels(const QSize& units, DialogBaseUnits base) {
    return {MulDivRound(units.width(), base.x, 4), MulDivRound(units.height(), base.y, 8)};
}

}  // namespace ui
