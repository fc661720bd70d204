// Where the main window and the welcome dialog start the workflows whose dialogs live
// with the folder and device work: each runs its dialogs modally over owner and returns
// true when the mounted-volume list may have changed (the caller then refreshes it).
#pragma once

#include <QString>
#include <QWidget>

#include "app/program_context.h"
#include "app/volume/disk_partition_entry.h"

// The folder wizard, then the encryption procedure's progress dialog.
bool RunFolderEncryption(ProgramContext& program, QWidget* owner, const QString& folder);
// The mount-folder dialog.
bool RunFolderMount(ProgramContext& program, QWidget* owner);
// The partition list in encrypt mode, then RunDeviceEncryption with the device chosen.
bool EncryptDevice(ProgramContext& program, QWidget* owner);
// The device wizard, then the device procedure's progress dialog.
bool RunDeviceEncryption(ProgramContext& program, QWidget* owner, const DISK_PARTITION_ENTRY& device);
// The partition list in mount mode, then the mount-device dialog.
bool MountDevice(ProgramContext& program, QWidget* owner);
// The partition list in encrypt mode, for the welcome dialog: true with *chosen filled
// when the user chose a device.
bool ChooseDeviceToEncrypt(ProgramContext& program, QWidget* owner, DISK_PARTITION_ENTRY* chosen);
