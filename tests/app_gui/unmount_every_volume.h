// What a window test leaves mounted, taken down quietly before its host goes.
#pragma once

#include "app/shell/unmounting.h"
#include "app/shell/volume_rows.h"
#include "app/volume/driver_control.h"
#include "tests/app_workflows/recording_user.h"

inline void UnmountEveryVolume(CDriverControl& control) {
    if (!control.IsOpen()) return;
    MountedVolumeList list;
    RecordingUser quiet;
    if (control.GetVolumeList(&list)) UnmountAll(ArrangeVolumeRows(list), control, quiet);
}
