// The results a dialog or a message box ends with, numbered as the dialogs and the
// procedures behind them have always numbered them.
#pragma once

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDRETRY = 4;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
