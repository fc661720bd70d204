// The drive letters in use: those defined in <root>/dosdevices, plus the letters that
// mounted block-device file systems show without being stored: C: for the one holding
// "/", then D:, E:, ... in mount order, skipping letters defined in dosdevices. One
// letter per block device; our own volumes' loop devices get none. Setting
// TESSALINE_IMPLICIT_LETTERS=0 turns the implicit letters off (private roots, tests).
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "platform/posix/mount_table.h"

struct ImplicitLetter {
    char letter = 0;          // 'C'..'Z'
    dev_t device = 0;         // major:minor of the file system
    std::string blockDevice;  // "/dev/vda"
    std::string mountPoint;   // where it was first mounted
};

// The rule itself, on a given table: letters already defined (taken) are skipped,
// devices in excluded get no letter.
std::vector<ImplicitLetter> AssignImplicitLetters(const std::vector<MountEntry>& table,
                                                  const std::set<char>& taken,
                                                  const std::set<dev_t>& excluded);

// Whether implicit letters are shown (TESSALINE_IMPLICIT_LETTERS is not "0").
bool ImplicitLettersEnabled();

// Letters defined in <root>/dosdevices ("t:" gives 'T').
std::set<char> DefinedDriveLetters(const std::string& root);

// The implicit letters now, from this process's mount table; none when switched off.
std::vector<ImplicitLetter> ImplicitLetters(const std::string& root);

// Every letter in use, sorted.
std::vector<char> LogicalDriveLetters(const std::string& root);

// The same as GetLogicalDriveStrings lays it out: "C:\" NUL "T:\" NUL ... NUL.
std::string GetLogicalDriveStrings(const std::string& root);
