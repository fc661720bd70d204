// tessaline: the program with its dialogs. It runs as root (the desktop's launcher asks
// for the rights) and talks to the driver host nimbrel on the namespace root.
#include <stdlib.h>

#include <QApplication>

#include <iostream>
#include <string>
#include <vector>

#include "app/moravel_app.h"
#include "version/version.h"

namespace {

constexpr char kUsage[] =
    "Usage: tessaline\n"
    "       tessaline --help | --version\n"
    "Starts the program as root; from the desktop, tessaline-launcher asks for the rights.\n"
    "The program gives itself \"/restart /LEFT /TOP\" when it starts again after an unload.\n"
    "See tessaline(1).\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered without a display; any other text on the command line is left to start-up.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (IsVersionRequest(arguments)) {
        PrintVersion(std::cout, "tessaline");
        return 0;
    }
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    // The interface is Chinese whatever the locale (pkexec clears it): fontconfig is to
    // pick Chinese glyph forms for its texts, not another language's forms of the same
    // characters.
    setenv("FC_LANG", "zh-cn", 0);
    QApplication application(argc, argv);
    CMoravelApp program;
    return program.InitInstance(QApplication::arguments());
}
