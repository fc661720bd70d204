// The mount request nimbrelctl sends for a container.
#pragma once

#include <cstdint>
#include <string_view>

#include "formats/mount_request.h"
#include "formats/key_slots.h"
#include "formats/password_key.h"
#include "formats/volume_info_record.h"

// Fills the whole request: every byte not named here is zero. The chunk and volume
// sizes come from the container's record; backingPath ("\??\" and the container's
// absolute path) and accessPath hold at most 255 UTF-16 code units each. The request
// holds the key: the caller wipes it.
void BuildContainerMountRequest(uint16_t device, const VOLUME_INFO_BODY& record,
                                const PASSWORD_KEY& key, std::u16string_view backingPath,
                                std::u16string_view accessPath, MOUNT_REQUEST* request);

// The same for a strong container: the kind, and the master key's two halves in Key and
// KeyTail.
void BuildStrongContainerMountRequest(uint16_t device, const VOLUME_INFO_BODY& record, const MASTER_KEY& master,
                                      std::u16string_view backingPath, std::u16string_view accessPath,
                                      STRONG_MOUNT_REQUEST* request);
