// The program's dialog templates and menus, by number. Each dialog is one table in
// dialog_templates.cpp; a new dialog adds its table and one line in the list there.
#pragma once

#include <span>

#include "res/template_types.h"

// The template with this id; a missing id is a fault of the program and stops it.
const ui::DialogTemplate& DialogTemplateOf(int id);
// Whether a template with this id exists.
bool HasDialogTemplate(int id);
// Every template, in id order.
std::span<const ui::DialogTemplate* const> AllDialogTemplates();

const ui::MenuTemplate& MenuTemplateOf(int id);

// Template ids by name.
inline constexpr int kDialogAbout = 100;
inline constexpr int kDialogMain = 102;
inline constexpr int kDialogWelcome = 129;
inline constexpr int kDialogFolderWizard = 138;
inline constexpr int kDialogContainerPage = 139;
inline constexpr int kDialogPasswordPage = 140;
inline constexpr int kDialogFolderProgress = 141;
inline constexpr int kDialogDismount = 147;
inline constexpr int kDialogFolderMount = 148;
inline constexpr int kDialogVolumeList = 149;
inline constexpr int kDialogDeviceWizard = 150;
inline constexpr int kDialogLetterPage = 151;
inline constexpr int kDialogDeviceProgress = 152;
inline constexpr int kDialogDeviceMount = 153;
inline constexpr int kDialogOptions = 155;
inline constexpr int kDialogChangePassword = 157;

inline constexpr int kMenuMain = 132;
inline constexpr int kMenuList = 156;
