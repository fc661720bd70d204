// Dialog 157: a new password for a strong volume the driver serves, from the main
// window's context menu: the old password, the new one with the password page's strength
// meter, and its confirmation. The key slots in the volume's header change (see
// app/workflows/common/mounted_password_change.h); the volume stays mounted and its data
// untouched. A wrong old password changes nothing and the dialog stays open.
#pragma once

#include <QString>

#include "app/ui/common/password_settings.h"
#include "app/volume/mounted_volume.h"
#include "platform/ui/kit_dialog.h"

class CChangePasswordDlg : public ui::KitDialog {
public:
    // entry: the row's volume, of the strong kind. settings: the code page of typed
    // passwords and the header key of records.
    CChangePasswordDlg(const MOUNTED_VOLUME& entry, const PasswordSettings& settings, QWidget* parent = nullptr);

    // Whether the password was changed; the dialog then ended with IDOK.
    bool Changed() const { return changed_; }

protected:
    void OnInitDialog() override;

private:
    void OnOK();
    void UpdateStrength();
    void Say(const QString& text);

    MOUNTED_VOLUME entry_;
    PasswordSettings settings_;
    bool changed_ = false;
};

// Why a volume of the compatible kind keeps its password, naming the strong kind: what
// the context menu's command says for such a row.
QString CompatiblePasswordText(const MOUNTED_VOLUME& entry);
