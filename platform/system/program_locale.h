// The program's interface is Chinese, and so are the texts Qt writes for it (dates,
// sizes and file types in the file choosers), whatever language the environment names:
// pkexec passes on the language of whoever asked for the rights, or none at all. The
// programs started for the person at the desktop (their file manager) keep that
// person's own language.
#pragma once

#include <string>
#include <vector>

// The locale the program runs in.
inline constexpr char kProgramLocale[] = "zh_CN.UTF-8";

// Points this process's language variables at kProgramLocale, before Qt or the C
// library read them: LANG and LANGUAGE set, LC_ALL and every category of its own
// removed, except the character set (LC_CTYPE), which stays what the environment made
// it: typed passwords are converted to it. Remembers the variables as they were.
void UseProgramLocale();

// The language variables (LANG, LANGUAGE, LC_*, as "NAME=value") the environment had
// before UseProgramLocale; the current ones when it was not called.
std::vector<std::string> LanguageVariablesAsStarted();

// Whether variable ("NAME=value") is one of the language variables.
bool IsLanguageVariable(const std::string& variable);
