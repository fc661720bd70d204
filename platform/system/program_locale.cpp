/*
 * Points the process's language variables at the program locale while keeping the character set,
 * and remembers the originals. UseProgramLocale takes a snapshot of the LANG, LANGUAGE and LC_*
 * entries in environ on its first call only, then rewrites them. LanguageVariablesAsStarted
 * returns that snapshot, or scans environ afresh when there is none. A second call keeps the first
 * snapshot, not the values already rewritten.
 */
#include "platform/system/program_locale.h"

#include <cstdlib>
#include <optional>

extern char** environ;

namespace {

// Every category removed outright. LC_CTYPE is handled on its own, and LC_ALL is unset separately.
constexpr const char* kCategories[] = {
    "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",
    "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
};

std::optional<std::vector<std::string>>& Remembered() {
    static std::optional<std::vector<std::string>> variables;
    return variables;
}

std::vector<std::string> CurrentLanguageVariables() {
    std::vector<std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (IsLanguageVariable(*entry)) {
            variables.emplace_back(*entry);
        }
    }
    return variables;
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

bool IsLanguageVariable(const std::string& variable) {
    // For an entry without '=', find returns npos and the whole text becomes the name.
    const std::string name = variable.substr(0, variable.find('='));
    return name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_");
}

void UseProgramLocale() {
    if (!Remembered()) {
        Remembered() = CurrentLanguageVariables();
    }
    // The character set as the C library would take it from the environment.
    std::string characterSet = Variable("LC_ALL");
    // Example: with only LANG=de_DE.ISO-8859-1 set, LC_CTYPE becomes de_DE.ISO-8859-1.
    if (characterSet.empty()) characterSet = Variable("LC_CTYPE");
    if (characterSet.empty()) characterSet = Variable("LANG");

    // The character set is read before this unset, because LC_ALL may be where it came from.
    unsetenv("LC_ALL");
    for (const char* category : kCategories) {
        unsetenv(category);
    }
    if (characterSet.empty()) {
        unsetenv("LC_CTYPE");  // follows LANG
    } else {
        setenv("LC_CTYPE", characterSet.c_str(), 1);
    }
    setenv("LANG", kProgramLocale, 1);
    setenv("LANGUAGE", "zh_CN", 1);
}

std::vector<std::string> LanguageVariablesAsStarted() {
    return Remembered() ? *Remembered() : CurrentLanguageVariables();
}
