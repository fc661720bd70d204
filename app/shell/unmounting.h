// Unmounting the volumes the main window lists (its rows: volume_rows.h): one row's
// unmount (file-manager windows asked to close, the volume locked and dismounted while
// other programs are given time to let go, the access path and the letter removed, the
// device closed by the driver), and all rows in turn. The user is reached only through
// IWorkflowUser, so the main window and the command line run the same procedure.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/shell/volume_rows.h"
#include "app/volume/driver_control.h"
#include "app/volume/mounted_volume.h"
#include "app/workflows/common/workflow_user.h"

// The time a dismount wait gives other programs, in the units its ticks take away.
inline constexpr int kDismountBudget = 5000;
inline constexpr int kDismountTickMs = 200;
inline constexpr int kDismountTickCost = 500;

// Waits for the volume behind letter to be locked and dismounted: every tick
// (user.Wait(kDismountTickMs)) makes one LockAndDismount attempt, which itself waits
// 500 ms when files are still open; each failed tick takes kDismountTickCost from
// budget, and the wait gives up once the budget is spent. True once dismounted.
bool WaitForDismount(CDriverControl& driver, uint8_t letter, int budget, IWorkflowUser& user);

// One wait for the volume behind a letter to be locked and dismounted (the main window
// runs its dismount dialog; the command line WaitForDismount); true once dismounted.
using DismountWait = std::function<bool(uint8_t letter)>;

// Where the files of an entry's volume are reached, which is what windows and programs
// that keep it busy show: a device's drive root; a folder volume's access path when it
// is mounted there, else the drive root of its own letter its shortcut "<folder>.lnk"
// leads to, else the drive root of a letter it has; empty when none.
QString VolumePlaceOf(const MOUNTED_VOLUME& entry);

// Unmounts the volume of row: true when its file system was dismounted (every mount of
// it, and released in every mount namespace), its access path (mount point folder or
// shortcut) and drive letter removed and the device handed back to the driver. Only
// what leads to the volume's own device is touched: a file system mounted on the access
// path since, or a shortcut to another drive, stays. A volume without an access path
// (mounted by other tools) is dismounted through a letter it has or a temporary one.
// While the volume is busy the user is asked to retry (string 128); on Cancel, or for
// a row without an entry, the result is false and the volume stays mounted and
// reachable as before, with no temporary letter left behind. Without a wait of its own
// it waits with WaitForDismount and kDismountBudget. closeWindows false leaves the
// file-manager windows that show the volume alone (an unmount nobody asked for at that
// moment, which may find the volume busy and be tried again later).
bool UnmountEntry(const MountedVolumeRows& rows, int row, CDriverControl& driver, IWorkflowUser& user,
                  const DismountWait& wait = {}, bool closeWindows = true);

// UnmountEntry for every row once, in order; a failure does not stop the others.
// Returns the number of volumes unmounted.
int UnmountAll(const MountedVolumeRows& rows, CDriverControl& driver, IWorkflowUser& user,
               const DismountWait& wait = {});

// Asks the file-manager windows that show matchText, or a path below it, to close.
void CloseExplorerWindows(const QString& matchText);
