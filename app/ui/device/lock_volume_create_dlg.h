// Dialog 152: the progress of encrypting the partition the device wizard was given
// (app/workflows/device/lock_volume_create.h does the work; encryption_progress_dlg.h
// says how the dialog runs it). IDOK: encrypted and mounted on the access letter.
#pragma once

#include <QString>

#include <cstdint>
#include <string_view>

#include "app/ui/encryption_progress_dlg.h"
#include "app/volume/driver_control.h"
#include "app/workflows/device/lock_volume_create.h"
#include "formats/header_key.h"
#include "formats/password_key.h"

class CLockVolumeCreateDlg : public CEncryptionProgressDlg {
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
    int RunEncryption() override { return procedure_.EncryptDevice(); }

private:
    CLockVolumeCreate procedure_;
    uint8_t accessLetter_ = 0;
    QString hint_;  // shown only when the hint flag is set
};
