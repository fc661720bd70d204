// Turning an existing folder into an encrypted folder, in place: the folder is renamed
// aside, a container sized from its partition is created, mounted through the driver,
// formatted, filled with the folder's files and finally mounted on the folder's own
// path. The procedure runs once, start to end, reporting to its user as it goes.
//
// After any failure before the files were moved, the folder is back under its own name
// with every file, and no container, device or drive letter is left. Once files were
// moved into the volume, nothing of it is undone (see EncryptFolder); a move that left
// files behind ends with the volume on its drive letter and the folder's path free, for
// a recovery to finish.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <vector>

#include "app/volume/driver_control.h"
#include "app/volume/progress_callbacks.h"
#include "app/workflows/common/strong_volume_password.h"
#include "app/workflows/common/workflow_user.h"
#include "app/workflows/folder/encryption_lock.h"
#include "formats/header_key.h"
#include "crypto/secure_memory.h"
#include "app/volume/volume_key.h"
#include "formats/key_slots.h"
#include "formats/password_key.h"

// Free space the folder's partition needs beyond twice the folder's size.
inline constexpr uint64_t kEncryptionSpareBytes = 50ull * 1024 * 1024;
// Bounds of a container volume, in MiB.
inline constexpr uint64_t kMinContainerMiB = 2048;
inline constexpr uint64_t kMaxContainerMiB = 1024000;

// The container volume's size for a folder on a partition of partitionBytes: as large
// as the partition, within the bounds above.
uint64_t ContainerSizeForPartition(uint64_t partitionBytes);

class CLockFolderCreate : public IFormatExCallBack, public ICopyCallBack {
public:
    // openPath: open the result in the desktop shell when done (the OpenPath setting).
    // iconSource: the program file a shortcut takes its icon from.
    // headerKey: the key of volume information records (a setting).
    CLockFolderCreate(CDriverControl& driver, IWorkflowUser& user, bool openPath, QString iconSource,
                      const HeaderKey& headerKey = DefaultHeaderKey());
    ~CLockFolderCreate() override;  // wipes the key
    CLockFolderCreate(const CLockFolderCreate&) = delete;
    CLockFolderCreate& operator=(const CLockFolderCreate&) = delete;

    // The values the folder wizard collected. Paths are absolute and kept whole; the
    // hint keeps at most 63 characters and only when hintFlag is nonzero.
    void SetParameters(const QString& folderPath, const QString& containerPath, const PASSWORD_KEY& key,
                       int32_t hintFlag, const QString& hint);

    // Makes the volume a strong one (after SetParameters, whose key is then unused): a
    // random master key in a key slot under password (1 to 255 bytes), derived with kdf
    // (all zero: calibrated on this machine when the run makes the slot). False for an
    // empty or over-long password: EncryptFolder then shows 115 or 116 and changes
    // nothing.
    bool SetStrongPassword(std::string_view password, const KdfParameters& kdf);

    // Runs the procedure: IDOK when the folder is encrypted with every file in its
    // volume, IDCANCEL after a failure (its message already shown). A move that left
    // files in the temporary folder is a failure too, ended in the state a recovery
    // finishes (see KeepAfterHalfMove). Before anything changes, the folder is refused as
    // RefuseFolder says (folder_refusals.h: a mount point on or below it, a process
    // using it, ...), and a container path too long for the mount request with 112.
    int EncryptFolder();

    // Progress of the formatter (0-100) and of the move (bytes of the whole folder).
    void OnFormatProgress(int32_t percent) override;
    void OnCopyProgress(const QString& path, uint64_t bytesDone) override;

private:
    // What one run has made so far, for the undo path.
    struct Run {
        QString temporaryPath;
        bool folderRenamed = false;
        bool containerCreated = false;
        uint16_t deviceNumber = 0;
        bool mounted = false;
        uint8_t driveLetter = 0;
        bool moveStarted = false;   // files may lie in the volume from here on
        bool moveFailed = false;    // files stayed in the temporary folder
        std::vector<QString> heldOpen;  // of them, those other programs held open for writing
        bool lateFolder = false;    // a folder made again at the folder's path still stands
        EncryptionLock lock;        // tells a recovery that this run is still going
    };

    void ShowProgress(const QString& text, int percent);
    bool SettlePaths();
    bool CreateContainer(uint64_t containerSize, uint8_t chunkSize);
    bool MountContainer(Run& run, uint64_t containerSize, uint8_t chunkSize);
    void MoveFiles(Run& run, uint64_t folderSize);
    int LinkFolder(Run& run);
    int Fail(Run& run, int stringId);
    int Stop(Run& run);
    void KeepAfterLinkFailure(const Run& run);
    int KeepAfterHalfMove(const Run& run);
    bool TakeInLateFolder(Run& run);

    CDriverControl& driver_;
    IWorkflowUser& user_;
    bool openPath_;
    QString iconSource_;
    HeaderKey headerKey_;

    QString folderPath_;
    QString containerPath_;
    SecurePointer<PASSWORD_KEY> key_ = MakeSecure<PASSWORD_KEY>();  // null when memory is short
    StrongVolumePassword strongPassword_;  // requested: the volume is a strong one
    SecurePointer<VOLUME_KEY> volumeKey_ = MakeSecure<VOLUME_KEY>();  // what the container was made with
    int32_t hintFlag_ = 0;
    QString hint_;
    uint64_t folderSize_ = 0;  // the base of the move's progress
    static constexpr std::chrono::milliseconds kCopyDisplayInterval{50};
    int lastCopyPercent_ = -1;
    std::chrono::steady_clock::time_point lastCopyShown_;
};
