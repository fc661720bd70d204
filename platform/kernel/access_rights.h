// Access rights: the standard and generic rights and those of files, directories and
// threads, with their usual values.
#pragma once

#include "platform/kernel/types.h"

// Standard rights, in the upper half of the mask's low word; SYNCHRONIZE stands apart from the
// required set.
inline constexpr ACCESS_MASK DELETE = 0x00010000;
inline constexpr ACCESS_MASK READ_CONTROL = 0x00020000;
inline constexpr ACCESS_MASK WRITE_DAC = 0x00040000;
inline constexpr ACCESS_MASK WRITE_OWNER = 0x00080000;
inline constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
// DELETE, READ_CONTROL, WRITE_DAC and WRITE_OWNER together: 0x10000 + 0x20000 + 0x40000 + 0x80000.
inline constexpr ACCESS_MASK STANDARD_RIGHTS_REQUIRED = 0x000F0000;

inline constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
inline constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
inline constexpr ACCESS_MASK GENERIC_EXECUTE = 0x20000000;
inline constexpr ACCESS_MASK GENERIC_ALL = 0x10000000;

inline constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;
inline constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
inline constexpr ACCESS_MASK FILE_APPEND_DATA = 0x0004;
inline constexpr ACCESS_MASK FILE_READ_EA = 0x0008;
inline constexpr ACCESS_MASK FILE_WRITE_EA = 0x0010;
inline constexpr ACCESS_MASK FILE_EXECUTE = 0x0020;
inline constexpr ACCESS_MASK FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr ACCESS_MASK FILE_WRITE_ATTRIBUTES = 0x0100;
// 0xF0000 | 0x100000 | 0x1FF = 0x1F01FF; the 0x1FF covers bits 0 to 8, 0x40 among them, though
// only eight of those bits are named here.
inline constexpr ACCESS_MASK FILE_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF;

// Comes to 0x120089.
inline constexpr ACCESS_MASK FILE_GENERIC_READ =
    READ_CONTROL | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE;
// Comes to 0x120116.
inline constexpr ACCESS_MASK FILE_GENERIC_WRITE = READ_CONTROL | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES |
                                                  FILE_WRITE_EA | FILE_APPEND_DATA | SYNCHRONIZE;
// Comes to 0x1200A0.
inline constexpr ACCESS_MASK FILE_GENERIC_EXECUTE =
    READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_EXECUTE | SYNCHRONIZE;

// No SYNCHRONIZE here: 0xF000F.
inline constexpr ACCESS_MASK DIRECTORY_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | 0xF;
inline constexpr ACCESS_MASK THREAD_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF;

// The file rights a generic right stands for.
constexpr ACCESS_MASK MapGenericFileAccess(ACCESS_MASK access) {
    // Standard and specific bits pass through unchanged; only the four generic bits are replaced.
    ACCESS_MASK mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    // GENERIC_READ | DELETE (0x80010000) maps to 0x10000 | 0x120089 = 0x130089; bits shared by
    // several generic rights are simply ORed once.
    if (access & GENERIC_READ) mapped |= FILE_GENERIC_READ;
    if (access & GENERIC_WRITE) mapped |= FILE_GENERIC_WRITE;
    if (access & GENERIC_EXECUTE) mapped |= FILE_GENERIC_EXECUTE;
    if (access & GENERIC_ALL) mapped |= FILE_ALL_ACCESS;
    return mapped;
}
