// What the program keeps for its whole run, made by start-up and read by the windows: the
// settings, the one driver client, the program's own path, how it was started, and the
// mounted-volume list as the main window last read it from the driver.
#pragma once

#include <QString>

#include "app/restart_switch.h"
#include "app/settings/app_settings.h"
#include "app/shell/unmounting.h"
#include "app/volume/driver_control.h"

struct ProgramContext {
    CAppSettings& settings;
    CDriverControl& driver;
    QString programPath;
    RestartSwitch restart;
    MountedVolumeRows volumes;  // the entries, and the list's rows over them
};
