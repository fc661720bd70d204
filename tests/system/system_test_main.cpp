// The system tests' own main: before any test runs, this process leaves the machine's
// mount namespace. ctest runs each test case in a process of its own, so each case
// has its own namespace, and whatever it leaves mounted vanishes with it.
#include <gtest/gtest.h>


#include "tests/system/private_mount_namespace.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string error;
    // Not being allowed is no failure here: the fixtures skip what needs it.
    EnterPrivateMountNamespace(&error);
    return RUN_ALL_TESTS();
}
