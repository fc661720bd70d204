// Fixed-size UTF-16 text fields of on-disk records.
//
// A field holds at most its number of code units, the rest zero. A value that fills
// its field has no terminating zero, so a field is always read bounded by its size.
#pragma once

#include <cstddef>
#include <string>

// Copies at most `units` code units of the zero-terminated text (none when text is
// null) and zeroes the rest of the field.
void StoreTextField(char16_t* field, size_t units, const char16_t* text);

// The text up to the first zero, or the whole field when it holds none.
std::u16string LoadTextField(const char16_t* field, size_t units);

template <size_t N>
void StoreTextField(char16_t (&field)[N], const char16_t* text) {
    StoreTextField(field, N, text);
}

template <size_t N>
std::u16string LoadTextField(const char16_t (&field)[N]) {
    return LoadTextField(field, N);
}

// Stores text with its terminating zero; false (field untouched) when it does not fit.
// For paths, which must never be cut: a cut path names another file.
template <size_t N>
bool StoreWholeTextField(char16_t (&field)[N], const std::u16string& text) {
    if (text.size() >= N) return false;
    StoreTextField(field, N, text.c_str());
    return true;
}
