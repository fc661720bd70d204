// The volume information record reader on any header bytes: never reads outside the
// header, and the body is filled exactly when the record is valid.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/header_key.h"
#include "formats/layout.h"
#include "formats/password_key.h"
#include "formats/volume_info_record.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    // The record and the bytes around it, then a typed password.
    std::vector<uint8_t> header(kRecordOffset + kRecordSize);
    input.TakeInto(header.data() + kRecordOffset, kRecordSize);
    const size_t typedLength = input.Take<uint8_t>() % 80;
    char typed[80];
    input.TakeInto(typed, typedLength);

    VOLUME_INFO_BODY body;
    std::memset(&body, 0xEE, sizeof(body));
    const int result = ReadVolumeInfoRecord(header.data(), &body, DefaultHeaderKey());
    if (result != kVolumeInfoValid) {
        for (size_t i = 0; i < sizeof(body); ++i) {
            if (reinterpret_cast<const uint8_t*>(&body)[i] != 0xEE) abort();  // touched on a refusal
        }
        return 0;
    }
    PASSWORD_KEY key{};
    if (MakePasswordKey(std::string_view(typed, typedLength), &key) == PasswordKeyResult::Ok) {
        CheckPassword(body, key);
        if (key.Bytes[sizeof(key.Bytes) - 1] != 0) abort();  // a key always ends in a zero byte
    }
    return 0;
}
