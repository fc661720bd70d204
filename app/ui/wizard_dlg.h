// Dialog 129, the welcome dialog: straight into encrypting a folder or a device, and a
// box that stops it from opening at start.
#pragma once

#include <QString>

#include "app/program_context.h"
#include "app/volume/disk_partition_entry.h"
#include "platform/ui/kit_dialog.h"

class CWizardDlg : public ui::KitDialog {
public:
    explicit CWizardDlg(ProgramContext& program, QWidget* parent = nullptr);

    // After IDOK, at most one of the two is filled in.
    const QString& ChosenFolder() const { return chosenFolder_; }
    const DISK_PARTITION_ENTRY& ChosenDevice() const { return chosenDevice_; }

protected:
    void OnInitDialog() override;

private:
    void OnFolder();
    void OnDevice();
    void OnDontShowAgain();

    ProgramContext& program_;
    QString chosenFolder_;
    DISK_PARTITION_ENTRY chosenDevice_{};
};
