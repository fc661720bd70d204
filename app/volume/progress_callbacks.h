// The two progress interfaces the encryption progress dialogs implement: one for
// formatting a volume and one for moving a folder's files onto it. The operations
// that report to them never own them.
#pragma once

#include <QString>

#include <cstdint>

class IFormatExCallBack {
public:
    virtual ~IFormatExCallBack() = default;
    // percent: 0 to 100.
    virtual void OnFormatProgress(int32_t percent) = 0;
};

class ICopyCallBack {
public:
    virtual ~ICopyCallBack() = default;
    // path: the entry being moved (a full path), or, while a file is copied between
    // file systems, the file's name alone. bytesDone: bytes of the move so far.
    virtual void OnCopyProgress(const QString& path, uint64_t bytesDone) = 0;
};

// Shared by one folder move and all its recursive steps.
struct MOVE_PROGRESS_CONTEXT {
    ICopyCallBack* callback = nullptr;  // not owned; may be null
    uint64_t bytesDone = 0;             // bytes of all files completed so far
    QString currentName;                // name (without folder) of the file being moved
};
