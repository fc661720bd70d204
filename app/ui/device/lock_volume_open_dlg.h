// Dialog 153: mounts an encrypted partition again. When it opens the partition's record
// is read; a damaged one (unreadable, invalid, or made for another length) is reported
// and the dialog closes. Otherwise it shows the hint and takes a drive letter and the
// password until the volume is mounted (IDOK) or the user cancels. The checks and the
// mount are app/workflows/device/lock_volume_open.h.
#pragma once

#include <QString>

#include <cstdint>

#include "app/ui/device/workflow_settings.h"
#include "app/volume/driver_control.h"
#include "app/ui/window_user.h"
#include "app/workflows/device/lock_volume_open.h"
#include "platform/ui/kit_dialog.h"

class CLockVolumeOpenDlg : public ui::KitDialog {
public:
    CLockVolumeOpenDlg(CDriverControl& driver, const WorkflowSettings& settings, QWidget* parent = nullptr);

    // The chosen partition: its own letter (0 for none), length and NT device path.
    void SetPartition(uint8_t ownLetter, uint64_t partitionLength, const QString& devicePath);

protected:
    void OnInitDialog() override;

private:
    void OnOK();

    CDriverControl& driver_;
    CWindowUser user_{this};  // the procedure's messages, owned by this dialog
    CLockVolumeOpen procedure_;
};
