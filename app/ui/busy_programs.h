// The programs that keep a volume busy, named for the user who is asked to quit them.
#pragma once

#include <QString>

// One line for each program that uses place or a file below it ("name (pid)  path"), or an
// empty text when none is known.
QString BusyProgramsText(const QString& place);
