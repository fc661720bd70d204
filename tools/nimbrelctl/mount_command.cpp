// nimbrelctl mount: the password is checked against the container's record before
// the driver is asked for anything, then a device is allocated and mounted.
#include <chrono>

#include "formats/mount_checks.h"
#include "formats/text_field.h"
#include "tools/common/utf_text.h"
#include "crypto/secure_memory.h"
#include "tools/common/wipe_on_exit.h"
#include "tools/nimbrelctl/container_file.h"
#include "tools/nimbrelctl/container_paths.h"
#include "tools/nimbrelctl/ctl_commands.h"
#include "tools/nimbrelctl/loop_link.h"
#include "tools/nimbrelctl/mount_request_builder.h"

namespace {

// The host attaches the loop device right after the mount; this is ample.
constexpr std::chrono::milliseconds kLoopDeviceWait{5000};

}  // namespace

int RunMount(const CtlContext& context) {
    const NimbrelCtlOptions& options = context.options;
    std::string container;
    std::string error;
    std::u16string backingText;
    // The container must already exist, and its backing path is built now, so a path that a
    // request cannot carry fails before the password is asked.
    if (!ExistingAbsolutePath(options.Container, &container, &error) ||
        !PathFieldText(container, kDosDevicesPrefix, &backingText, &error)) {
        context.Complain(error);
        return kCtlFailed;
    }
    std::u16string accessText;
    // Without --access-path, accessText stays empty and the request's access path field is left as
    // zeros.
    if (!options.AccessPath.empty()) {
        std::string access;
        if (!FolderAbsolutePath(options.AccessPath, &access, &error) ||
            !PathFieldText(access, u"", &accessText, &error)) {
            context.Complain(error);
            return kCtlFailed;
        }
    }
    VOLUME_INFO_BODY record{};
    // WipeOnExit is bound to the record for the whole function, whichever return is taken.
    const WipeOnExit wipeRecord(record);
    ContainerKeys keys;
    if (ReadContainerRecord(container, &record, &keys, &error) != ContainerRecordResult::Valid) {
        context.Complain(error);
        return kCtlFailed;
    }
    std::unique_ptr<NimbrelControl> control;
    // The driver is opened before the password is asked, so a stopped driver is reported without a
    // useless prompt.
    if (const int opened = OpenDriver(context, &control); opened != kCtlOk) {
        return opened;
    }

    const std::u16string hint = LoadTextField(record.Hint);
    // Shown only when the record's flag is set and the text is non-empty, then flushed so it is
    // out before the password prompt.
    if (record.HintFlag != 0 && !hint.empty()) {
        context.err << "Hint: " << TerminalUtf8(hint) << "\n";
        context.err.flush();
    }
    // A strong container's request carries the whole master key after the plain request.
    const SecurePointer<PASSWORD_KEY> key = MakeSecure<PASSWORD_KEY>();
    const SecurePointer<STRONG_MOUNT_REQUEST> request = MakeSecure<STRONG_MOUNT_REQUEST>();
    const SecurePointer<MASTER_KEY> master = MakeSecure<MASTER_KEY>();
    // All three buffers are allocated for either kind of container; only the ones that kind uses
    // get filled.
    if (!key || !request || !master) {
        context.Complain("out of memory");
        return kCtlFailed;
    }
    if (keys.strong) {
        SecretLine typed(kStrongPasswordReadLimit);
        std::string_view password;
        if (!ReadStrongPassword(context, false, &typed, &password)) {
            return kCtlFailed;
        }
        // A negative result means no key slot opened with this password; on success, master holds
        // the whole master key.
        if (UnlockKeySlots(password, keys.keySlots, master.get()) < 0) {
            context.Complain("wrong password for " + container + " (no key slot opens with it)");
            return kCtlFailed;
        }
    } else {
        if (!ReadPasswordKey(context, false, key.get())) {
            return kCtlFailed;
        }
        // The compatible password is checked against the record here, so a wrong one is refused
        // before any device is allocated.
        if (!CheckPassword(record, *key)) {
            context.Complain("wrong password for " + container);
            return kCtlFailed;
        }
    }

    uint16_t device = 0;
    // A device is allocated only once the password is known to be right.
    NTSTATUS status = control->AllocateDevice(options.ReadOnly, &device);
    if (!NT_SUCCESS(status)) {
        context.Complain("the driver gave no device to mount on: " + DescribeStatus(status));
        return kCtlFailed;
    }
    if (keys.strong) {
        // The strong request carries the full master key; the plain request is built in the
        // Request part of the same buffer, and only that part is sent.
        BuildStrongContainerMountRequest(device, record, *master, backingText, accessText, request.get());
        status = control->MountStrong(*request);
    } else {
        BuildContainerMountRequest(device, record, *key, backingText, accessText, &request->Request);
        status = control->Mount(request->Request);
    }
    if (!NT_SUCCESS(status)) {
        const char* reason = MountRefusalReason(status);
        context.Complain("the driver refused to mount " + container + " on device " + std::to_string(device) +
                         ": " + (reason != nullptr ? std::string(reason) + " (" + DescribeStatus(status) + ")"
                                                   : DescribeStatus(status)));
        return kCtlFailed;
    }
    // A missing loop link does not fail the mount: the line shows "-" and the exit status is still
    // kCtlOk.
    const std::string loop = WaitForLoopDevice(context.root, device, kLoopDeviceWait);
    context.out << "device " << device << " loop " << (loop.empty() ? "-" : loop) << "\n";
    return kCtlOk;
}
