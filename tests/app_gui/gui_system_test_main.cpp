// The main of the window tests that need root and a driver host: each test process
// leaves the machine's mount namespace first (before any thread starts), then runs one
// application on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include <string>

#include "platform/ui/kit_application.h"
#include "tests/platform_ui/gui_test_environment.h"
#include "tests/system/private_mount_namespace.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string error;
    EnterPrivateMountNamespace(&error);  // the fixtures that need it skip without it
    PinGuiTestEnvironment();
    QApplication application(argc, argv);
    ui::InstallChineseQtTexts();
    return RUN_ALL_TESTS();
}
