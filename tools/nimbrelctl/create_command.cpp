// nimbrelctl create: a new, empty container whose volume the driver can mount.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "crypto/secure_memory.h"
#include "crypto/secure_zero.h"
#include "formats/header.h"
#include "formats/strong_header.h"
#include "tools/common/utf_text.h"
#include "tools/nimbrelctl/container_file.h"
#include "tools/nimbrelctl/container_paths.h"
#include "tools/nimbrelctl/ctl_commands.h"

namespace {

// Argon2id parameters of a new strong container's slot: --kdf-memory (and --kdf-passes)
// when given, else calibrated to about a second on this machine.
KdfParameters StrongSlotParameters(const NimbrelCtlOptions& options) {
    // Zero means --kdf-memory was not given, so calibration chooses both the memory and the
    // passes.
    if (options.KdfMemoryMiB == 0) return CalibrateKdf();
    // Memory is fixed and only the passes are calibrated against one second; for example,
    // --kdf-memory 256 asks for 262144 KiB.
    if (options.KdfPasses == 0) return CalibrateKdf(std::chrono::milliseconds(1000), options.KdfMemoryMiB * 1024);
    KdfParameters parameters;
    parameters.MemoryKiB = options.KdfMemoryMiB * 1024;
    parameters.Passes = options.KdfPasses;
    // Lanes follow the core count but stay within 1 to 4: a reported count of 0 becomes 1, and 16
    // cores give 4.
    parameters.Lanes = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    return parameters;
}

}  // namespace

int RunCreate(const CtlContext& context) {
    const NimbrelCtlOptions& options = context.options;
    std::string container;
    std::string error;
    // The container must not exist yet; its absolute path is what the record and the backing path
    // are built from.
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
        // Without --access-path the folder is the container path minus ".kvx", so /srv/a.kvx gives
        // /srv/a; any other name gives an empty folder, which is a usage error.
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
    // Both paths are turned into the UTF-16 text that a request carries, the backing path with
    // kDosDevicesPrefix in front as mount builds it, so a path that a request cannot hold fails
    // here instead of at mount.
    if (!PathFieldText(folder, u"", &folderText, &error) ||
        !PathFieldText(container, kDosDevicesPrefix, &backingText, &error)) {
        context.Complain(error);
        return kCtlFailed;
    }
    // This conversion produces the hint text that is stored in the record.
    if (!Utf16FromUtf8(options.Hint, &hintText)) {
        context.Complain("the hint is not valid UTF-8");
        return kCtlUsage;
    }
    // Refused before the password is asked; the exclusive create below still decides.
    struct stat existing {};
    // lstat does not follow links, so any existing name, even a dangling symlink, is refused
    // before the slow password and key derivation steps.
    if (lstat(container.c_str(), &existing) == 0) {
        context.Complain(container + ": already exists; nothing was written");
        return kCtlFailed;
    }
    // The argument parser already refuses any size for which ChooseChunkSize gives 0.
    const uint8_t chunkSize = ChooseChunkSize(options.VolumeSize);

    // Mount shows the hint only when this flag is set and the text is non-empty.
    const uint8_t hintFlag = hintText.empty() ? 0 : 1;
    std::vector<uint8_t> header;
    if (options.Strong) {
        // typed owns the password bytes and password only views them, so typed must live until the
        // header is built.
        SecretLine typed(kStrongPasswordReadLimit);
        std::string_view password;
        // The master key is allocated before the password is read, so running out of memory is
        // reported without asking for the password.
        const SecurePointer<MASTER_KEY> master = MakeSecure<MASTER_KEY>();
        if (!master) {
            context.Complain("out of memory");
            return kCtlFailed;
        }
        // Confirmation is asked only when reading from a terminal; with --password-stdin a single
        // line is read.
        if (!ReadStrongPassword(context, !options.PasswordFromStdin, &typed, &password)) {
            return kCtlFailed;
        }
        const KdfParameters parameters = StrongSlotParameters(options);
        // The chosen parameters go to err, so out keeps only the single "created" line.
        context.err << "Argon2id: " << parameters.MemoryKiB / 1024 << " MiB, " << parameters.Passes << " passes, "
                    << parameters.Lanes << " lanes\n";
        header = BuildStrongContainerHeader(password, parameters, options.VolumeSize, chunkSize, folderText.c_str(),
                                            hintFlag, hintText.c_str(), DefaultHeaderKey(), master.get());
    } else {
        const SecurePointer<PASSWORD_KEY> key = MakeSecure<PASSWORD_KEY>();
        if (!key) {
            context.Complain("out of memory");
            return kCtlFailed;
        }
        if (!ReadPasswordKey(context, !options.PasswordFromStdin, key.get())) {
            return kCtlFailed;
        }
        header = BuildContainerHeader(*key, options.VolumeSize, chunkSize, folderText.c_str(), hintFlag,
                                      hintText.c_str());
    }
    // Both builders signal failure with an empty header.
    if (header.empty()) {
        context.Complain("cannot build the header: the system's random source or the key derivation failed");
        return kCtlFailed;
    }
    // The exclusive create decides in the end: a file that appeared after the lstat check comes
    // back as AlreadyExists, and nothing is overwritten.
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
    // unsigned{} makes the uint8_t print as a number; streamed bare, it would print as a
    // character.
    context.out << "created " << (options.Strong ? "strong " : "") << container << ": volume size " << options.VolumeSize
                << " bytes, chunk size " << unsigned{chunkSize} << " MiB, folder " << folder
                << "\n";
    return kCtlOk;
}
