// CDriverControl::FormatVolume: the file system's own format tool run on the block
// device behind a drive letter.
#include <string>

#include "app/volume/driver_control.h"
#include "platform/system/formatting.h"
#include "platform/system/volume_device.h"

namespace {

// Hands the platform's progress on to the dialog's callback.
class ProgressForwarder final : public FormatProgress {
public:
    explicit ProgressForwarder(IFormatExCallBack* callback) : callback_(callback) {}
    void OnFormatProgress(int percent) override {
        if (callback_ != nullptr) {
            callback_->OnFormatProgress(percent);
        }
    }

private:
    IFormatExCallBack* callback_;
};

}  // namespace

bool CDriverControl::FormatVolume(uint8_t letter, const std::u16string& fileSystemName, IFormatExCallBack* callback) {
    std::string blockDevice;
    if (letter < 'A' || letter > 'Z' || !BlockDeviceOfDriveLetter(Root(), static_cast<char>(letter), &blockDevice)) {
        return false;
    }
    ProgressForwarder forwarder(callback);
    return FormatBlockDevice(blockDevice, fileSystemName, &forwarder);
}
