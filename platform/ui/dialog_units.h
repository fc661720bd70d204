// Dialog units to pixels. A dialog unit across is a quarter of the font's average
// character width, one down an eighth of the font's height, so a template laid out in
// dialog units fits its texts whatever the font and the screen.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace ui {

struct DialogBaseUnits {
    int x = 0;  // the average width of the letters A-Z and a-z, rounded
    int y = 0;  // the font's height (ascent and descent)
};

DialogBaseUnits BaseUnitsOf(const QFont& font);

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDivRound(int a, int b, int c);

QRect DialogUnitsToPixels(const QRect& units, DialogBaseUnits base);
QSize DialogUnitsToPixels(const QSize& units, DialogBaseUnits base);

}  // namespace ui
