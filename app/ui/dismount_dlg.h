// Dialog 147: waits, with a running bar, until the volume behind a drive letter can be
// locked and dismounted, or the time budget is spent, or the user cancels.
#pragma once

#include <cstdint>

#include "app/volume/driver_control.h"
#include "platform/ui/kit_dialog.h"

class CDismountDlg : public ui::KitDialog {
public:
    // budget: what the ticks may take (each takes kDismountTickCost).
    CDismountDlg(CDriverControl& driver, uint8_t letter, int budget, QWidget* parent = nullptr);

    // Whether the volume was locked and dismounted. The dialog's result says nothing
    // more; closing it counts as failure.
    bool Succeeded() const { return succeeded_; }

protected:
    void OnInitDialog() override;
    void OnTimer(int timerId) override;

private:
    CDriverControl& driver_;
    const uint8_t letter_;
    int budget_;
    bool succeeded_ = false;
};
