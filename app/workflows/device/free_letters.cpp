/*
 * Turns the driver's free letters into list items and reads a chosen item back into a letter.
 */
#include "app/workflows/device/free_letters.h"

QStringList FillFreeLetters(CDriverControl& driver) {
    QStringList items;
    for (const uint8_t letter : driver.FreeDriveLetters()) {
        items.push_back(QString(QChar(letter)) + QLatin1Char(':'));
    }
    return items;
}

uint8_t GetAccessLetter(const QString& currentText) {
    if (currentText.isEmpty()) {
        return 0;
    }
    const char16_t first = currentText.front().toUpper().unicode();
    // Only A to Z pass, after upper-casing.
    return first >= u'A' && first <= u'Z' ? static_cast<uint8_t>(first) : 0;
}
