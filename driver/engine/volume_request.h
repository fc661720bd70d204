// A read or write request as the device thread hands it to the engine.
#pragma once

#include <cstdint>

#include "platform/kernel/ntstatus.h"

struct VOLUME_REQUEST {
    int64_t Offset = 0;        // volume byte offset, a multiple of 512
    uint32_t Length = 0;       // bytes, a multiple of 512
    void* Buffer = nullptr;    // the caller's buffer, already mapped; nullptr if it could not be
                               // mapped. A write only reads it.
    IO_STATUS_BLOCK IoStatus;  // status and byte count, set by the engine
};
