// Whether a new password survives its code page. A character the password code page cannot
// hold becomes '?' when the key is made (as Windows converts it), so "密码密码" under
// ISO-8859-1 would become "????", which any four such characters open. A volume made here
// (or a password changed) refuses such a password instead; mounting keeps converting, so
// that containers made that way elsewhere still open.
#pragma once

#include <QString>

#include "formats/password_code_page.h"

// The code page's name as the user knows it: the setting, or the locale's character set.
QString PasswordCodePageName(const PasswordCodePage& codePage);

// Empty when codePage holds every character of password; otherwise the message that
// refuses it, naming the code page.
QString PasswordCodePageRefusal(const QString& password, const PasswordCodePage& codePage);
