/*
 * Tests storing UTF-16 text in fixed-size fields and reading it back. StoreTextField copies at
 * most the field's units, zero-fills the rest and reserves no unit for a terminator. LoadTextField
 * stops at the first zero unit or at the end of the field, whichever comes first.
 */
#include "formats/text_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

struct FieldCase {
    size_t textLength;
    size_t storedLength;
};

// Written into the middle of a larger buffer, so a write past the field shows.
TEST(TextFieldTest, StoresAtMostTheFieldAndZeroesTheRest) {
    constexpr size_t kUnits = 8;
    // An 8-unit field keeps up to 8 units, so 9 and 20 units are cut to 8 and no terminator is
    // written.
    const FieldCase cases[] = {{0, 0}, {3, 3}, {7, 7}, {8, 8}, {9, 8}, {20, 8}};
    for (const FieldCase& c : cases) {
        char16_t buffer[kUnits + 2];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        const std::u16string text(c.textLength, u'\u4E2D');
        // The one-unit margin on each side of the field stays '#' only if the store never writes
        // outside it.
        StoreTextField(buffer + 1, kUnits, text.c_str());

        EXPECT_EQ(buffer[0], u'#') << c.textLength;
        EXPECT_EQ(buffer[kUnits + 1], u'#') << c.textLength;
        for (size_t i = 0; i < kUnits; ++i) {
            EXPECT_EQ(buffer[1 + i], i < c.storedLength ? u'\u4E2D' : u'\0')
                << "length " << c.textLength << " unit " << i;
        }
        EXPECT_EQ(LoadTextField(buffer + 1, kUnits), text.substr(0, c.storedLength));
    }
}

TEST(TextFieldTest, FullFieldIsReadWithoutLookingPastIt) {
    // The 'x' after the four units must not appear, so the read stops at the field size instead of
    // searching for a zero.
    char16_t buffer[5] = {u'a', u'b', u'c', u'd', u'x'};
    EXPECT_EQ(LoadTextField(buffer, 4), u"abcd");
}

TEST(TextFieldTest, NullTextStoresAnEmptyField) {
    char16_t field[4] = {u'a', u'b', u'c', u'd'};
    // Null text clears every unit, not just the first.
    StoreTextField(field, nullptr);
    EXPECT_EQ(LoadTextField(field), u"");
    for (char16_t unit : field) {
        EXPECT_EQ(unit, u'\0');
    }
}

}  // namespace
