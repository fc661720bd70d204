// Page 151, the device wizard's first page: the drive letter the encrypted volume will
// be reached under, from the letters free now.
#pragma once

#include <cstdint>

#include "app/volume/driver_control.h"
#include "platform/ui/kit_dialog.h"

class CLockVolumeLetter : public ui::KitDialog {
public:
    CLockVolumeLetter(CDriverControl& driver, QWidget* wizard);

    // The letter chosen; 0 when there is none to choose.
    uint8_t GetAccessLetter() const;

protected:
    void OnInitDialog() override;

private:
    CDriverControl& driver_;
};
