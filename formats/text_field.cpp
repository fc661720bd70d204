/*
 * Copies and reads fixed-size UTF-16 fields, bounding every access by the field's unit count, so a
 * field filled without a terminating zero is never overrun.
 */
#include "formats/text_field.h"

void StoreTextField(char16_t* field, size_t units, const char16_t* text) {
    size_t copied = 0;
    if (text != nullptr) {
        while (copied < units && text[copied] != u'\0') {
            field[copied] = text[copied];
            ++copied;
        }
    }
    for (size_t i = copied; i < units; ++i) {
        field[i] = u'\0';
    }
}

std::u16string LoadTextField(const char16_t* field, size_t units) {
    size_t length = 0;
    while (length < units && field[length] != u'\0') {
        ++length;
    }
    return std::u16string(field, length);
}
