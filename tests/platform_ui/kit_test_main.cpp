// The main of the dialog kit's tests: one application on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/ui/kit_application.h"
#include "tests/platform_ui/gui_test_environment.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    PinGuiTestEnvironment();
    QApplication application(argc, argv);
    ui::InstallChineseQtTexts();
    return RUN_ALL_TESTS();
}
