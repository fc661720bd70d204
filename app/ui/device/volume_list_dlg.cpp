#include "app/ui/device/volume_list_dlg.h"

#include <QHeaderView>
#include <QTableWidget>

#include <array>
#include <iterator>

#include "app/show_message.h"
#include "app/volume/folder_utilities.h"
#include "app/volume/partition_names.h"
#include "app/workflows/device/partition_contents.h"
#include "platform/ui/message_boxes.h"
#include "res/control_ids.h"
#include "res/dialog_templates.h"
#include "res/string_table.h"

namespace {

using control_ids::kPartitionList;

struct Column {
    const char16_t* title;
    int width;  // pixels
    Qt::Alignment alignment;
};
// The letter, NT device path and size first; then the partition as the system names
// it, its disk, its file system's type and label, and whether it carries one of our
// encrypted volumes.
constexpr std::array<Column, 8> kColumns{{
    {u"盘符", 60, Qt::AlignHCenter | Qt::AlignVCenter},
    {u"设备路径", 200, Qt::AlignLeft | Qt::AlignVCenter},
    {u"总大小", 80, Qt::AlignHCenter | Qt::AlignVCenter},
    {u"设备", 90, Qt::AlignLeft | Qt::AlignVCenter},
    {u"磁盘", 150, Qt::AlignLeft | Qt::AlignVCenter},
    {u"文件系统", 70, Qt::AlignHCenter | Qt::AlignVCenter},
    {u"标签", 80, Qt::AlignLeft | Qt::AlignVCenter},
    {u"加密卷", 60, Qt::AlignHCenter | Qt::AlignVCenter},
}};

bool IsListed(const DISK_PARTITION_ENTRY& entry, CVolumeListDlg::Mode mode) {
    return entry.Kind == kPartitionRow && entry.System == 0 && entry.Size != 0 &&
           (mode != CVolumeListDlg::kMountMode || entry.Encrypted != 0);
}

}  // namespace

CVolumeListDlg::CVolumeListDlg(const DiskPartitionList* partitions, Mode mode, QWidget* parent)
    : KitDialog(DialogTemplateOf(kDialogVolumeList), parent), partitions_(partitions), mode_(mode) {
    OnCommand(IDOK, [this] { OnOK(); });
    OnCommand(IDCANCEL, [this] {
        chosenIndex_ = -1;
        EndDialog(IDCANCEL);
    });
}

QTableWidget* CVolumeListDlg::List() const { return Control<QTableWidget>(kPartitionList); }

void CVolumeListDlg::OnInitDialog() {
    // Left only through its buttons or the close box.
    IgnoreEscapeAndEnter();
    QTableWidget* list = List();
    list->setColumnCount(static_cast<int>(kColumns.size()));
    for (int column = 0; column < static_cast<int>(kColumns.size()); ++column) {
        const Column& columnFormat = kColumns[static_cast<size_t>(column)];
        auto* header = new QTableWidgetItem(QString::fromUtf16(columnFormat.title));
        header->setTextAlignment(columnFormat.alignment);
        list->setHorizontalHeaderItem(column, header);
        list->setColumnWidth(column, columnFormat.width);
    }
    connect(list, &QTableWidget::cellDoubleClicked, this, [this] {
        if (!List()->selectionModel()->selectedRows().isEmpty()) {
            DispatchCommand(IDOK);
        }
    });
    FillList();
}

void CVolumeListDlg::FillList() {
    if (partitions_ == nullptr) {
        return;
    }
    QTableWidget* list = List();
    for (size_t index = 0; index < partitions_->size(); ++index) {
        const DISK_PARTITION_ENTRY& entry = (*partitions_)[index];
        if (!IsListed(entry, mode_)) {
            continue;
        }
        const PartitionDetails& details = entry.Details;
        const QString cells[] = {
            entry.DriveLetter != 0 ? QString(QChar(entry.DriveLetter)) + QLatin1Char(':') : QString(),
            QString::fromStdU16String(DevicePathText(entry)),
            FormatSizeText(static_cast<int64_t>(entry.Size)),
            PartitionSystemName(entry),
            DiskDescription(details.diskModel, details.diskBackingFile, details.diskSize),
            QString::fromStdString(details.fileSystem),
            QString::fromUtf8(details.label.c_str()),
            entry.Encrypted != 0 ? QStringLiteral("是") : QStringLiteral("否"),
        };
        static_assert(std::size(cells) == kColumns.size());
        const int row = list->rowCount();
        list->insertRow(row);
        for (int column = 0; column < static_cast<int>(kColumns.size()); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setTextAlignment(kColumns[static_cast<size_t>(column)].alignment);
            item->setToolTip(PartitionDisplayName(entry));  // the whole name, where a column cuts it
            list->setItem(row, column, item);
        }
        list->item(row, 0)->setData(Qt::UserRole, static_cast<int>(index));
    }
    if (list->rowCount() > 0) {
        list->selectRow(0);
        list->setCurrentCell(0, 0);
        list->setFocus();
    }
}

void CVolumeListDlg::OnOK() {
    const QModelIndexList selected = List()->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        ShowMessage(this, kStringSelectVolume);
        return;
    }
    const int index = List()->item(selected.first().row(), 0)->data(Qt::UserRole).toInt();
    if (mode_ == kEncryptMode && !ConfirmDataLoss((*partitions_)[static_cast<size_t>(index)])) {
        return;  // the list stays open
    }
    chosenIndex_ = index;
    EndDialog(IDOK);
}

bool CVolumeListDlg::ConfirmDataLoss(const DISK_PARTITION_ENTRY& entry) {
    // A file system with room on it, or an encrypted record, is something to lose. A
    // partition is not mounted here just because it holds a file system, so one whose
    // start is not blank is asked about too.
    const bool holdsSomething = entry.Free != 0 || entry.Encrypted != 0 ||
                                !PartitionStartIsBlank(DevicePathText(entry), entry.Size);
    if (!holdsSomething) {
        return true;
    }
    // The question names the partition, and Enter alone answers it with Cancel.
    ui::MessageBoxRequest question{this,
                                   LoadResString(kStringDeviceDataLost) + QStringLiteral("\n\n") +
                                       PartitionDisplayName(entry),
                                   LoadResString(kStringCaption), ui::MessageIcon::Information,
                                   ui::MessageButtons::OkCancel, kStringDeviceDataLost};
    question.cancelIsDefault = true;
    return ui::MessageBox(question) == IDOK;
}
