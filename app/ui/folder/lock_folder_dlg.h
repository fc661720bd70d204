// Dialog 138, the folder wizard: page 139 (where the container goes), then page 140
// (the password). Nothing on disk changes here; when the user accepts both pages the
// wizard holds what the encryption procedure needs.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/ui/common/set_password_dlg.h"
#include "app/ui/common/wizard_pages.h"
#include "app/ui/folder/lock_folder_set_file_dlg.h"
#include "crypto/secure_memory.h"
#include "formats/password_code_page.h"
#include "formats/password_key.h"
#include "platform/ui/kit_dialog.h"

class CLockFolderDlg : public ui::KitDialog {
public:
    // folder: the folder to encrypt, already checked. codePage: what a typed password
    // becomes (the PasswordCodePage setting).
    CLockFolderDlg(const QString& folder, const PasswordCodePage& codePage, QWidget* parent = nullptr);

    // Set only when the password page was accepted; the values below count only then.
    bool Completed() const { return completed_; }
    const QString& ContainerPath() const { return containerPath_; }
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
    static constexpr int kContainerPageIndex = 0;
    static constexpr int kPasswordPageIndex = 1;

    void OnNext();

    const QString folder_;
    CLockFolderSetFileDlg containerPage_;
    CSetPasswordDlg passwordPage_;
    CWizardPages pages_{*this};

    QString containerPath_;
    SecurePointer<PASSWORD_KEY> key_ = MakeSecure<PASSWORD_KEY>();
    SecureBuffer strongPassword_;  // a strong volume's password, strongPasswordLength_ bytes
    size_t strongPasswordLength_ = 0;
    int32_t hintFlag_ = 0;
    QString hint_;
    bool completed_ = false;
};
