// The settings a device dialog hands to its procedure: the header key of volume
// information records, the code page passwords are typed in, and whether the new drive
// opens in the file manager. Read once when a workflow starts.
#pragma once

#include <QWidget>

#include "app/settings/app_settings.h"
#include "formats/header_key.h"
#include "formats/password_code_page.h"

struct WorkflowSettings {
    HeaderKey headerKey{};
    PasswordCodePage codePage;
    bool openPath = false;
};

// False after telling the user (owner) which setting of the settings file is unusable:
// a header key or code page read wrongly would make a record nobody can open with the
// key meant, or a key from the wrong bytes, so the workflow does not start.
bool ReadWorkflowSettings(const CAppSettings& settings, QWidget* owner, WorkflowSettings* out);
