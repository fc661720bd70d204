// The read/write engine: one read or write request on a mounted volume. It finds
// where the volume bytes are stored, moves them between the caller's buffer and
// the backing store, decrypts or encrypts them (each 16-byte block on its own,
// AES-256 under the volume key) and, in a container, allocates chunks on first
// write and keeps both copies of the chunk map current.
//
// Runs only in the device's thread, one request at a time, on the state the mount
// prepared (FileHandle, Volume, ChunkMap, AllocatedChunks, FileSize and the two
// AES contexts). It leaves a status and a byte count in request.IoStatus and
// completes nothing itself.
#pragma once

#include "driver/engine/volume_device_extension.h"
#include "driver/engine/volume_request.h"

void ReadVolume(VOLUME_DEVICE_EXTENSION& device, VOLUME_REQUEST& request);
void WriteVolume(VOLUME_DEVICE_EXTENSION& device, VOLUME_REQUEST& request);
