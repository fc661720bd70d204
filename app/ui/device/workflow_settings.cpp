/*
 * Checks the header key and the password code page of the settings before a device workflow
 * starts, and fills out only when both can be used; the first one that can't is named in an
 * information box, and out is then left as it was.
 */
#include "app/ui/device/workflow_settings.h"

#include <optional>

#include "platform/ui/message_boxes.h"
#include "res/string_table.h"

namespace {

void ShowSettingText(QWidget* owner, const QString& text) {
    ui::MessageBox({owner, text, LoadResString(kStringCaption), ui::MessageIcon::Information, ui::MessageButtons::Ok, 0});
}

}  // namespace

bool ReadWorkflowSettings(const CAppSettings& settings, QWidget* owner, WorkflowSettings* out) {
    if (!settings.HeaderKeyIsValid()) {
        ShowSettingText(owner, QStringLiteral("设置文件 %1 中的 HeaderKey 无效:应为 1 到 32 个字节的十六进制数字")
                                   .arg(settings.Path()));
        return false;
    }
    // The stored name is looked up as it is; a name the system doesn't know gives an empty
    // optional.
    const std::optional<PasswordCodePage> codePage =
        PasswordCodePage::Named(settings.GetPasswordCodePage().toStdString());
    if (!codePage) {
        ShowSettingText(owner, QStringLiteral("设置文件 %1 中的 PasswordCodePage \"%2\" 不是本系统认识的字符集")
                                   .arg(settings.Path(), settings.GetPasswordCodePage()));
        return false;
    }
    out->headerKey = settings.GetHeaderKey();
    out->codePage = *codePage;
    out->openPath = settings.GetOpenPath() != 0;
    return true;
}
