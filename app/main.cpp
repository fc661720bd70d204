// tessaline: the program with its dialogs. It runs as root (the desktop's launcher asks
// for the rights) and talks to the driver host nimbrel on the namespace root.
#include <QApplication>

#include "app/moravel_app.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    CMoravelApp program;
    return program.InitInstance(QApplication::arguments());
}
