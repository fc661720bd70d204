// The drive-letter lists of the device dialogs: the letters an encrypted device can be
// given, and the letter the user picked from such a list.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include "app/volume/driver_control.h"

// "C:" to "Z:" for every letter that is neither in use nor opens a volume, in order;
// the first is the one a list selects.
QStringList FillFreeLetters(CDriverControl& driver);

// The letter of a list's current text ("T:" or "t:" gives 'T'); 0 when the text is
// empty or does not start with a letter.
uint8_t GetAccessLetter(const QString& currentText);
