// What every test of real windows pins before the application starts: the offscreen
// platform (no display needed) and the Chinese locale, so that fonts are chosen for
// Chinese text and Qt's own texts are the Chinese ones.
#pragma once

#include <cstdlib>

inline void PinGuiTestEnvironment() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LANG", "zh_CN.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANGUAGE");
}
