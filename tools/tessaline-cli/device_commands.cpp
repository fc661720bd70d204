// devices, encrypt-device and mount-device: the device dialogs of the program on the
// command line. A DEVICE is named by its block device ("/dev/sdb2", or a link to it) or
// by its NT device path ("\Device\Harddisk1\Partition2"), as the list shows both.
#include <QString>
#include <iostream>

#include "app/volume/folder_utilities.h"
#include "app/volume/partition_names.h"
#include "app/workflows/device/free_letters.h"
#include "app/workflows/device/lock_volume_create.h"
#include "app/workflows/device/lock_volume_open.h"
#include "app/workflows/device/partition_refusals.h"
#include "crypto/secure_memory.h"
#include "platform/system/device_handle.h"
#include "platform/system/disks.h"
#include "platform/system/drive_roots.h"
#include "res/string_table.h"
#include "tools/tessaline-cli/cli_commands.h"
#include "tools/tessaline-cli/new_password.h"

namespace {

std::string Local(const QString& text) { return text.toLocal8Bit().toStdString(); }

bool EqualIgnoringCase(const std::u16string& a, const std::u16string& b) {
    return QString::fromStdU16String(a).compare(QString::fromStdU16String(b), Qt::CaseInsensitive) == 0;
}

// The row of the disk list that DEVICE names: a partition, or a whole disk (which only
// the encryption procedure's refusal should answer). False after saying why.
bool FindDevice(CDriverControl& driver, const std::string& named, DISK_PARTITION_ENTRY* row) {
    std::u16string ntPath;
    if (!named.empty() && named[0] == '\\') {
        ntPath = QString::fromLocal8Bit(named.c_str()).toStdU16String();
    } else if (!DiskNtPathOfBlockDevice(named, &ntPath)) {
        std::cerr << "tessaline-cli: " << named << " is no disk or partition of this machine\n";
        return false;
    }
    DiskPartitionList list;
    if (!driver.EnumerateDisks(&list)) {
        std::cerr << "tessaline-cli: " << Local(LoadResString(kStringNoPartitionList)) << '\n';
        return false;
    }
    for (const DISK_PARTITION_ENTRY& entry : list) {
        if (EqualIgnoringCase(DevicePathText(entry), ntPath)) {
            *row = entry;
            return true;
        }
    }
    std::cerr << "tessaline-cli: " << named << " is not in the list of disks and partitions\n";
    return false;
}

// The letter for the volume: --letter when it is free, else the first free one. 0 after
// showing 124 when there is none: nothing may be written to a device that then could not
// be reached.
uint8_t ChooseAccessLetter(CDriverControl& driver, const CliOptions& options, TerminalUser& user) {
    const QStringList free = FillFreeLetters(driver);
    uint8_t letter = free.isEmpty() ? 0 : GetAccessLetter(free.front());
    if (options.letter) {
        letter = GetAccessLetter(QString::fromLocal8Bit(options.letter->c_str()));
        if (!free.contains(QString(QChar(letter)) + QLatin1Char(':'))) letter = 0;
    }
    if (letter == 0) user.ShowMessage(kStringNoDriveLetter);
    return letter;
}

// The data-loss question (136) naming the partition, asked on the terminal unless --yes
// answered it.
bool ConfirmDataLoss(const CliOptions& options, const DISK_PARTITION_ENTRY& row) {
    if (options.yes) return true;
    const std::string question = Local(LoadResString(kStringDeviceDataLost)) + "\n" + Local(PartitionDisplayName(row));
    if (!IsInteractive()) {
        std::cerr << "tessaline-cli: " << question << "\ntessaline-cli: no terminal to confirm on; give --yes\n";
        return false;
    }
    std::cerr << question << " [y/N] ";
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

// The drive root of the mounted volume, printed for scripts.
void PrintDriveRoot(TerminalUser& user, uint8_t letter) {
    user.EndProgressLine();
    std::string path;
    if (DriveRootPath(NamespaceRoot(), static_cast<char>(letter), true, &path)) {
        std::cout << path << '\n';
    } else {
        std::cout << static_cast<char>(letter) << ":\n";
    }
}

}  // namespace

int RunDevices(const CliOptions&) {
    TerminalUser user(false);
    CDriverControl driver;
    if (!OpenDriver(&driver, user)) return kExitFailed;
    DiskPartitionList list;
    if (!driver.EnumerateDisks(&list)) {
        user.ShowMessage(kStringNoPartitionList);
        return kExitFailed;
    }
    // The rows the device dialogs offer: partitions the system does not stand on.
    std::cout << "盘符\t设备路径\t总大小\t已加密\t块设备\t磁盘\t文件系统\t标签\n";
    for (const DISK_PARTITION_ENTRY& row : list) {
        if (row.Kind != kPartitionRow || row.System != 0 || row.Size == 0) continue;
        const PartitionDetails& details = row.Details;
        const QString letter = row.DriveLetter != 0 ? QString(QChar(row.DriveLetter)) + QLatin1Char(':') : QString();
        std::cout << Local(letter) << '\t' << Local(QString::fromStdU16String(DevicePathText(row))) << '\t'
                  << Local(FormatSizeText(static_cast<int64_t>(row.Size)).trimmed()) << '\t'
                  << (row.Encrypted != 0 ? "是" : "否") << '\t' << details.blockDevice << '\t'
                  << Local(DiskDescription(details.diskModel, details.diskBackingFile, details.diskSize)) << '\t'
                  << details.fileSystem << '\t' << details.label << '\n';
    }
    return kExitOk;
}

// What encrypt-device and mount-device start from: the header key and password code
// page, the driver and the row of the partition DEVICE names.
struct DeviceCommand {
    explicit DeviceCommand(const CliOptions& options) : user(IsInteractive()) {
        ready = LoadPasswordSettings(options, &headerKey, &codePage) && OpenDriver(&driver, user) &&
                FindDevice(driver, options.operands[0], &row);
        devicePath = QString::fromStdU16String(DevicePathText(row));
    }
    HeaderKey headerKey{};
    PasswordCodePage codePage;
    TerminalUser user;
    CDriverControl driver;
    DISK_PARTITION_ENTRY row{};
    QString devicePath;
    bool ready = false;
};

int RunEncryptDevice(const CliOptions& options) {
    DeviceCommand command(options);
    if (!command.ready) return kExitFailed;
    auto& [headerKey, codePage, user, driver, row, devicePath, ready] = command;
    // Told before anything is asked; the procedure checks again before it writes.
    if (const QString refusal = RefusalToEncrypt(driver, devicePath, PartitionDisplayName(row));
        !refusal.isEmpty()) {
        user.ShowText(refusal);
        return kExitFailed;
    }
    const uint8_t access = ChooseAccessLetter(driver, options, user);
    if (access == 0 || !ConfirmDataLoss(options, row)) return kExitFailed;

    const SecurePointer<PASSWORD_KEY> key = MakeSecure<PASSWORD_KEY>();
    if (!key) return kExitFailed;
    int32_t hintFlag = 0;
    QString hint;
    const bool strong = WantsStrongVolume(options);
    SecureBuffer strongPassword;
    size_t strongLength = 0;
    const bool read = strong ? ReadNewStrongPassword(options, codePage, user, &strongPassword, &strongLength,
                                                     &hintFlag, &hint)
                             : ReadNewPassword(options, codePage, user, key.get(), &hintFlag, &hint);
    if (!read) return kExitFailed;

    // The command line never opens file-manager windows.
    CLockVolumeCreate procedure(driver, user, false, headerKey);
    procedure.SetParameters(row.DriveLetter, access, row.Size, devicePath, *key, hintFlag, hint);
    procedure.SetChosenPartition(row.Details.identity, PartitionDisplayName(row));
    if (strong) {
        procedure.SetStrongPassword(
            std::string_view(reinterpret_cast<const char*>(strongPassword.data()), strongLength),
            NewSlotParameters(options));
    }
    if (procedure.EncryptDevice() != IDOK) return kExitFailed;
    PrintDriveRoot(user, access);
    return kExitOk;
}

int RunMountDevice(const CliOptions& options) {
    DeviceCommand command(options);
    if (!command.ready) return kExitFailed;
    auto& [headerKey, codePage, user, driver, row, devicePath, ready] = command;

    CLockVolumeOpen procedure(driver, user, false, headerKey, codePage);
    procedure.SetPartition(row.DriveLetter, devicePath, row.Size);
    procedure.SetChosenPartition(row.Details.identity, PartitionDisplayName(row));
    if (!procedure.LoadRecord()) return kExitFailed;
    const QString hint = procedure.Hint();
    if (!hint.isEmpty()) {
        std::cerr << "密码提示:" << Local(hint) << '\n';
    }
    const uint8_t access = ChooseAccessLetter(driver, options, user);
    if (access == 0) return kExitFailed;

    SecretLine password(procedure.IsStrong() ? kStrongPasswordReadLimit : kPasswordReadLimit);
    if (!ReadPassword(options, QStringLiteral("密码"), &password)) return kExitFailed;
    QString passwordText = QString::fromLocal8Bit(password.View().data(), static_cast<qsizetype>(password.View().size()));
    const bool mounted = procedure.Accept(access, passwordText);
    passwordText.fill(QChar(0));
    if (!mounted) return kExitFailed;
    PrintDriveRoot(user, access);
    return kExitOk;
}
