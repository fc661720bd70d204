/*
 * Answers control requests arriving on a socket door the way the driver's control device would,
 * and records each request so tests can inspect it. Open hands out Handle objects that forward
 * every DeviceIoControl call to Serve. Serve runs under lock_, appends the code, and keeps
 * deviceCount_, mounted_ and the loop links under root_/loop in step. The accessors copy the
 * recorded lists under the same lock.
 */
#include "tests/tools/fake_nimbrel_driver.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "formats/control_codes.h"

// Holds only a reference, so the driver must outlive every handle it gave out.
class FakeNimbrelDriver::Handle : public DoorHandle {
public:
    explicit Handle(FakeNimbrelDriver& driver) : driver_(driver) {}
    IO_STATUS_BLOCK DeviceIoControl(uint32_t code, const uint8_t* input, uint32_t inputLength,
                                    uint8_t* output, uint32_t outputLength) override {
        return driver_.Serve(code, input, inputLength, output, outputLength);
    }

private:
    FakeNimbrelDriver& driver_;
};

bool FakeNimbrelDriver::Start(const std::string& root) {
    root_ = root;
    return SocketDoor::Start(root + "/nimbrel.sock", *this, &door_) == 0;
}

// The door is destroyed first, while lock_ and the tables Serve uses still exist. Members declared
// after door_ would otherwise be destroyed before it.
FakeNimbrelDriver::~FakeNimbrelDriver() { door_.reset(); }

IO_STATUS_BLOCK FakeNimbrelDriver::Open(const std::u16string& name, const PeerCredentials&,
                                        std::unique_ptr<DoorHandle>* handle) {
    // Only this one device name opens; the peer's credentials are not checked.
    if (name != u"\\\\.\\NimbrelA") {
        return {STATUS_OBJECT_NAME_NOT_FOUND, 0};
    }
    *handle = std::make_unique<Handle>(*this);
    return {STATUS_SUCCESS, 0};
}

void FakeNimbrelDriver::FailMountsWith(NTSTATUS status) {
    std::lock_guard guard(lock_);
    // Applies to every later mount until it is set again; STATUS_SUCCESS lets mounts through.
    mountStatus_ = status;
}

std::vector<uint32_t> FakeNimbrelDriver::Codes() const {
    std::lock_guard guard(lock_);
    return codes_;
}

std::vector<uint16_t> FakeNimbrelDriver::AllocationInputs() const {
    std::lock_guard guard(lock_);
    return allocationInputs_;
}

std::vector<std::vector<uint8_t>> FakeNimbrelDriver::MountInputs() const {
    std::lock_guard guard(lock_);
    return mountInputs_;
}

std::vector<MOUNT_REQUEST> FakeNimbrelDriver::MountRequests() const {
    std::lock_guard guard(lock_);
    return mountRequests_;
}

// Behaves as the control device does for well-formed requests: allocation reuses the
// lowest free device, a mount makes the loop link the host would make.
IO_STATUS_BLOCK FakeNimbrelDriver::Serve(uint32_t code, const uint8_t* input,
                                         uint32_t inputLength, uint8_t* output,
                                         uint32_t outputLength) {
    std::lock_guard guard(lock_);
    // Every code is recorded, malformed and unknown ones included.
    codes_.push_back(code);
    uint16_t number = 0;
    // In host order, the first two input bytes are the device number for mount, unmount and query,
    // and the access flag for allocation. Shorter input leaves 0.
    if (inputLength >= 2) {
        std::memcpy(&number, input, 2);
    }
    switch (code) {
        case IOCTL_VDISK_ALLOCATE_DEVICE: {
            if (inputLength < 2 || outputLength < 2) {
                return {STATUS_INVALID_PARAMETER, 0};
            }
            allocationInputs_.push_back(number);
            uint16_t device = 1;
            // Picks the lowest number from 1 that no mount holds, extending the count when all are
            // taken. With 1 and 2 mounted and deviceCount_ 3, the answer is 3 and the count
            // becomes 4. Allocation reserves nothing, so two allocations without a mount get the
            // same number.
            while (device < deviceCount_ && mounted_.count(device) != 0) {
                ++device;
            }
            if (device == deviceCount_) {
                ++deviceCount_;
            }
            std::memcpy(output, &device, sizeof(device));
            return {STATUS_SUCCESS, 2};
        }
        case IOCTL_VDISK_MOUNT: {
            MOUNT_REQUEST request{};
            // The request is recorded before it is checked, so short requests still show in
            // MountRequests and MountInputs.
            std::memcpy(&request, input, std::min<size_t>(inputLength, sizeof(request)));
            mountRequests_.push_back(request);
            mountInputs_.emplace_back(static_cast<const uint8_t*>(input), static_cast<const uint8_t*>(input) + inputLength);
            if (inputLength < sizeof(request)) {
                return {STATUS_INVALID_PARAMETER, 0};
            }
            if (mountStatus_ != STATUS_SUCCESS) {
                return {mountStatus_, 0};
            }
            mounted_[number] = request.Volume;
            const std::filesystem::path loops = root_ + "/loop";
            std::filesystem::create_directories(loops);
            const std::string link = (loops / ("Disk" + std::to_string(number))).string();
            // Device number 2 gets root_/loop/Disk2 pointing at /dev/loop42.
            if (symlink(("/dev/loop" + std::to_string(40 + number)).c_str(), link.c_str()) != 0) {
                return {STATUS_UNSUCCESSFUL, 0};
            }
            return {STATUS_SUCCESS, 0};
        }
        case IOCTL_VDISK_UNMOUNT:
            if (mounted_.erase(number) == 0) {
                return {STATUS_NO_MEDIA, 0};
            }
            std::filesystem::remove(root_ + "/loop/Disk" + std::to_string(number));
            return {STATUS_SUCCESS, 0};
        case IOCTL_VDISK_QUERY_VOLUME: {
            const auto found = mounted_.find(number);
            if (found == mounted_.end()) {
                return {STATUS_NO_MEDIA, 0};
            }
            if (outputLength < sizeof(OPEN_VOLUME_INFORMATION)) {
                return {STATUS_INVALID_PARAMETER, 0};
            }
            OPEN_VOLUME_INFORMATION answer = found->second;
            // The answer never carries key bytes, whatever the mount request held.
            std::memset(answer.Key, 0, sizeof(answer.Key));
            std::memcpy(output, &answer, sizeof(answer));
            return {STATUS_SUCCESS, sizeof(answer)};
        }
        case IOCTL_VDISK_DEVICE_COUNT:
            if (outputLength < 2) {
                return {STATUS_INVALID_PARAMETER, 0};
            }
            std::memcpy(output, &deviceCount_, sizeof(deviceCount_));
            return {STATUS_SUCCESS, 2};
        default:
            return {STATUS_INVALID_DEVICE_REQUEST, 0};
    }
}
