// The restart switch the program gives itself when it starts anew after an unmount:
// " /restart /<left> /<top>", the old main window's screen position.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

struct RestartSwitch {
    bool restart = false;
    int x = 0;  // the old window's left edge; 0 also when none was given
    int y = 0;  // its top edge
};

// Reads the switch from a command line:
//   1. No " /restart" (case-sensitive, with its blank): no restart.
//   2. Restart; the first " /" from two characters into " /restart" on, when more than
//      two characters follow it, starts x (see DecimalAt).
//   3. The next " /" from two characters past that one (from position 1 when step 2
//      found none), likewise, starts y.
RestartSwitch ParseRestartSwitch(const QString& commandLine);

// The text the switch is read from: each argument after the program's own path with a
// blank before it.
QString CommandLineOf(const QStringList& arguments);

// The arguments that start the program at position after a restart.
QStringList RestartArguments(QPoint position);

// The decimal integer at position of text: leading blanks skipped, an optional sign,
// digits up to the first non-digit; 0 without digits; held within int.
int DecimalAt(const QString& text, qsizetype position);
