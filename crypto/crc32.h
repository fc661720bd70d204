// CRC-32 of IEEE 802.3 (reflected 0xEDB88320, initial value 0xFFFFFFFF, final complement).
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t Crc32(const void* data, size_t length);
