// Putting a folder right after its encryption was cut short: the process killed, the
// power gone. What such a run leaves depends on where it stopped: the folder renamed to
// its temporary name, a container with or without a file system, a volume the driver
// still serves on a drive root nobody looks at, the files split between the temporary
// folder and the volume, copies under a temporary name in the volume.
//
// From what it finds, the recovery either finishes the encryption (when any of the
// user's files already lie in the volume) or puts the folder back as it was (when none
// do). Either way no file is lost: files move only through the folder move, which keeps
// every file whole in one place or the other; a temporary copy is removed only when its
// source still lies in the temporary folder; a container is deleted only when its
// record names this folder and it holds nothing of the user's. Symbolic links are never
// followed, and nothing of another file system is touched.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include "app/volume/driver_control.h"
#include "app/volume/progress_callbacks.h"
#include "app/workflows/common/workflow_user.h"
#include "formats/header_key.h"

enum class RecoveryResult {
    kNothingToRecover,  // no trace of a cut encryption of this folder; nothing changed
    kFinished,          // the folder is encrypted and mounted on its own path
    kRestored,          // the folder is back under its own name, unencrypted
    kNotDone,           // something stands in the way (said why); nothing was lost
    kLoadFirst,         // the container was written to and is not loaded: load it on another
                        // folder (that takes its password), then recover again
};

class CFolderRecovery : public ICopyCallBack {
public:
    // headerKey: the key of volume information records (a setting), to read which
    // folder a container was made for.
    CFolderRecovery(CDriverControl& driver, IWorkflowUser& user, const HeaderKey& headerKey = DefaultHeaderKey());

    // Recovers folderPath (absolute). containerPath names the container when the user
    // knows it; empty to look for it: the volume the driver serves for the folder, else
    // "<folder>.kvx", "<folder>1.kvx", ... (the names the procedure chooses from). Tells
    // the user what it did or why it could not.
    RecoveryResult Recover(const QString& folderPath, const QString& containerPath = {});

    void OnCopyProgress(const QString& path, uint64_t bytesDone) override;

    // Tells the next Recover that the volume mounted on the folder was loaded there for this
    // recovery (the container needed its password): the temporary folder belongs to it.
    void SetLoadedForRecovery(bool loaded) { loadedForRecovery_ = loaded; }

    // The container the last Recover found; empty when none.
    const QString& ContainerPath() const { return containerPath_; }

private:
    struct Findings;

    bool Survey(Findings& found);
    RecoveryResult Finish(Findings& found);
    RecoveryResult Restore(Findings& found);
    bool ReachVolume(Findings& found);
    bool ContainerIsFor(const QString& containerPath) const;
    bool IsShortcutToVolume(const Findings& found) const;
    bool TakeInLateFolder(Findings& found, QStringList* notes);

    CDriverControl& driver_;
    IWorkflowUser& user_;
    HeaderKey headerKey_;
    QString folderPath_;  // its parent's real path and its name
    QString givenPath_;   // as given, made absolute: the procedure may have recorded this one
    uint64_t bytesToMove_ = 0;
    QString containerPath_;
    bool loadedForRecovery_ = false;
};

// The temporary copies a cut move left in destination (names ".tessaline-move-<pid>-<n>"
// of a process other than this one), removed where the same folder below source still
// holds the file it was copied from (same bytes as far as the copy got; for a link the
// same link text). A copy without its source is kept. Never follows a link or leaves
// destination's file system. Returns the number kept.
int RemoveLeftoverCopies(const QString& source, const QString& destination);
