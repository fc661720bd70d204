// The program's string table: every one-line message and status word the dialogs and the
// command line show, by number. Texts are kept exactly as the product shows them.
#pragma once
#include <QString>

// The text of string id, or an empty text when the table has no such string.
QString LoadResString(int id);

// The ids by name, in id order.
inline constexpr int kStringDriverNotStarted = 102;
inline constexpr int kStringCaption = 103;
inline constexpr int kStringReady = 104;
inline constexpr int kStringNoProgramPath = 105;
inline constexpr int kStringFolderInSystem = 106;
inline constexpr int kStringFolderEncrypted = 107;
inline constexpr int kStringChooseFolder = 108;
inline constexpr int kStringFolderMounted = 109;
inline constexpr int kStringFolderNotWritable = 110;
inline constexpr int kStringContainerExists = 111;
inline constexpr int kStringContainerPathLong = 112;
inline constexpr int kStringContainerPathShort = 113;
inline constexpr int kStringHintTooLong = 114;
inline constexpr int kStringPasswordEmpty = 115;
inline constexpr int kStringPasswordTooLong = 116;
inline constexpr int kStringPasswordsDiffer = 117;
inline constexpr int kStringContainerNoParent = 118;
inline constexpr int kStringNoPartitionInfo = 119;
inline constexpr int kStringTooLittleSpace = 120;
inline constexpr int kStringPartitionTooLarge = 121;
inline constexpr int kStringCreateContainerFailed = 122;
inline constexpr int kStringNoDevice = 123;
inline constexpr int kStringNoDriveLetter = 124;
inline constexpr int kStringFormatFailed = 125;
inline constexpr int kStringLinkFailed = 126;
inline constexpr int kStringMountFailed = 127;
inline constexpr int kStringVolumeInUse = 128;
inline constexpr int kStringSelectVolume = 129;
inline constexpr int kStringContainerUnreadable = 130;
inline constexpr int kStringNotAContainer = 131;
inline constexpr int kStringChooseEmptyFolder = 132;
inline constexpr int kStringFolderNotCreated = 133;
inline constexpr int kStringWrongPassword = 134;
inline constexpr int kStringNoPartitionList = 135;
inline constexpr int kStringDeviceDataLost = 136;
inline constexpr int kStringNotAdministrator = 145;
