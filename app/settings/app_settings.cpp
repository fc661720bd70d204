/*
 * Loads the settings from a profile file into CAppSettings, checking the header key and the
 * support address as it goes. It writes back only the keys the program owns, each time by editing
 * a fresh read of the file, so lines edited by hand survive. SettingsFilePath picks which file
 * that is.
 */
#include "app/settings/app_settings.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <string>

#include "app/settings/profile_file.h"
#include "platform/system/system_directories.h"

namespace {

constexpr char kFileName[] = "Tessaline.ini";
constexpr char kSystemFolder[] = "/etc/tessaline";

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// The key whose bytes the hexadecimal text spells, zeros after them.
std::optional<HeaderKey> HeaderKeyFromHex(QStringView hex) {
    // Each byte needs two digits, so an odd count is refused; for example "1f" gives 1*16+15 = 31.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return HeaderKeyFromSetting(bytes);  // refuses nothing and more than 32 bytes
}

bool IsWebAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // StrictMode rejects loosely formed text; the scheme must also be http or https, and the
    // address must name a host.
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

}  // namespace

void CAppSettings::Load(const QString& path) {
    *this = CAppSettings();
    path_ = path;
    ProfileText file;
    ReadProfileFile(path, &file);  // an unreadable file reads as an empty one

    const QString section = QString::fromLatin1(kSettingsSection);
    showWelcome_ = file.IntValue(section, u"ShowWelcome", 1);
    openPath_ = file.IntValue(section, u"OpenPath", 1);
    // Goes through the setter, so a negative value reads as 0.
    SetAutoUnmountMinutes(file.IntValue(section, u"AutoUnmountMinutes", 0));
    unmountBeforeSleep_ = file.IntValue(section, u"UnmountBeforeSleep", 1);
    unmountAtLogout_ = file.IntValue(section, u"UnmountAtLogout", 1);

    // An empty HeaderKey counts as absent: the default key stays and is still reported as valid.
    if (const std::optional<QString> text = file.Value(section, u"HeaderKey"); text && !text->isEmpty()) {
        const std::optional<HeaderKey> key = HeaderKeyFromHex(*text);
        // A malformed key leaves headerKey_ at the default and only clears the flag.
        headerKeyValid_ = key.has_value();
        if (key) headerKey_ = *key;
    }
    if (const std::optional<QString> text = file.Value(section, u"SupportAddress"); text && !text->isEmpty()) {
        supportAddressValid_ = IsWebAddress(*text);
        if (supportAddressValid_) supportAddress_ = *text;
    }
    passwordCodePage_ = file.Value(section, u"PasswordCodePage").value_or(QString());
    // Blanks around the value and its case are ignored; any other text, or none, gives the
    // compatible kind.
    strongVolumes_ = file.Value(section, u"VolumeKind").value_or(QString()).trimmed().compare(
                         u"strong", Qt::CaseInsensitive) == 0;
}

bool CAppSettings::Save() const {
    // No path means Load was never called.
    if (path_.isEmpty()) return false;
    // Read again: the file may have been edited since it was loaded, and what is in it
    // must survive; one that exists but cannot be read is left alone.
    ProfileText file;
    if (!ReadProfileFile(path_, &file)) return false;
    const QString section = QString::fromLatin1(kSettingsSection);
    file.SetValue(section, u"ShowWelcome", QString::number(showWelcome_));
    file.SetValue(section, u"OpenPath", QString::number(openPath_));
    // Only once it was chosen: a file that never named a kind keeps naming none.
    if (strongVolumes_ || file.Value(section, u"VolumeKind")) {
        file.SetValue(section, u"VolumeKind", strongVolumes_ ? QStringLiteral("strong") : QStringLiteral("compatible"));
    }
    return WriteProfileFile(file, path_);
}

bool CAppSettings::SaveUnmountRules() const {
    if (path_.isEmpty()) return false;
    ProfileText file;
    if (!ReadProfileFile(path_, &file)) return false;
    const QString section = QString::fromLatin1(kSettingsSection);
    // Only the three unmount keys are touched, so this and Save can each be called without undoing
    // what the other wrote.
    file.SetValue(section, u"AutoUnmountMinutes", QString::number(autoUnmountMinutes_));
    file.SetValue(section, u"UnmountBeforeSleep", QString::number(unmountBeforeSleep_));
    file.SetValue(section, u"UnmountAtLogout", QString::number(unmountAtLogout_));
    return WriteProfileFile(file, path_);
}

QString SettingsFilePath(const QString& programDirectory) {
    const QString configured = qEnvironmentVariable("TESSALINE_CONFIG");
    // A relative $TESSALINE_CONFIG is resolved against the current directory.
    if (!configured.isEmpty()) return QFileInfo(configured).absoluteFilePath();

    const QByteArray folder = QFile::encodeName(programDirectory);
    // The file goes beside the program only when that folder is writable and not a system folder;
    // otherwise the fixed system path is used.
    if (!programDirectory.isEmpty() && ::access(folder.constData(), W_OK) == 0 &&
        !IsInsideSystemDirectory(folder.toStdString(), std::string())) {
        return QDir(programDirectory).absoluteFilePath(QString::fromLatin1(kFileName));
    }
    return QString::fromLatin1(kSystemFolder) + u'/' + QString::fromLatin1(kFileName);
}
