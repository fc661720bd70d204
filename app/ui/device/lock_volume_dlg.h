// Dialog 150, the device wizard: page 151 (the drive letter for access), then page 140
// (the password). Nothing on disk changes here; when the user accepts the password page
// and a letter was chosen, the wizard holds what the device encryption needs. Without a
// free letter it closes after the password page without completing.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/ui/common/set_password_dlg.h"
#include "app/ui/common/wizard_pages.h"
#include "app/ui/device/lock_volume_letter.h"
#include "app/volume/driver_control.h"
#include "crypto/secure_memory.h"
#include "formats/password_code_page.h"
#include "formats/password_key.h"
#include "platform/ui/kit_dialog.h"

class QLabel;

class CLockVolumeDlg : public ui::KitDialog {
public:
    // deviceLabel: how the partition is named ("[X:] \Device\HarddiskD\PartitionP").
    // codePage: what a typed password becomes (the PasswordCodePage setting).
    CLockVolumeDlg(CDriverControl& driver, const QString& deviceLabel, const PasswordCodePage& codePage,
                   QWidget* parent = nullptr);

    // How the system names the partition ("/dev/sdb2(磁盘 ...)"): shown on the password
    // page, the last step before the partition is overwritten. Set before the dialog runs.
    void SetDeviceName(const QString& name) { deviceName_ = name; }

    // Set only when the password page was accepted with a letter chosen; the values
    // below count only then.
    bool Completed() const { return completed_; }
    uint8_t AccessLetter() const { return accessLetter_; }
    // Null when secure memory was short (the wizard then never completes).
    const PASSWORD_KEY* Key() const { return key_.get(); }
    int32_t HintFlag() const { return hintFlag_; }
    const QString& Hint() const { return hint_; }

    // The kind of volume the password is for (the VolumeKind setting), set before the
    // wizard runs. For a strong volume the wizard holds the password's bytes instead of
    // a key: StrongPassword, valid once Completed.
    void SetVolumeKind(uint8_t kind) { passwordPage_.SetVolumeKind(kind); }
    uint8_t VolumeKind() const { return passwordPage_.VolumeKind(); }
    std::string_view StrongPassword() const {
        return {reinterpret_cast<const char*>(strongPassword_.data()), strongPasswordLength_};
    }

protected:
    void OnInitDialog() override;

private:
    static constexpr int kLetterPageIndex = 0;
    static constexpr int kPasswordPageIndex = 1;

    void OnNext();
    void ShowPage(int index);

    const QString deviceLabel_;
    QString deviceName_;
    QLabel* deviceNameLabel_ = nullptr;  // owned by the dialog
    CLockVolumeLetter letterPage_;
    CSetPasswordDlg passwordPage_;
    CWizardPages pages_{*this};

    uint8_t accessLetter_ = 0;
    SecurePointer<PASSWORD_KEY> key_ = MakeSecure<PASSWORD_KEY>();
    SecureBuffer strongPassword_;  // a strong volume's password, strongPasswordLength_ bytes
    size_t strongPasswordLength_ = 0;
    int32_t hintFlag_ = 0;
    QString hint_;
    bool completed_ = false;
};
