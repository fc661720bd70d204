// Dialog 153: mounts an encrypted partition again. When it opens the partition's record
// is read; a damaged one (unreadable, invalid, or made for another length) is reported
// and the dialog closes. Otherwise it shows the hint and takes a drive letter and the
// password until the volume is mounted (IDOK) or the user cancels. The checks and the
// mount are app/workflows/device/lock_volume_open.h.
#pragma once

#include <QString>

#include <cstdint>

#include "app/volume/driver_control.h"
#include "app/ui/window_user.h"
#include "app/workflows/device/lock_volume_open.h"
#include "formats/header_key.h"
#include "formats/password_code_page.h"
#include "platform/ui/kit_dialog.h"

class CLockVolumeOpenDlg : public ui::KitDialog {
public:
    // openPath: the OpenPath setting. headerKey: the key of volume information records.
    // codePage: what a typed password becomes (the PasswordCodePage setting).
    CLockVolumeOpenDlg(CDriverControl& driver, bool openPath, const HeaderKey& headerKey,
                       const PasswordCodePage& codePage, QWidget* parent = nullptr);

    // The chosen partition: its own letter (0 for none), length and NT device path.
    void SetPartition(uint8_t ownLetter, uint64_t partitionLength, const QString& devicePath);
    // As CLockVolumeOpen::SetChosenPartition.
    void SetChosenPartition(const PartitionIdentity& identity, const QString& displayName) {
        procedure_.SetChosenPartition(identity, displayName);
    }

protected:
    void OnInitDialog() override;

private:
    void OnOK();

    CDriverControl& driver_;
    CWindowUser user_{this};  // the procedure's messages, owned by this dialog
    CLockVolumeOpen procedure_;
};
