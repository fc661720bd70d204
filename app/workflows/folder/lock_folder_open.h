// Mounting an encrypted folder again: the container file's volume information record
// is read and verified, its hint shown, an access path proposed (normally the folder
// the container was made from), the password checked against the record's digest and
// the volume mounted on the access path; on a folder where no mount point can be made,
// it keeps a drive letter and the folder becomes a "<folder>.lnk" shortcut to it.
//
// The front end (the mount dialog, the command line) reads the container once, shows
// the hint and the proposal, then calls Accept with what the user typed as often as
// the user tries. Every message goes through IWorkflowUser.
#pragma once

#include <QString>

#include <array>
#include <cstdint>

#include "app/volume/driver_control.h"
#include "app/volume/mounted_volume.h"
#include "app/workflows/common/workflow_user.h"
#include "app/volume/volume_key.h"
#include "formats/header_key.h"
#include "formats/key_slots.h"
#include "formats/password_code_page.h"
#include "formats/password_key.h"
#include "formats/volume_info_record.h"
#include "res/string_table.h"

class CLockFolderOpen {
public:
    // mountedVolumes: the program's mounted-volume list, which an access path must lie
    // outside of; it is read on every Accept and must outlive this object.
    // openPath: open the mounted folder in the desktop shell (the OpenPath setting).
    // iconSource: the program file a shortcut takes its icon from.
    // headerKey: the key of volume information records (a setting).
    // codePage: what a typed password is converted to (the PasswordCodePage setting).
    CLockFolderOpen(CDriverControl& driver, IWorkflowUser& user, const MountedVolumeList& mountedVolumes,
                    bool openPath, QString iconSource, const HeaderKey& headerKey = DefaultHeaderKey(),
                    PasswordCodePage codePage = PasswordCodePage());
    CLockFolderOpen(CDriverControl&, IWorkflowUser&, MountedVolumeList&&, bool, QString,
                    const HeaderKey& = DefaultHeaderKey(),
                    PasswordCodePage = PasswordCodePage()) = delete;  // the list must outlive us
    ~CLockFolderOpen();  // wipes the record, which holds the password digest
    CLockFolderOpen(const CLockFolderOpen&) = delete;
    CLockFolderOpen& operator=(const CLockFolderOpen&) = delete;

    // Reads the container's record: opened for reading and writing, else for reading
    // only (then the volume is mounted read-only); at least 1 MiB long; its first MiB
    // read and its record valid. Returns 0, or shows and returns 130 (cannot be
    // opened), 131 (not a container) or 107 (the driver already serves a volume from
    // this very file); after any of them the front end gives up.
    int ReadContainer(const QString& containerPath);

    // The container as read, made absolute.
    const QString& ContainerPath() const { return containerPath_; }
    bool IsReadOnly() const { return readOnly_; }
    // The hint to show: empty when the record's hint flag is unset or its hint empty.
    QString Hint() const;
    // The folder the container was made from, as its record holds it.
    QString RecordFolder() const;

    // The access path to propose, first match wins. The record's folder is considered
    // only when it is an absolute, normalised path outside the system's folders.
    //  a. the record's folder exists: a leftover mount of one of our volumes that is
    //     gone is taken off, and it is proposed when it is then an empty folder that is
    //     no mount point (another file system mounted there stays as it is);
    //  b. the record's folder is missing and could be created (it is made and removed
    //     again at once): proposed;
    //  c. the container path without its extension (a '.' after the last '/'); when it
    //     exists, a leftover mount is taken off as in a; proposed when it is free or an
    //     empty folder, else the first free "<path>_1", "<path>_2", ...
    // Nothing is proposed inside a folder with the encryption procedure's temporary
    // name ("<folder>_tmp", more '_'), nor such a folder itself, the record's folder
    // excepted: the recovery of a cut encryption takes what lies there for the folder's
    // own files. Then the proposal is empty and the user chooses.
    QString ProposeAccessPath();

    // The user accepts: the access path and the password as typed. In this order:
    //  108 access path of 3 characters or less; 132 it exists and is not an empty
    //  folder; 133 it does not exist and cannot be created; 109 a volume root or mount
    //  point; 106 inside the system's folders; 107 on a mounted encrypted volume;
    //  115/116 password empty or too long; 134 wrong password (a strong volume: no key
    //  slot opens with it); then MountFolder. Each refusal is shown; true when a volume
    //  was mounted. A folder made here for the access path goes again when a later check
    //  or the mount fails.
    bool Accept(const QString& accessPathText, const QString& passwordText);

    // Mounts the container's volume with key on accessPath (an existing empty folder):
    // a device from the driver (read-only when the container is), the mount request, a
    // temporary drive letter from T on, then a mount point on the folder and the letter
    // removed. When no mount point can be made, the folder is replaced by the shortcut
    // "<accessPath>.lnk" to the drive root and the letter stays. Failures show 123 (no
    // device), 127 (the driver refused, or a path does not fit the request), 124 (no
    // letter) or 126 (neither mount point nor shortcut) and leave nothing mounted and no
    // letter of this run. True when mounted.
    bool MountFolder(const QString& accessPath, const PASSWORD_KEY& key);
    // The same with a key of either kind (a strong volume's master key).
    bool MountFolder(const QString& accessPath, const VOLUME_KEY& key);

    // True when the container read is a strong volume: its password opens a key slot.
    bool IsStrong() const { return strong_; }

private:
    QString ProposeOnPlace(const QString& folder);
    bool TakeOffStaleMount(const QString& place);

    CDriverControl& driver_;
    IWorkflowUser& user_;
    const MountedVolumeList& mountedVolumes_;
    bool openPath_;
    QString iconSource_;
    HeaderKey headerKey_;
    PasswordCodePage codePage_;

    QString containerPath_;
    VOLUME_INFO_BODY record_{};
    bool strong_ = false;
    std::array<KEY_SLOT, kKeySlotCount> slots_{};  // a strong volume's key slots
    bool recordRead_ = false;
    bool readOnly_ = false;
};
