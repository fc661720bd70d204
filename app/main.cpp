// tessaline: the program with its dialogs. It runs as root (the desktop's launcher asks
// for the rights) and talks to the driver host nimbrel on the namespace root.
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>

#include <iostream>
#include <string>
#include <vector>

#include "app/moravel_app.h"
#include "platform/system/program_locale.h"
#include "version/version.h"

namespace {

constexpr char kUsage[] =
    "Usage: tessaline\n"
    "       tessaline --help | --version\n"
    "Starts the program as root; from the desktop, tessaline-launcher asks for the rights.\n"
    "The program gives itself \"/restart /LEFT /TOP\" when it starts again after an unload.\n"
    "See tessaline(1).\n";

constexpr int kExitFailed = 1;

bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

void SayNoDisplay(const std::string& why) {
    std::cerr << "tessaline: cannot show its window: " << why
              << ".\nStart it on the desktop (tessaline-launcher asks for the rights); on a server, "
                 "use tessaline-cli.\n";
}

QtMessageHandler ordinaryHandler = nullptr;

// Qt ends the process (abort) when no window system can be reached; the program ends
// instead with its own message and a plain failure.
void EndWhenNoWindowSystem(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (ordinaryHandler != nullptr) {
            ordinaryHandler(type, context, message);
        } else {
            std::cerr << qFormatLogMessage(type, context, message).toLocal8Bit().constData() << '\n';
        }
        return;
    }
    const std::string display = IsSet("DISPLAY") ? std::getenv("DISPLAY") : std::string();
    SayNoDisplay(display.empty() ? "no display could be opened"
                                 : "the display " + display + " could not be opened (is root admitted to it?)");
    _exit(kExitFailed);
}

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
    if (!IsSet("QT_QPA_PLATFORM") && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
        SayNoDisplay("no display is set (DISPLAY, WAYLAND_DISPLAY)");
        return kExitFailed;
    }
    // The interface is Chinese whatever the locale (pkexec passes on the caller's, or
    // none): Qt's own texts, dates and sizes too, and fontconfig is to pick Chinese glyph
    // forms for its texts, not another language's forms of the same characters.
    UseProgramLocale();
    setenv("FC_LANG", "zh-cn", 0);
    ordinaryHandler = qInstallMessageHandler(EndWhenNoWindowSystem);
    QApplication application(argc, argv);
    qInstallMessageHandler(ordinaryHandler);
    CMoravelApp program;
    return program.InitInstance(QApplication::arguments());
}
