// Texts of moving a folder's files into its volume, said alike by the encryption and by
// the recovery that finishes a cut one.
#pragma once

// Progress while a file is copied: its path follows.
inline constexpr char16_t kCopyingText[] = u"复制文件... %1 ";
// What could not be moved stays in the temporary folder, which follows.
inline constexpr char16_t kKeptTemporaryText[] = u"未移动的数据仍在临时文件夹 %1 中";
