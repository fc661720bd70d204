// Dialog 155, the settings: whether the welcome dialog opens at start, whether a folder
// or device loaded successfully is opened in the file manager, whether new encryptions
// make strong volumes, and when volumes are unmounted by themselves (after minutes
// without use, before sleep, at logout).
#pragma once

#include "app/settings/app_settings.h"
#include "platform/ui/kit_dialog.h"

class COptionDlg : public ui::KitDialog {
public:
    explicit COptionDlg(CAppSettings& settings, QWidget* parent = nullptr);

protected:
    void OnInitDialog() override;

private:
    void OnOK();

    CAppSettings& settings_;
};
