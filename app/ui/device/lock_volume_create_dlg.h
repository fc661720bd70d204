// Dialog 152: encrypts the partition the device wizard was given, showing the
// procedure's progress (app/workflows/device/lock_volume_create.h does the work). The
// procedure starts once, 200 ms after the dialog opens; meanwhile and while it runs the
// dialog cannot be closed. It ends with IDOK (encrypted and mounted on the access
// letter) or IDCANCEL (failed, its message shown, its undo done).
#pragma once

#include <QString>

#include <cstdint>

#include "app/volume/driver_control.h"
#include "app/ui/window_user.h"
#include "app/workflows/device/lock_volume_create.h"
#include "formats/header_key.h"
#include "formats/password_key.h"
#include "platform/ui/kit_dialog.h"

class CLockVolumeCreateDlg : public ui::KitDialog {
public:
    // openPath: the OpenPath setting. headerKey: the key of volume information records.
    CLockVolumeCreateDlg(CDriverControl& driver, bool openPath, const HeaderKey& headerKey, QWidget* parent = nullptr);

    // As CLockVolumeCreate::SetParameters; also what the dialog shows.
    void SetParameters(uint8_t ownLetter, uint8_t accessLetter, uint64_t partitionLength, const QString& devicePath,
                       const PASSWORD_KEY& key, int32_t hintFlag, const QString& hint);
    // Makes the volume a strong one, its slot's parameters calibrated on this machine when
    // the procedure makes it; false (and the procedure then makes nothing) for a password
    // the strong kind refuses.
    bool SetStrongPassword(std::string_view password) { return procedure_.SetStrongPassword(password, {}); }
    // As CLockVolumeCreate::SetChosenPartition.
    void SetChosenPartition(const PartitionIdentity& identity, const QString& displayName) {
        procedure_.SetChosenPartition(identity, displayName);
    }

protected:
    void OnInitDialog() override;
    void OnTimer(int timerId) override;

private:
    // How the procedure reaches the user: message boxes owned by this dialog, and its
    // progress in the status controls.
    class ProgressUser : public CWindowUser {
    public:
        explicit ProgressUser(CLockVolumeCreateDlg& dialog) : CWindowUser(&dialog), dialog_(dialog) {}
        void ShowProgress(const QString& status, int percent) override { dialog_.ShowProgress(status, percent); }

    private:
        CLockVolumeCreateDlg& dialog_;
    };

    void ShowProgress(const QString& status, int percent);

    ProgressUser user_{*this};
    CLockVolumeCreate procedure_;
    uint8_t accessLetter_ = 0;
    QString hint_;  // shown only when the hint flag is set
};
