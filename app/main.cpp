// tessaline: the program with its dialogs. It runs as root (the desktop's launcher asks
// for the rights) and talks to the driver host nimbrel on the namespace root.
#include <stdlib.h>

#include <QApplication>

#include "app/moravel_app.h"

int main(int argc, char** argv) {
    // The interface is Chinese whatever the locale (pkexec clears it): fontconfig is to
    // pick Chinese glyph forms for its texts, not another language's forms of the same
    // characters.
    setenv("FC_LANG", "zh-cn", 0);
    QApplication application(argc, argv);
    CMoravelApp program;
    return program.InitInstance(QApplication::arguments());
}
