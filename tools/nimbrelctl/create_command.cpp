// nimbrelctl create: a new, empty container whose volume the driver can mount.
#include <sys/stat.h>

#include "crypto/secure_memory.h"
#include "formats/header.h"
#include "tools/common/utf_text.h"
#include "tools/nimbrelctl/container_file.h"
#include "tools/nimbrelctl/container_paths.h"
#include "tools/nimbrelctl/ctl_commands.h"

int RunCreate(const CtlContext& context) {
    const NimbrelCtlOptions& options = context.options;
    std::string container;
    std::string error;
    if (!NewFileAbsolutePath(options.Container, &container, &error)) {
        context.Complain(error);
        return kCtlFailed;
    }
    // The record names the folder the volume is meant to be mounted on.
    std::string folder;
    if (!options.AccessPath.empty()) {
        if (!FolderAbsolutePath(options.AccessPath, &folder, &error)) {
            context.Complain(error);
            return kCtlFailed;
        }
    } else {
        folder = FolderOfContainer(container);
        if (folder.empty()) {
            context.Complain(container +
                             ": the name does not end in \".kvx\"; give the folder the volume "
                             "is meant for with --access-path DIR");
            return kCtlUsage;
        }
    }
    std::u16string folderText;
    std::u16string backingText;  // checked now: a container that no request can name is useless
    std::u16string hintText;
    if (!PathFieldText(folder, u"", &folderText, &error) ||
        !PathFieldText(container, kDosDevicesPrefix, &backingText, &error)) {
        context.Complain(error);
        return kCtlFailed;
    }
    if (!Utf16FromUtf8(options.Hint, &hintText)) {
        context.Complain("the hint is not valid UTF-8");
        return kCtlUsage;
    }
    // Refused before the password is asked; the exclusive create below still decides.
    struct stat existing {};
    if (lstat(container.c_str(), &existing) == 0) {
        context.Complain(container + ": already exists; nothing was written");
        return kCtlFailed;
    }
    const uint8_t chunkSize = ChooseChunkSize(options.VolumeSize);

    const SecurePointer<PASSWORD_KEY> key = MakeSecure<PASSWORD_KEY>();
    if (!key) {
        context.Complain("out of memory");
        return kCtlFailed;
    }
    if (!ReadPasswordKey(context, !options.PasswordFromStdin, key.get())) {
        return kCtlFailed;
    }
    const std::vector<uint8_t> header =
        BuildContainerHeader(*key, options.VolumeSize, chunkSize, folderText.c_str(),
                             hintText.empty() ? 0 : 1, hintText.c_str());
    if (header.empty()) {
        context.Complain("cannot build the header: the system's random source failed");
        return kCtlFailed;
    }
    switch (WriteNewContainer(container, header, &error)) {
        case NewContainerResult::Written:
            break;
        case NewContainerResult::AlreadyExists:
            context.Complain(error + "; nothing was written");
            return kCtlFailed;
        case NewContainerResult::Failed:
            context.Complain(error);
            return kCtlFailed;
    }
    context.out << "created " << container << ": volume size " << options.VolumeSize
                << " bytes, chunk size " << unsigned{chunkSize} << " MiB, folder " << folder
                << "\n";
    return kCtlOk;
}
