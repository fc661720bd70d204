// Dialog 100: the program's icon and name.
#pragma once

#include "platform/ui/kit_dialog.h"

class CAboutDlg : public ui::KitDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
