// The settings a password needs before it becomes a key: the code page typed passwords
// are converted to and the header key of volume information records. A malformed one
// would make keys or records no other installation (and no later fix of the file)
// agrees with, so a workflow refuses to start, naming the setting and the file.
#pragma once

#include <QWidget>

#include "app/settings/app_settings.h"
#include "formats/header_key.h"
#include "formats/password_code_page.h"

struct PasswordSettings {
    PasswordCodePage codePage;
    HeaderKey headerKey{};
};

// True with both settings filled; false after a message owned by owner.
bool LoadPasswordSettings(const CAppSettings& settings, QWidget* owner, PasswordSettings* out);
