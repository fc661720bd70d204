/*
 * Checks the name helpers. UTF-16 to UTF-8 conversion must round-trip characters outside the basic
 * plane and refuse embedded NULs, unpaired surrogates and malformed UTF-8. SplitNtName must accept
 * only absolute names with nonempty components, and SplitDosDeviceName must strip either DOS
 * device prefix regardless of case.
 */
#include "platform/kernel/nt_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kernel/kernel_fixture.h"

namespace {

using kernel::SplitNtName;
using kernel::Utf16ToUtf8;
using kernel::Utf8ToUtf16;

TEST(NtNames, Utf8RoundTripKeepsCharactersOutsideTheBasicPlane) {
    // The last character lies outside the basic plane, so it is a surrogate pair in UTF-16 and
    // four bytes in UTF-8.
    const std::u16string text = u"/srv/\u6587\u4EF6\U0001F512.kvx";
    std::string utf8;
    ASSERT_TRUE(Utf16ToUtf8(text, &utf8));
    EXPECT_EQ(utf8, "/srv/\xE6\x96\x87\xE4\xBB\xB6\xF0\x9F\x94\x92.kvx");
    std::u16string back;
    ASSERT_TRUE(Utf8ToUtf16(utf8, &back));
    EXPECT_EQ(back, text);
}

// A NUL would end the Linux path early and open a different file.
TEST(NtNames, ConversionRefusesWhatWouldChangeThePath) {
    std::string utf8;
    // The length 8 is given explicitly so the NUL stays inside the string.
    EXPECT_FALSE(Utf16ToUtf8(std::u16string(u"/tmp/a\0b", 8), &utf8));
    EXPECT_FALSE(Utf16ToUtf8(u"/tmp/\xD800x", &utf8));  // unpaired high surrogate
    EXPECT_FALSE(Utf16ToUtf8(u"/tmp/\xDC00", &utf8));   // lone low surrogate
    std::u16string utf16;
    EXPECT_FALSE(Utf8ToUtf16("\xC0\xAF", &utf16));      // overlong '/'
    EXPECT_FALSE(Utf8ToUtf16("\xED\xA0\x80", &utf16));  // encoded surrogate
    EXPECT_FALSE(Utf8ToUtf16("\xE6\x96", &utf16));      // cut short
}

TEST(NtNames, SplitsFullNamesAndRefusesMalformedOnes) {
    struct Case {
        std::u16string name;
        NTSTATUS status;
        std::vector<std::u16string> components;
    };
    // The root alone splits into no components. An empty, relative, trailing-separator,
    // doubled-separator or NUL-bearing name gives STATUS_OBJECT_NAME_INVALID and leaves components
    // empty.
    const Case cases[] = {
        {u"\\", STATUS_SUCCESS, {}},
        {u"\\Device", STATUS_SUCCESS, {u"Device"}},
        {u"\\Device\\Nimbrel\\Disk0", STATUS_SUCCESS, {u"Device", u"Nimbrel", u"Disk0"}},
        {u"", STATUS_OBJECT_NAME_INVALID, {}},
        {u"Device", STATUS_OBJECT_NAME_INVALID, {}},
        {u"\\Device\\", STATUS_OBJECT_NAME_INVALID, {}},
        {u"\\Device\\\\Disk0", STATUS_OBJECT_NAME_INVALID, {}},
        {std::u16string(u"\\De\0vice", 8), STATUS_OBJECT_NAME_INVALID, {}},
    };
    for (const Case& testCase : cases) {
        // Views into testCase.name, copied to strings only for the comparison.
        std::vector<std::u16string_view> components;
        EXPECT_STATUS(testCase.status, SplitNtName(testCase.name, &components));
        EXPECT_EQ(std::vector<std::u16string>(components.begin(), components.end()), testCase.components);
    }
}

TEST(NtNames, BothDosDevicePrefixesAreRecognisedWithoutRegardToCase) {
    std::u16string_view rest;
    EXPECT_TRUE(kernel::SplitDosDeviceName(u"\\DosDevices\\NimbrelA", &rest));
    EXPECT_EQ(rest, u"NimbrelA");
    EXPECT_TRUE(kernel::SplitDosDeviceName(u"\\dosdevices\\T:", &rest));
    EXPECT_EQ(rest, u"T:");
    // Only the prefix is removed; the rest, here a Linux path, is returned untouched.
    EXPECT_TRUE(kernel::SplitDosDeviceName(u"\\??\\/srv/a.kvx", &rest));
    EXPECT_EQ(rest, u"/srv/a.kvx");
    EXPECT_FALSE(kernel::SplitDosDeviceName(u"\\Device\\Nimbrel", &rest));
}

}  // namespace
