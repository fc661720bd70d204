// The standard disk, storage, CD-ROM, mount-device and volume control codes, answered at
// once for a device with media. The volume starts at offset 0 of the device, with no
// partition table, 512-byte sectors, 32 sectors a track and 2 tracks a cylinder.
#pragma once

#include "driver/engine/volume_device_extension.h"
#include "platform/kernel/kernel.h"

// The answer to code for the mounted volume of record. buffer is the request's system
// buffer: it holds inputLength bytes of input and takes up to outputLength bytes of
// output. An unknown code: STATUS_INVALID_DEVICE_REQUEST.
IO_STATUS_BLOCK AnswerStandardControl(const VOLUME_DEVICE_EXTENSION& record, ULONG code, void* buffer,
                                      ULONG inputLength, ULONG outputLength);
