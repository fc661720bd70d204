// Dialog 141: the progress of encrypting a folder (app/workflows/folder/lock_folder_create.h
// does the work; encryption_progress_dlg.h says how the dialog runs it).
#pragma once

#include <QString>

#include <cstdint>
#include <string_view>

#include "app/ui/encryption_progress_dlg.h"
#include "app/workflows/folder/lock_folder_create.h"

class CLockFolderCreateDlg : public CEncryptionProgressDlg {
public:
    // openPath: the OpenPath setting. iconSource: the program file, for a shortcut's icon.
    CLockFolderCreateDlg(CDriverControl& driver, bool openPath, const QString& iconSource, const HeaderKey& headerKey,
                         QWidget* parent = nullptr);

    // What the folder wizard collected, before the dialog runs.
    void SetParameters(const QString& folderPath, const QString& containerPath, const PASSWORD_KEY& key,
                       int32_t hintFlag, const QString& hint);
    // Makes the volume a strong one, its slot's parameters calibrated on this machine when
    // the procedure makes it; false (and the procedure then makes nothing) for a password
    // the strong kind refuses.
    bool SetStrongPassword(std::string_view password) { return procedure_.SetStrongPassword(password, {}); }

protected:
    void OnInitDialog() override;
    int RunEncryption() override { return procedure_.EncryptFolder(); }

private:
    CLockFolderCreate procedure_;
    QString folderPath_;
    QString containerPath_;
    QString hint_;  // empty unless the hint flag was set
};
