// The program's settings: one file, "Tessaline.ini", section "Option", read and written
// by the profile rules (app/settings/profile_file.h).
//
//   Key               Value                        Default   Written by
//   ShowWelcome       decimal integer, 0 = off     1         Save()
//   OpenPath          decimal integer, 0 = off     1         Save()
//   HeaderKey         2 to 64 hexadecimal digits   the built-in header key
//   SupportAddress    an http or https address     kDefaultSupportAddress
//   PasswordCodePage  a character set name         empty
//   AutoUnmountMinutes decimal integer, 0 = never  0         SaveUnmountRules()
//   UnmountBeforeSleep decimal integer, 0 = off    1         SaveUnmountRules()
//   UnmountAtLogout   decimal integer, 0 = off     1         SaveUnmountRules()
//   VolumeKind        compatible or strong         compatible  Save()
//
// ShowWelcome: the welcome dialog opens shortly after a normal start.
// OpenPath: after a successful encryption or mount the new access path opens in the file
//   manager.
// HeaderKey: the key of volume information records, as the hexadecimal bytes of its text
//   (zeros fill it up to 32 bytes); the built-in key "Kp3#wVn8!qZr.7" is written
//   HeaderKey=4b70332377566e3821715a722e37. Containers made under one key open only
//   under the same key, so every installation that shares containers must agree on it.
// SupportAddress: the page the online-help command opens.
// PasswordCodePage: the character set typed passwords are converted to before they become
//   a key (GBK, CP936, BIG5, UTF-8, …); empty means the locale's.
// AutoUnmountMinutes: a volume that no read or write has reached for that many minutes is
//   unmounted (tessaline-cli watch); 0 or less never.
// UnmountBeforeSleep: every volume nothing holds is unmounted before the machine sleeps.
// UnmountAtLogout: a volume is unmounted when the last session of the user it was mounted
//   for ends.
// VolumeKind: the kind of volume new encryptions make. "strong" (case ignored) makes
//   strong volumes, which older versions cannot open; anything else the compatible kind.
//
// A missing file or key gives the default. A non-numeric ShowWelcome or OpenPath reads as
// 0, an empty one as the default. A malformed HeaderKey or SupportAddress gives the
// default and is reported by HeaderKeyIsValid / SupportAddressIsValid. The program only
// ever writes ShowWelcome, OpenPath, VolumeKind and the three unmount rules; the rest is
// edited by hand.
#pragma once

#include <QString>

#include "formats/header_key.h"

inline constexpr char kSettingsSection[] = "Option";
inline constexpr char kDefaultSupportAddress[] = "https://tessaline.example/support";

class CAppSettings {
public:
    // Remembers path and reads the settings from it; whatever cannot be read keeps its
    // default.
    void Load(const QString& path);

    // Writes ShowWelcome and OpenPath to the file, keeping everything else in it. False
    // when the file could not be written (it is then unchanged) or was never loaded.
    bool Save() const;

    // Writes AutoUnmountMinutes, UnmountBeforeSleep and UnmountAtLogout the same way.
    bool SaveUnmountRules() const;

    const QString& Path() const { return path_; }

    int GetShowWelcome() const { return showWelcome_; }
    void SetShowWelcome(int value) { showWelcome_ = value; }
    int GetOpenPath() const { return openPath_; }
    void SetOpenPath(int value) { openPath_ = value; }

    // The unmount rules: minutes without a read or write (0: never), before sleep, at logout.
    int GetAutoUnmountMinutes() const { return autoUnmountMinutes_; }
    void SetAutoUnmountMinutes(int value) { autoUnmountMinutes_ = value < 0 ? 0 : value; }
    int GetUnmountBeforeSleep() const { return unmountBeforeSleep_; }
    void SetUnmountBeforeSleep(int value) { unmountBeforeSleep_ = value; }
    int GetUnmountAtLogout() const { return unmountAtLogout_; }
    void SetUnmountAtLogout(int value) { unmountAtLogout_ = value; }

    const HeaderKey& GetHeaderKey() const { return headerKey_; }
    // False when the file gave a HeaderKey that is not 2 to 64 hexadecimal digits in
    // pairs; GetHeaderKey is then the default, which may not be the key meant.
    bool HeaderKeyIsValid() const { return headerKeyValid_; }

    const QString& GetSupportAddress() const { return supportAddress_; }
    bool SupportAddressIsValid() const { return supportAddressValid_; }

    // Empty: the locale's character set.
    const QString& GetPasswordCodePage() const { return passwordCodePage_; }
    bool GetStrongVolumes() const { return strongVolumes_; }
    void SetStrongVolumes(bool strong) { strongVolumes_ = strong; }

private:
    QString path_;
    int showWelcome_ = 1;
    int openPath_ = 1;
    int autoUnmountMinutes_ = 0;
    int unmountBeforeSleep_ = 1;
    int unmountAtLogout_ = 1;
    HeaderKey headerKey_ = DefaultHeaderKey();
    bool headerKeyValid_ = true;
    QString supportAddress_ = QString::fromLatin1(kDefaultSupportAddress);
    bool supportAddressValid_ = true;
    QString passwordCodePage_;
    bool strongVolumes_ = false;
};

// Where the settings file lies, for a program in programDirectory: the file that
// $TESSALINE_CONFIG names when it is set; otherwise "Tessaline.ini" in programDirectory
// when that folder is writable and not one of the installation's system folders (a build
// tree); otherwise /etc/tessaline/Tessaline.ini.
QString SettingsFilePath(const QString& programDirectory);
