/*
 * Reads the two password settings from the app settings into a PasswordSettings, checking the
 * header key first and then the code-page name. The first fault found is shown in a message box
 * that names the settings file, and the load then returns false without writing *out. Only when
 * both checks pass are codePage and headerKey filled in.
 */
#include "app/ui/common/password_settings.h"

#include <QDir>

#include "platform/ui/message_boxes.h"
#include "res/string_table.h"

namespace {

void ShowSettingsFault(QWidget* owner, const QString& text) {
    ui::MessageBox({owner, text, LoadResString(kStringCaption)});
}

}  // namespace

bool LoadPasswordSettings(const CAppSettings& settings, QWidget* owner, PasswordSettings* out) {
    const QString file = QDir::toNativeSeparators(settings.Path());
    if (!settings.HeaderKeyIsValid()) {
        ShowSettingsFault(owner, QStringLiteral("设置文件 %1 中的 HeaderKey 不是十六进制的 1 到 32 字节").arg(file));
        return false;
    }
    const std::optional<PasswordCodePage> codePage =
        PasswordCodePage::Named(settings.GetPasswordCodePage().toStdString());
    if (!codePage) {
        ShowSettingsFault(owner, QStringLiteral("设置文件 %1 中的 PasswordCodePage \"%2\" 不是本系统认识的字符集")
                                     .arg(file, settings.GetPasswordCodePage()));
        return false;
    }
    out->codePage = *codePage;
    out->headerKey = settings.GetHeaderKey();
    return true;
}
