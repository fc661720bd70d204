// nimbrelctl unmount and list.
#include "tools/nimbrelctl/ctl_commands.h"
#include "tools/nimbrelctl/volume_line.h"

// Opens the driver first. A failure there returns OpenDriver's own status, such as
// driver-not-running, rather than kCtlFailed.
int RunUnmount(const CtlContext& context) {
    std::unique_ptr<NimbrelControl> control;
    if (const int opened = OpenDriver(context, &control); opened != kCtlOk) {
        return opened;
    }
    const uint16_t device = context.options.DeviceNumber;
    const NTSTATUS status = control->Unmount(device);
    if (NT_SUCCESS(status)) {
        return kCtlOk;
    }
    const std::string number = std::to_string(device);
    // STATUS_NO_MEDIA means the device exists but holds no volume, and STATUS_NO_SUCH_DEVICE means
    // the number is beyond the driver's devices. Every other failure is reported as a refusal, and
    // all three return kCtlFailed.
    if (status == STATUS_NO_MEDIA) {
        context.Complain("device " + number + " is not mounted");
    } else if (status == STATUS_NO_SUCH_DEVICE) {
        context.Complain("there is no device " + number + " (" + DescribeStatus(status) + ")");
    } else {
        context.Complain("the driver refused to unmount device " + number + ": " +
                         DescribeStatus(status));
    }
    return kCtlFailed;
}

int RunList(const CtlContext& context) {
    std::unique_ptr<NimbrelControl> control;
    if (const int opened = OpenDriver(context, &control); opened != kCtlOk) {
        return opened;
    }
    // DeviceCount includes control device 0, so numbers 1 to count-1 are queried. A count of 3
    // queries devices 1 and 2. A count of 0 or 1 prints nothing and succeeds.
    uint16_t count = 0;
    const NTSTATUS counted = control->DeviceCount(&count);
    if (!NT_SUCCESS(counted)) {
        context.Complain("the driver did not say how many devices it has: " +
                         DescribeStatus(counted));
        return kCtlFailed;
    }
    int exitStatus = kCtlOk;
    // Device 0 is the control device and never holds a volume.
    for (uint32_t number = 1; number < count; ++number) {
        OPEN_VOLUME_INFORMATION volume{};
        const auto device = static_cast<uint16_t>(number);
        const NTSTATUS status = control->QueryVolume(device, &volume);
        if (NT_SUCCESS(status)) {
            context.out << FormatVolumeLine(device, volume) << "\n";
        } else if (status != STATUS_NO_MEDIA) {
            context.Complain("cannot query device " + std::to_string(number) + ": " +
                             DescribeStatus(status));
            exitStatus = kCtlFailed;
        }
    }
    return exitStatus;
}
