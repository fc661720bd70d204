/*
 * Defines every dialog and menu template of the program as constexpr data and finds them by id. A
 * dialog is a table of ControlTemplate rows, each giving a control's id, kind, text, position and
 * size and optionally a style and one more value, plus a DialogTemplate naming the dialog's id,
 * caption, size, font and point size, frame flags and that table. kDialogs and kMenus gather the
 * templates, FindById searches them, and the ...Of lookups stop the program on an id that is
 * absent.
 */
#include "res/dialog_templates.h"

#include <QtGlobal>

#include <array>

#include "res/control_ids.h"
#include "res/dialog_results.h"

namespace {

using namespace control_ids;
using ui::ControlKind;
using ui::ControlTemplate;
using ui::DialogTemplate;
using ui::MenuItemTemplate;
using ui::MenuTemplate;
using ui::kNoControlId;

// 100: about.
constexpr ControlTemplate kAboutControls[] = {
    {kNoControlId, ControlKind::Icon, u"", 14, 14, 21, 20, ui::kStyleNone, 128},
    {kVersionLabel, ControlKind::Label, u"Tessaline1.0", 45, 26, 123, 8},
    {IDOK, ControlKind::PushButton, u"确定", 165, 76, 50, 14, ui::kStyleDefaultButton},
};
// The four numbers are x, y, width and height in the units of the dialog's size: OK at 165,76 with
// 50 by 14 ends at 215,90, leaving 7 units to the right and below in the 222 by 97 dialog.
constexpr DialogTemplate kAbout{kDialogAbout, u"关于", 222, 97, u"MS Shell Dlg", 8,
                                ui::kDialogModalFrame, kAboutControls};

// 102: the main window. The room above the buttons is the menu bar's.
constexpr ControlTemplate kMainControls[] = {
    {kEncryptFolderButton, ControlKind::PushButton, u"加密文件夹", 3, 15, 52, 36},
    {kEncryptDeviceButton, ControlKind::PushButton, u"加密设备", 54, 15, 52, 36},
    {kMountFolderButton, ControlKind::PushButton, u"加载文件夹", 107, 15, 52, 36},
    {kMountDeviceButton, ControlKind::PushButton, u"加载设备", 158, 15, 52, 36},
    {kUnmountButton, ControlKind::PushButton, u"卸载", 211, 15, 52, 36},
    {kUnmountAllButton, ControlKind::PushButton, u"全部卸载", 262, 15, 52, 36},
    {kHelpButton, ControlKind::PushButton, u"在线帮助", 315, 15, 52, 36},
    {kMountedVolumeList, ControlKind::ListView, u"", 0, 51, 479, 219,
     ui::kStyleSingleSelection | ui::kStyleShowSelectionAlways | ui::kStyleBorder},
};
// The buttons span y 15 to 51 and the list runs from 51 down 219 units to 270, the dialog's
// height, so together they fill everything below the menu bar's room. Minimize box and own taskbar
// entry, no modal frame.
constexpr DialogTemplate kMain{kDialogMain, u"Tessaline", 480, 270, u"MS Shell Dlg", 8,
                               ui::kDialogMinimizeBox | ui::kDialogOwnTaskbarEntry, kMainControls};

// 129: welcome.
constexpr ControlTemplate kWelcomeControls[] = {
    {kEncryptFolderButton, ControlKind::PushButton, u"加密文件夹\n动态加密现有文件夹", 15, 23, 191, 36, ui::kStyleMultiLine},
    {kEncryptDeviceButton, ControlKind::PushButton, u"加密设备\n动态加密磁盘分区,U盘,移动硬盘等设备", 15, 67, 191, 36,
     ui::kStyleMultiLine},
    {kDontShowAgainBox, ControlKind::CheckBox, u"不要在显示本对话框", 13, 125, 97, 10},
    {IDCANCEL, ControlKind::PushButton, u"取消", 154, 121, 50, 14},
};
// Its two buttons use the main window's 1002 and 1003, so the same constants serve both windows;
// each text holds a line break and carries kStyleMultiLine. IDCANCEL is its only standard button.
constexpr DialogTemplate kWelcome{kDialogWelcome, u"欢迎", 221, 142, u"MS Shell Dlg", 8, ui::kDialogModalFrame,
                                  kWelcomeControls};

// 138: the folder wizard. Its pages (139, 140) are placed at the corner of the hidden
// placeholder 1021, inside the frame.
constexpr ControlTemplate kFolderWizardControls[] = {
    {kNoControlId, ControlKind::GroupBox, u"", 4, 2, 312, 153},
    {kWizardPlaceholder, ControlKind::Label, u"", 7, 7, 8, 8, ui::kStyleHidden},
    {kWizardBackButton, ControlKind::PushButton, u"后退", 152, 160, 50, 14, ui::kStyleHidden},
    {kWizardNextButton, ControlKind::PushButton, u"下一步", 207, 160, 50, 14},
    {IDCANCEL, ControlKind::PushButton, u"取消", 263, 160, 50, 14},
};
// A page is 305 by 145 and sits at the placeholder's corner 7,7, so it spans x 7 to 312 and y 7 to
// 152, inside the group box at 4,2 that reaches 316,155. Back starts hidden.
constexpr DialogTemplate kFolderWizard{kDialogFolderWizard, u"动态加密文件夹", 320, 180, u"MS Shell Dlg", 8,
                                       ui::kDialogModalFrame, kFolderWizardControls};

// 139: the folder wizard's first page, the container path.
constexpr ControlTemplate kContainerPageControls[] = {
    {kNoControlId, ControlKind::Label, u"第1步:设置动态加密文件(用于存放文件夹加密数据)路径", 7, 10, 291, 18},
    {kContainerEdit, ControlKind::Edit, u"", 7, 34, 236, 14},
    {kChooseButton, ControlKind::PushButton, u"设置", 248, 34, 50, 14},
};
// A child template with no caption, 305 by 145 like pages 140 and 151, the size the frames'
// placement relies on. Here 1021 is the container edit while in the frame it is the placeholder:
// Control searches one dialog's direct children only.
constexpr DialogTemplate kContainerPage{kDialogContainerPage, u"", 305, 145, u"MS Shell Dlg", 8, ui::kDialogChild,
                                        kContainerPageControls};

// 140: the password page of both encryption wizards.
constexpr ControlTemplate kPasswordPageControls[] = {
    {kNoControlId, ControlKind::Label, u"第2步: 设置密码", 7, 10, 291, 10},
    {kNoControlId, ControlKind::Label, u"设定密码", 7, 37, 68, 10},
    {kPasswordEdit, ControlKind::Edit, u"", 78, 34, 160, 14, ui::kStylePassword},
    {kStrengthLabel, ControlKind::Label, u"", 244, 37, 54, 10},
    {kNoControlId, ControlKind::Label, u"再次输入密码", 7, 59, 68, 10},
    {kConfirmationEdit, ControlKind::Edit, u"", 78, 56, 160, 14, ui::kStylePassword},
    {kNoControlId, ControlKind::Label, u"密码提示", 7, 81, 68, 10},
    {kHintEdit, ControlKind::Edit, u"", 78, 78, 160, 14},
    {kNoControlId, ControlKind::Label, u"注意:所有人都能看到密码提示", 78, 98, 220, 10},
};
// Password and confirmation carry kStylePassword, the hint edit does not. Each label at x 7 is 68
// wide and ends at 75, 3 units before its edit at 78.
constexpr DialogTemplate kPasswordPage{kDialogPasswordPage, u"", 305, 145, u"MS Shell Dlg", 8, ui::kDialogChild,
                                       kPasswordPageControls};

// 141: the folder encryption's progress. No close box: nothing ends it but the procedure.
constexpr ControlTemplate kFolderProgressControls[] = {
    {kNoControlId, ControlKind::Label, u"文件夹路径", 10, 15, 62, 10},
    {kFolderEdit, ControlKind::Edit, u"", 75, 12, 235, 14, ui::kStyleReadOnly},
    {kNoControlId, ControlKind::Label, u"加密文件路径", 10, 37, 62, 10},
    {kContainerEdit, ControlKind::Edit, u"", 75, 34, 235, 14, ui::kStyleReadOnly},
    {kNoControlId, ControlKind::Label, u"密码提示", 10, 59, 62, 10},
    {kHintEdit, ControlKind::Edit, u"", 75, 56, 235, 14, ui::kStyleReadOnly},
    {kNoControlId, ControlKind::GroupBox, u"状态", 7, 80, 306, 92},
    {kStatusText, ControlKind::Label, u"", 16, 98, 288, 10},
    {kProgressBar, ControlKind::ProgressBar, u"", 16, 116, 288, 14, ui::kStyleBorder},
    {kPercentText, ControlKind::Label, u"", 16, 138, 288, 10, ui::kStyleCentre},
};
// No button at all and kDialogNoCloseBox, so no click ends it. Its status group uses the same ids
// as 152.
constexpr DialogTemplate kFolderProgress{kDialogFolderProgress, u"加密文件夹 - 请等待几分钟", 320, 180, u"MS Shell Dlg", 8,
                                         ui::kDialogNoCloseBox, kFolderProgressControls};

// 147: waiting for a volume to be dismounted.
constexpr ControlTemplate kDismountControls[] = {
    {kNoControlId, ControlKind::Label, u"正在卸载,请稍等...", 7, 12, 226, 11},
    {kDismountProgressBar, ControlKind::ProgressBar, u"", 7, 23, 226, 14, ui::kStyleBorder | ui::kStyleMarquee},
    {IDCANCEL, ControlKind::PushButton, u"取消", 183, 45, 50, 14},
};
// IDCANCEL is its only button, and without a bound handler it ends the dialog with IDCANCEL.
constexpr DialogTemplate kDismount{kDialogDismount, u"关闭", 240, 66, u"MS Shell Dlg", 8, ui::kDialogModalFrame,
                                   kDismountControls};

// 148: mounting an encrypted folder.
constexpr ControlTemplate kFolderMountControls[] = {
    {kNoControlId, ControlKind::Label, u"访问路径", 10, 23, 62, 10},
    {kAccessPathEdit, ControlKind::Edit, u"", 75, 20, 180, 14},
    {kChooseButton, ControlKind::PushButton, u"设置", 260, 20, 50, 14},
    {kNoControlId, ControlKind::Label, u"密码", 10, 53, 62, 10},
    {kPasswordEdit, ControlKind::Edit, u"", 75, 50, 180, 14, ui::kStylePassword},
    {kHintLabel, ControlKind::Label, u"密码提示:", 10, 83, 62, 10},
    {kHintEdit, ControlKind::Edit, u"", 75, 80, 235, 14, ui::kStyleReadOnly},
    {IDOK, ControlKind::PushButton, u"确定", 206, 158, 50, 14, ui::kStyleDefaultButton},
    {IDCANCEL, ControlKind::PushButton, u"取消", 260, 158, 50, 14},
};
// Cancel at 260 with width 50 ends at 310, as does the hint edit (75 + 235), 10 units inside the
// 320 width. The hint edit is read-only here.
constexpr DialogTemplate kFolderMount{kDialogFolderMount, u"加载已加密文件夹", 320, 180, u"MS Shell Dlg", 8,
                                      ui::kDialogModalFrame, kFolderMountControls};

// 149: choosing a partition, to encrypt or to mount. Wide enough for the partition's
// system name, disk, file system and label beside its NT path.
constexpr ControlTemplate kVolumeListControls[] = {
    {kPartitionList, ControlKind::ListView, u"", 7, 7, 546, 145,
     ui::kStyleSingleSelection | ui::kStyleShowSelectionAlways | ui::kStyleBorder},
    {IDOK, ControlKind::PushButton, u"确定", 447, 159, 50, 14, ui::kStyleDefaultButton},
    {IDCANCEL, ControlKind::PushButton, u"取消", 503, 159, 50, 14},
};
// The list runs from x 7 to 553 and Cancel from 503 to 553, so both end 7 units before the 560
// width.
constexpr DialogTemplate kVolumeList{kDialogVolumeList, u"选择设备", 560, 180, u"MS Shell Dlg", 8, ui::kDialogModalFrame,
                                     kVolumeListControls};

// 150: the device wizard, laid out as the folder wizard (138). Its pages (151, 140) are
// placed at the corner of the hidden placeholder 1021, inside the frame.
constexpr ControlTemplate kDeviceWizardControls[] = {
    {kNoControlId, ControlKind::GroupBox, u"", 4, 2, 312, 153},
    {kWizardPlaceholder, ControlKind::Label, u"", 7, 7, 8, 8, ui::kStyleHidden},
    {kWizardBackButton, ControlKind::PushButton, u"后退", 152, 160, 50, 14, ui::kStyleHidden},
    {kWizardNextButton, ControlKind::PushButton, u"下一步", 207, 160, 50, 14},
    {IDCANCEL, ControlKind::PushButton, u"取消", 263, 160, 50, 14},
};
// The same numbers as the folder wizard's frame; only id and caption differ, so pages 140 and 151
// land at the same corner 7,7.
constexpr DialogTemplate kDeviceWizard{kDialogDeviceWizard, u"加密设备", 320, 180, u"MS Shell Dlg", 8,
                                       ui::kDialogModalFrame, kDeviceWizardControls};

// 151: the device wizard's first page, the drive letter for access.
constexpr ControlTemplate kLetterPageControls[] = {
    {kNoControlId, ControlKind::Label, u"第一步:在下面指定访问的盘符", 7, 10, 291, 10},
    {kLetterList, ControlKind::ComboBox, u"", 7, 34, 80, 100},
};
// 1039 is also the letter list of the device mount dialog (153).
constexpr DialogTemplate kLetterPage{kDialogLetterPage, u"", 305, 145, u"MS Shell Dlg", 8,
                                     ui::kDialogChild, kLetterPageControls};

// 152: the device encryption's progress. No close box: nothing ends it but the procedure.
constexpr ControlTemplate kDeviceProgressControls[] = {
    {kNoControlId, ControlKind::Label, u"设备路径", 10, 15, 62, 10},
    {kDeviceEdit, ControlKind::Edit, u"", 75, 12, 235, 14, ui::kStyleReadOnly},
    {kNoControlId, ControlKind::Label, u"访问路径", 10, 37, 62, 10},
    {kAccessEdit, ControlKind::Edit, u"", 75, 34, 235, 14, ui::kStyleReadOnly},
    {kNoControlId, ControlKind::Label, u"密码提示", 10, 59, 62, 10},
    {kHintEdit, ControlKind::Edit, u"", 75, 56, 235, 14, ui::kStyleReadOnly},
    {kNoControlId, ControlKind::GroupBox, u"状态", 7, 80, 306, 92},
    {kStatusText, ControlKind::Label, u"", 16, 98, 288, 10},
    {kProgressBar, ControlKind::ProgressBar, u"", 16, 116, 288, 14, ui::kStyleBorder},
    {kPercentText, ControlKind::Label, u"", 16, 138, 288, 10, ui::kStyleCentre},
};
// Laid out as 141, with 1040 and 1041 where 141 has 1022 and 1021.
constexpr DialogTemplate kDeviceProgress{kDialogDeviceProgress, u"加密设备 - 请等待几分钟", 320, 180, u"MS Shell Dlg", 8,
                                         ui::kDialogNoCloseBox, kDeviceProgressControls};

// 153: mounting an encrypted device.
constexpr ControlTemplate kDeviceMountControls[] = {
    {kNoControlId, ControlKind::Label, u"在下面指定访问盘符", 10, 15, 200, 10},
    {kLetterList, ControlKind::ComboBox, u"", 10, 30, 80, 100},
    {kNoControlId, ControlKind::Label, u"密码", 10, 59, 62, 10},
    {kPasswordEdit, ControlKind::Edit, u"", 75, 56, 235, 14, ui::kStylePassword},
    {kHintLabel, ControlKind::Label, u"密码提示:", 10, 81, 62, 10},
    {kHintEdit, ControlKind::Edit, u"", 75, 78, 235, 60, ui::kStyleReadOnly | ui::kStyleMultiLine},
    {IDOK, ControlKind::PushButton, u"确定", 206, 158, 50, 14, ui::kStyleDefaultButton},
    {IDCANCEL, ControlKind::PushButton, u"取消", 260, 158, 50, 14},
};
// The hint edit is 60 units tall and multi-line, where 148's is one 14-unit line; OK and Cancel
// sit where 148 has them.
constexpr DialogTemplate kDeviceMount{kDialogDeviceMount, u"加载已加密设备", 320, 180, u"MS Shell Dlg", 8,
                                      ui::kDialogModalFrame, kDeviceMountControls};

// 155: settings. Below the two boxes, the kind of volume new encryptions make (1063,
// checked: strong); then the group of the unmount rules: minutes without use (1060,
// digits only), before sleep (1061), at logout (1062).
constexpr ControlTemplate kOptionsControls[] = {
    {kNoControlId, ControlKind::GroupBox, u"", 7, 4, 201, 61},
    {kShowWelcomeBox, ControlKind::CheckBox, u"显示向导对话框", 14, 26, 122, 10},
    {kOpenPathBox, ControlKind::CheckBox, u"成功加载加密文件夹或设备后打开访问路径", 14, 39, 185, 10},
    {kStrongVolumesBox, ControlKind::CheckBox, u"新加密使用强加密卷(旧版本无法打开)", 14, 52, 185, 10},
    {kNoControlId, ControlKind::GroupBox, u"自动卸载", 7, 68, 201, 62},
    {kNoControlId, ControlKind::Label, u"闲置", 14, 84, 20, 8},
    {kAutoUnmountMinutesEdit, ControlKind::Edit, u"", 36, 81, 28, 14},
    {kNoControlId, ControlKind::Label, u"分钟后卸载(0 表示从不)", 68, 84, 134, 8},
    {kUnmountBeforeSleepBox, ControlKind::CheckBox, u"系统睡眠前卸载", 14, 100, 122, 10},
    {kUnmountAtLogoutBox, ControlKind::CheckBox, u"加载它的用户注销后卸载", 14, 114, 160, 10},
    {IDOK, ControlKind::PushButton, u"确定", 104, 136, 50, 14, ui::kStyleDefaultButton},
    {IDCANCEL, ControlKind::PushButton, u"取消", 158, 136, 50, 14},
};
// The first group box ends at y 65 (4 + 61), the second runs from 68 to 130 (68 + 62), and the
// buttons start at 136. The minutes edit ends at 64 (36 + 28), before its label at 68.
constexpr DialogTemplate kOptions{kDialogOptions, u"设置", 216, 157, u"MS Shell Dlg", 8, ui::kDialogModalFrame,
                                  kOptionsControls};

// 157: a strong volume's new password, from the list's context menu: the volume, the old
// password, the new one with the strength meter beside it, and its confirmation.
constexpr ControlTemplate kChangePasswordControls[] = {
    {kChangedVolumeText, ControlKind::Label, u"", 7, 7, 246, 20},
    {kNoControlId, ControlKind::Label, u"旧密码", 7, 35, 60, 10},
    {kOldPasswordEdit, ControlKind::Edit, u"", 70, 32, 130, 14, ui::kStylePassword},
    {kNoControlId, ControlKind::Label, u"新密码", 7, 57, 60, 10},
    {kNewPasswordEdit, ControlKind::Edit, u"", 70, 54, 130, 14, ui::kStylePassword},
    {kNewStrengthLabel, ControlKind::Label, u"", 206, 57, 47, 10},
    {kNoControlId, ControlKind::Label, u"确认新密码", 7, 79, 60, 10},
    {kNewConfirmationEdit, ControlKind::Edit, u"", 70, 76, 130, 14, ui::kStylePassword},
    {IDOK, ControlKind::PushButton, u"确定", 148, 104, 50, 14, ui::kStyleDefaultButton},
    {IDCANCEL, ControlKind::PushButton, u"取消", 203, 104, 50, 14},
};
// Right edges line up at 253: the volume text (7 + 246), the strength label (206 + 47) and Cancel
// (203 + 50). The volume text starts empty.
constexpr DialogTemplate kChangePassword{kDialogChangePassword, u"修改密码", 260, 125, u"MS Shell Dlg", 8, ui::kDialogModalFrame,
                                         kChangePasswordControls};

// Every template, in id order.
constexpr std::array<const DialogTemplate*, 16> kDialogs{
    &kAbout,         &kMain,           &kWelcome,      &kFolderWizard, &kContainerPage,
    &kPasswordPage,  &kFolderProgress, &kDismount,     &kFolderMount,  &kVolumeList,
    &kDeviceWizard,  &kLetterPage,     &kDeviceProgress, &kDeviceMount, &kOptions,
    &kChangePassword,
};

// 132: the main window's menu bar.
constexpr MenuItemTemplate kFileItems[] = {
    {kEncryptFolderCommand, u"加密文件夹(&E)"}, {kEncryptDeviceCommand, u"加密设备(&V)"}, {},
    {kMountFolderCommand, u"加载文件夹(&F)"}, {kMountDeviceCommand, u"加载设备(&D)"}, {},
    {kUnmountAllCommand, u"全部卸载(&A)"},   {},
    {kExitCommand, u"退出(&X)"},
};
// In Qt's menu texts & marks the access key of the letter after it.
constexpr MenuItemTemplate kToolsItems[] = {{kRefreshCommand, u"刷新列表(&R)"}, {kSettingsCommand, u"设置(&O)"}};
constexpr MenuItemTemplate kHelpItems[] = {{kHelpCommand, u"在线帮助(H)"}, {}, {kAboutCommand, u"关于(&A)"}};
// The top-level entries have id 0 and a child list: they open popups and carry no command of their
// own; the commands are the children's ids.
constexpr MenuItemTemplate kMainMenuItems[] = {
    {0, u"文件(&F)", kFileItems},
    {0, u"工具(&T)", kToolsItems},
    {0, u"Help(H)", kHelpItems},
};
constexpr MenuTemplate kMainMenu{kMenuMain, kMainMenuItems};

// 156: the list's context menu, popup "List".
// After them, apart: a strong volume's new password (32792).
constexpr MenuItemTemplate kListItems[] = {
    {kBrowseListCommand, u"浏览访问路径(&P)"}, {}, {kUnmountListCommand, u"卸载(&S)"},
    {kUnmountAllListCommand, u"全部卸载(&A)"}, {}, {kChangePasswordCommand, u"修改密码(&C)"}};
// One popup entry only, so the context menu is this entry's children; CreatePopupMenu takes a
// single MenuItemTemplate such as this one.
constexpr MenuItemTemplate kListMenuItems[] = {{0, u"List", kListItems}};
constexpr MenuTemplate kListMenu{kMenuList, kListMenuItems};

// Declared size 2 for its two initialisers; see FindById for why the two counts must agree.
constexpr std::array<const MenuTemplate*, 2> kMenus{&kMainMenu, &kListMenu};

// Scans in order and returns the first entry whose id matches, so with two templates of one id the
// earlier wins. Each slot is dereferenced as it stands, and a std::array declared larger than its
// initialiser list holds null pointers in the rest, so kDialogs' declared 16 must equal the
// templates listed (16).
template <typename T, size_t N>
const T* FindById(const std::array<const T*, N>& list, int id) {
    for (const T* entry : list) {
        if (entry->id == id) {
            return entry;
        }
    }
    // Absence comes back as null; each caller below decides what it means.
    return nullptr;
}

}  // namespace

// qFatal ends the program, so an unknown id never yields a reference; code that may ask for an id
// missing from kDialogs calls HasDialogTemplate first.
const ui::DialogTemplate& DialogTemplateOf(int id) {
    const DialogTemplate* found = FindById(kDialogs, id);
    if (found == nullptr) {
        qFatal("no dialog template %d", id);
    }
    return *found;
}

// The same search as DialogTemplateOf, without the fatal exit.
bool HasDialogTemplate(int id) { return FindById(kDialogs, id) != nullptr; }

// A span over the static array, valid for the program's whole run, in kDialogs' order.
std::span<const ui::DialogTemplate* const> AllDialogTemplates() { return kDialogs; }

// As DialogTemplateOf, over the two menus; any other id stops the program.
const ui::MenuTemplate& MenuTemplateOf(int id) {
    const MenuTemplate* found = FindById(kMenus, id);
    if (found == nullptr) {
        qFatal("no menu template %d", id);
    }
    return *found;
}
