// The ids of the controls and menu commands of the program's templates, by name: the
// templates (dialog_templates.cpp) and the dialogs that find their controls and bind
// their commands both use these names, so the two cannot drift apart. The numbers are the
// ones the program has always had; tests find controls by them ("ctl1029"). A number
// names one control of a template; in another template it may be another control (1021).
// OK and Cancel buttons are IDOK and IDCANCEL (dialog_results.h).
#pragma once

namespace control_ids {

// 100: about.
inline constexpr int kVersionLabel = 1049;

// 102: the main window's buttons and list. The welcome dialog (129) has the two
// encryption buttons too.
inline constexpr int kEncryptFolderButton = 1002;
inline constexpr int kEncryptDeviceButton = 1003;
inline constexpr int kMountDeviceButton = 1004;
inline constexpr int kMountFolderButton = 1005;
inline constexpr int kUnmountButton = 1007;
inline constexpr int kUnmountAllButton = 1008;
inline constexpr int kHelpButton = 1009;
inline constexpr int kMountedVolumeList = 1010;

// 129: welcome.
inline constexpr int kDontShowAgainBox = 1000;

// 138, 150: the frame of the folder and device wizards. Their pages are placed at the
// corner of the hidden placeholder.
inline constexpr int kWizardPlaceholder = 1021;
inline constexpr int kWizardBackButton = 1028;
inline constexpr int kWizardNextButton = 1029;

// 139: the folder wizard's container page; 141: the folder encryption's progress; 148:
// mounting a folder.
inline constexpr int kContainerEdit = 1021;   // 139, 141
inline constexpr int kChooseButton = 1030;    // 139, 148
inline constexpr int kFolderEdit = 1022;      // 141
inline constexpr int kAccessPathEdit = 1022;  // 148

// 140: the password page of both wizards; 148 and 153 ask for a password too.
inline constexpr int kPasswordEdit = 1031;      // 140, 148, 153
inline constexpr int kStrengthLabel = 1032;     // 140
inline constexpr int kConfirmationEdit = 1024;  // 140
inline constexpr int kHintEdit = 1025;          // 140, 141, 148, 152, 153
inline constexpr int kHintLabel = 1048;         // 148, 153

// 141, 152: the progress of a folder's and a device's encryption.
inline constexpr int kStatusText = 1035;
inline constexpr int kProgressBar = 1027;
inline constexpr int kPercentText = 1036;
inline constexpr int kDeviceEdit = 1040;  // 152
inline constexpr int kAccessEdit = 1041;  // 152

// 147: waiting for a dismount.
inline constexpr int kDismountProgressBar = 1038;

// 149: choosing a partition.
inline constexpr int kPartitionList = 1037;

// 151: the device wizard's letter page; 153: mounting a device.
inline constexpr int kLetterList = 1039;

// 155: settings.
inline constexpr int kShowWelcomeBox = 1044;
inline constexpr int kOpenPathBox = 1045;
inline constexpr int kAutoUnmountMinutesEdit = 1060;
inline constexpr int kUnmountBeforeSleepBox = 1061;
inline constexpr int kUnmountAtLogoutBox = 1062;
inline constexpr int kStrongVolumesBox = 1063;

// 157: a strong volume's new password.
inline constexpr int kOldPasswordEdit = 1064;
inline constexpr int kNewPasswordEdit = 1065;
inline constexpr int kNewConfirmationEdit = 1066;
inline constexpr int kNewStrengthLabel = 1067;
inline constexpr int kChangedVolumeText = 1068;

// The commands of the main window's menu bar (132) and of its list's menu (156).
inline constexpr int kExitCommand = 32771;
inline constexpr int kHelpCommand = 32773;
inline constexpr int kEncryptFolderCommand = 32774;
inline constexpr int kEncryptDeviceCommand = 32775;
inline constexpr int kMountFolderCommand = 32776;
inline constexpr int kMountDeviceCommand = 32777;
inline constexpr int kUnmountCommand = 32778;
inline constexpr int kUnmountAllCommand = 32779;
inline constexpr int kSettingsCommand = 32780;
inline constexpr int kAboutCommand = 32784;
inline constexpr int kBrowseListCommand = 32785;
inline constexpr int kUnmountListCommand = 32786;
inline constexpr int kUnmountAllListCommand = 32787;
inline constexpr int kRefreshCommand = 32790;
inline constexpr int kChangePasswordCommand = 32792;

}  // namespace control_ids
