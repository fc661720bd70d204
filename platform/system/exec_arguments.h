// What exec and posix_spawn take: a null-terminated array of pointers into texts that
// the caller keeps alive (and unchanged) until the call.
#pragma once

#include <string>
#include <vector>

inline std::vector<char*> PointersOf(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}
