// Dialog 149, the partition chooser of the device workflows. In encrypt mode it lists
// every partition the running system does not stand on and asks before one that holds
// something is chosen; in mount mode it lists the partitions that carry an encrypted
// record. Each row keeps the index of its entry in the caller's list.
#pragma once

#include "app/volume/disk_partition_entry.h"
#include "platform/ui/kit_dialog.h"

class QTableWidget;

class CVolumeListDlg : public ui::KitDialog {
public:
    enum Mode { kEncryptMode = 0, kMountMode = 1 };

    // partitions may be null: the list stays empty. It must outlive the dialog.
    CVolumeListDlg(const DiskPartitionList* partitions, Mode mode, QWidget* parent = nullptr);

    // The index in the caller's list of the entry chosen, or -1 (cancelled).
    int ChosenIndex() const { return chosenIndex_; }

protected:
    void OnInitDialog() override;

private:
    QTableWidget* List() const;
    void FillList();
    void OnOK();
    // Encrypt mode: whether the user may lose what this entry holds.
    bool ConfirmDataLoss(const DISK_PARTITION_ENTRY& entry);

    const DiskPartitionList* partitions_;
    const Mode mode_;
    int chosenIndex_ = -1;
};
