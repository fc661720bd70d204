// A stand-in for the driver host's control device, served on a real socket door, so
// that nimbrelctl's requests can be checked byte by byte without root or a kernel.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/mount_request.h"
#include "platform/kernel/doors/socket_door.h"

class FakeNimbrelDriver : public SocketDoorBackend {
public:
    // Serves <root>/nimbrel.sock until destroyed. False when the socket cannot be made.
    bool Start(const std::string& root);
    ~FakeNimbrelDriver() override;

    IO_STATUS_BLOCK Open(const std::u16string& name, const PeerCredentials& peer,
                         std::unique_ptr<DoorHandle>* handle) override;

    // What the next mount request is answered with.
    void FailMountsWith(NTSTATUS status);

    std::vector<uint32_t> Codes() const;                  // every control code received
    std::vector<uint16_t> AllocationInputs() const;       // 0 writable, 1 read-only
    std::vector<MOUNT_REQUEST> MountRequests() const;     // as received, key included
    std::vector<std::vector<uint8_t>> MountInputs() const;  // every byte of each mount request

private:
    IO_STATUS_BLOCK Serve(uint32_t code, const uint8_t* input, uint32_t inputLength,
                          uint8_t* output, uint32_t outputLength);
    class Handle;

    std::string root_;
    std::unique_ptr<SocketDoor> door_;
    mutable std::mutex lock_;
    NTSTATUS mountStatus_ = 0;
    uint16_t deviceCount_ = 1;
    std::map<uint16_t, OPEN_VOLUME_INFORMATION> mounted_;
    std::vector<uint32_t> codes_;
    std::vector<uint16_t> allocationInputs_;
    std::vector<MOUNT_REQUEST> mountRequests_;
    std::vector<std::vector<uint8_t>> mountInputs_;
};
