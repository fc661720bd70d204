// The program's string table: every one-line message and status word the dialogs and the
// command line show, by number. Texts are kept exactly as the product shows them.
#pragma once
#include <QString>

// The text of string id, or an empty text when the table has no such string.
QString LoadResString(int id);

// Ids with a name, for the places that use them most.
inline constexpr int kStringDriverNotStarted = 102;  // "服务驱动未启动,请重新安装本程序"
inline constexpr int kStringCaption = 103;           // "Tessaline"
