// The partition chooser (dialog 149) over lists made up here: which rows each mode
// shows and how, what OK, a double click, Cancel and the keys do, and the data-loss
// question of encrypt mode. The partitions named here do not exist, so a partition
// that neither has a file system with room nor a record still counts as holding
// something (its start cannot be read); a real blank one is in device_dialogs_test.cpp.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "app/ui/device/volume_list_dlg.h"
#include "app/volume/folder_utilities.h"
#include "app/volume/partition_names.h"
#include "platform/ui/message_boxes.h"
#include "res/string_table.h"

namespace {

// The control id through which `List` reaches the dialog's partition table; every helper below
// goes through it, so changing the id breaks them all.
constexpr int kList = 1037;
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// Builds one row of a `DiskPartitionList` from value-initialised storage, so every field not set
// here, including `Details` and the rest of `DevicePath` after the copied characters, stays zero
// or empty; the path must fit in `DevicePath`, since `std::copy` writes all of it.
DISK_PARTITION_ENTRY Entry(uint8_t kind, const std::u16string& path, uint64_t size, uint8_t letter = 0,
                           uint8_t system = 0, uint8_t encrypted = 0, uint64_t free = 0) {
    DISK_PARTITION_ENTRY entry{};
    entry.Kind = kind;
    entry.System = system;
    entry.Encrypted = encrypted;
    entry.DriveLetter = letter;
    std::copy(path.begin(), path.end(), entry.DevicePath);
    entry.Size = size;
    entry.Free = free;
    return entry;
}

// A machine's list: two disks, each followed by its partitions.
const DiskPartitionList kMachine = {
    Entry(kDiskRow, u"\\Device\\Harddisk0\\Partition0", 100 * kGiB),
    Entry(kPartitionRow, u"\\Device\\Harddisk0\\Partition1", 50 * kGiB, 'C', 1),              // the system's
    Entry(kPartitionRow, u"\\Device\\Harddisk0\\Partition2", 30 * kGiB, 'D', 0, 0, 2 * kGiB),  // data, mounted
    Entry(kPartitionRow, u"\\Device\\Harddisk0\\Partition3", 0),                               // no size
    Entry(kDiskRow, u"\\Device\\Harddisk1\\Partition0", 16 * kGiB),
    Entry(kPartitionRow, u"\\Device\\Harddisk1\\Partition1", 512ull * 1024 * 1024, 0, 0, 1),   // encrypted
    Entry(kPartitionRow, u"\\Device\\Harddisk1\\Partition2", 15 * kGiB, 'E', 0, 1),            // encrypted, a letter
};

// A zero-delay single shot is queued on the event loop, so the action runs only once `DoModal` has
// started its own loop with the dialog shown; it must be scheduled before `DoModal` is called, and
// it must end the dialog or `DoModal` never returns.
void WhileModal(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

QTableWidget* List(CVolumeListDlg& dialog) { return dialog.Control<QTableWidget>(kList); }

// Clicks through QTest rather than calling a slot, so the dialog's own button handling runs,
// including any message box it raises.
void Click(CVolumeListDlg& dialog, int id) {
    QTest::mouseClick(dialog.Control<QAbstractButton>(id), Qt::LeftButton);
}

// Sets both the selection and the current cell, so both point at the same row whichever one the
// dialog reads on OK.
void SelectRow(CVolumeListDlg& dialog, int row) {
    List(dialog)->selectRow(row);
    List(dialog)->setCurrentCell(row, 0);
}

// Collects the letter, path and size columns of every row; each shown row must fill those three
// cells, since a missing item would be a null pointer here.
std::vector<std::vector<QString>> Rows(CVolumeListDlg& dialog) {
    std::vector<std::vector<QString>> rows;
    QTableWidget* list = List(dialog);
    for (int row = 0; row < list->rowCount(); ++row) {
        rows.push_back({list->item(row, 0)->text(), list->item(row, 1)->text(), list->item(row, 2)->text()});
    }
    return rows;
}

TEST(VolumeListDialog, EachModeListsItsPartitionsWithLetterPathAndSize) {
    struct Case {
        CVolumeListDlg::Mode mode;
        std::vector<std::vector<QString>> rows;
        std::vector<int> indexes;
    };
    // For `kMachine`, encrypt mode keeps indexes 2, 5 and 6: the disk rows (0 and 4), the system's
    // C: (1) and the sizeless partition (3) are left out; mount mode keeps only the encrypted 5
    // and 6. Each row's `Qt::UserRole` data in column 0 is that index into the list passed in, not
    // the row number.
    const Case cases[] = {
        {CVolumeListDlg::kEncryptMode,
         {{"D:", "\\Device\\Harddisk0\\Partition2", FormatSizeText(30 * kGiB)},
          {"", "\\Device\\Harddisk1\\Partition1", FormatSizeText(512ll * 1024 * 1024)},
          {"E:", "\\Device\\Harddisk1\\Partition2", FormatSizeText(15 * kGiB)}},
         {2, 5, 6}},
        {CVolumeListDlg::kMountMode,
         {{"", "\\Device\\Harddisk1\\Partition1", FormatSizeText(512ll * 1024 * 1024)},
          {"E:", "\\Device\\Harddisk1\\Partition2", FormatSizeText(15 * kGiB)}},
         {5, 6}},
    };
    for (const Case& c : cases) {
        // The same checks run once per mode, so each failure is tagged with the mode it came from.
        SCOPED_TRACE(c.mode);
        CVolumeListDlg dialog(&kMachine, c.mode);
        // `InitDialog` fills the table without showing the dialog, so its contents can be checked
        // without a modal loop.
        dialog.InitDialog();
        QTableWidget* list = List(dialog);
        ASSERT_EQ(list->columnCount(), 8);
        const char* titles[] = {"盘符", "设备路径", "总大小", "设备", "磁盘", "文件系统", "标签", "加密卷"};
        const int widths[] = {60, 200, 80, 90, 150, 70, 80, 60};
        for (int column = 0; column < 8; ++column) {
            EXPECT_EQ(list->horizontalHeaderItem(column)->text(), QString::fromUtf8(titles[column]));
            EXPECT_EQ(list->columnWidth(column), widths[column]);
        }
        // Only the horizontal alignment bits are compared, so vertical flags may differ: the
        // letter is centred and the path left-aligned.
        EXPECT_EQ(list->item(0, 0)->textAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        EXPECT_EQ(list->item(0, 1)->textAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
        EXPECT_EQ(Rows(dialog), c.rows);
        for (int row = 0; row < list->rowCount(); ++row) {
            // Each row must map back to the expected `kMachine` index, e.g. row 1 in mount mode to
            // 6.
            EXPECT_EQ(list->item(row, 0)->data(Qt::UserRole).toInt(), c.indexes[static_cast<size_t>(row)]);
        }
        // After setup exactly one row is selected, and the next check pins it to the first.
        EXPECT_EQ(list->selectionModel()->selectedRows().size(), 1);
        EXPECT_EQ(list->currentRow(), 0) << "the first row is selected and focused";
    }
}

TEST(VolumeListDialog, WithoutAListItIsEmptyAndOkAsksForAChoice) {
    ui::ScriptedMessageBoxes boxes;
    // With a null list the table stays empty; OK with nothing chosen shows `kStringSelectVolume`,
    // owned by the dialog (object name "dlg149"), and leaves the dialog open.
    CVolumeListDlg dialog(nullptr, CVolumeListDlg::kEncryptMode);
    WhileModal([&] {
        EXPECT_EQ(List(dialog)->rowCount(), 0);
        Click(dialog, IDOK);
        EXPECT_EQ(boxes.ShownIds(), std::vector<int>{kStringSelectVolume});
        EXPECT_EQ(boxes.Shown().front().ownerName, "dlg149");
        EXPECT_TRUE(dialog.isVisible());
        Click(dialog, IDCANCEL);
    });
    // `DoModal` returns the id of the button that ended it, and `ChosenIndex` stays -1 when
    // nothing was accepted.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.ChosenIndex(), -1);
}

TEST(VolumeListDialog, EscapeAndEnterDoNothingCancelAndTheCloseBoxChooseNothing) {
    // Each way out of the dialog is tried in a fresh dialog: the Cancel button, and `close()`
    // standing for the close box.
    const std::function<void(CVolumeListDlg&)> endings[] = {
        [](CVolumeListDlg& d) { Click(d, IDCANCEL); },
        [](CVolumeListDlg& d) { d.close(); },
    };
    for (const auto& end : endings) {
        // A fresh recorder per pass, so the empty check below covers only this dialog's boxes.
        ui::ScriptedMessageBoxes boxes;
        CVolumeListDlg dialog(&kMachine, CVolumeListDlg::kMountMode);
        WhileModal([&] {
            QTest::keyClick(List(dialog), Qt::Key_Escape);
            // Neither Escape nor Return on the list may end the dialog, so the visibility check
            // below must still see it open.
            QTest::keyClick(List(dialog), Qt::Key_Return);
            EXPECT_TRUE(dialog.isVisible());
            end(dialog);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(dialog.ChosenIndex(), -1);
        EXPECT_TRUE(boxes.Shown().empty());
    }
}

// Tab leaves the list for the buttons and keeps the choice; the arrows move it.
TEST(VolumeListDialog, TabMovesBetweenTheControlsAndKeepsTheChoice) {
    ui::ScriptedMessageBoxes boxes;
    CVolumeListDlg dialog(&kMachine, CVolumeListDlg::kMountMode);
    WhileModal([&] {
        dialog.activateWindow();
        // Focus moves need an active window; if it never becomes active, the test records a
        // failure and cancels so that `DoModal` still returns.
        if (!QTest::qWaitForWindowActive(&dialog)) {
            ADD_FAILURE() << "the dialog never became active";
            Click(dialog, IDCANCEL);
            return;
        }
        QTableWidget* list = List(dialog);
        list->setFocus();
        ASSERT_EQ(list->currentRow(), 0);
        // Down moves from row 0 to row 1, which in mount mode is `kMachine` index 6, the
        // `ChosenIndex` expected at the end.
        QTest::keyClick(list, Qt::Key_Down);
        EXPECT_EQ(list->currentRow(), 1) << "the arrows move the selection";
        QTest::keyClick(list, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), dialog.Control(IDOK)) << "Tab leaves the list for 确定";
        EXPECT_EQ(list->currentRow(), 1) << "and keeps the choice";
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), dialog.Control(IDCANCEL));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), dialog.Control(IDOK));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible()) << "Enter still presses nothing";
        // Return on the focused OK does nothing, so Space is what presses it; if the dialog
        // survives, Cancel ends the loop and the `IDOK` check below fails.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // the focused button
        if (dialog.isVisible()) {
            ADD_FAILURE() << "the dialog is still open";
            Click(dialog, IDCANCEL);
        }
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.ChosenIndex(), 6);
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST(VolumeListDialog, MountModeChoosesWithoutAQuestionByOkOrDoubleClick) {
    const std::function<void(CVolumeListDlg&)> choices[] = {
        [](CVolumeListDlg& d) { Click(d, IDOK); },
        [](CVolumeListDlg& d) {
            QTableWidget* list = List(d);
            // The centre of row 1's path cell, in viewport coordinates, since the clicks are sent
            // to the viewport.
            const QPoint cell = list->visualItemRect(list->item(1, 1)).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell);  // as a double click begins
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell);
        },
    };
    for (const auto& choose : choices) {
        ui::ScriptedMessageBoxes boxes;
        CVolumeListDlg dialog(&kMachine, CVolumeListDlg::kMountMode);
        WhileModal([&] {
            // Row 1 is selected first, so OK and the double click both choose index 6, with no
            // question asked in mount mode.
            SelectRow(dialog, 1);
            choose(dialog);
            if (dialog.isVisible()) {
                ADD_FAILURE() << "the dialog is still open";
                Click(dialog, IDCANCEL);
            }
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.ChosenIndex(), 6);
        EXPECT_TRUE(boxes.Shown().empty());
    }
}

// Beside its NT path each partition is named as the system names it, with its disk,
// its file system's type and label, and whether it carries one of our volumes; a row
// the system gave no block device for shows its NT path there.
TEST(VolumeListDialog, PartitionsAreNamedAsTheSystemNamesThem) {
    // The third row gets no `Details`, so its device column falls back to its NT path and its
    // disk, file-system and label columns stay empty.
    DiskPartitionList machine = {
        Entry(kPartitionRow, u"\\Device\\Harddisk2\\Partition1", 15 * kGiB, 0, 0, 0, 3 * kGiB),
        Entry(kPartitionRow, u"\\Device\\Harddisk3\\Partition2", 1 * kGiB, 0, 0, 1),
        Entry(kPartitionRow, u"\\Device\\Harddisk4\\Partition1", 2 * kGiB),
    };
    // By position, these fields feed the device, the disk name, a loop device's backing file, the
    // disk's size, the label and the file-system type, as the expected rows below show.
    machine[0].Details = {"/dev/sdb1", "ACME Stick", "", 16 * kGiB, "照片 2024", "vfat", {}};
    machine[1].Details = {"/dev/loop5p2", "", "/srv/disk.img", 10 * kGiB, "", "", {}};
    CVolumeListDlg dialog(&machine, CVolumeListDlg::kEncryptMode);
    dialog.InitDialog();
    QTableWidget* list = List(dialog);
    // Encrypt mode keeps all three, since none is the system's and each has a size.
    ASSERT_EQ(list->rowCount(), 3);
    const std::vector<std::vector<QString>> expected = {
        {"/dev/sdb1", "ACME Stick,16.00GB", "vfat", "照片 2024", "否"},
        {"/dev/loop5p2", "回环设备 /srv/disk.img,10.00GB", "", "", "是"},
        {"\\Device\\Harddisk4\\Partition1", "", "", "", "否"},
    };
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        std::vector<QString> cells;
        // Columns 3 to 7: device, disk, file system, label and the encrypted-volume flag ("是" when
        // `Encrypted` is 1, otherwise "否").
        for (int column = 3; column < 8; ++column) cells.push_back(list->item(row, column)->text());
        EXPECT_EQ(cells, expected[static_cast<size_t>(row)]);
    }
    // The display name also ends with the partition's own size: 15 GiB shows as 15.00GB, while the
    // 1 GiB one below shows as 1024.00MB. An encrypted partition shows the volume note in place of
    // its file system and label, and one without `Details` is just its NT path.
    EXPECT_EQ(PartitionDisplayName(machine[0]), QStringLiteral("/dev/sdb1(磁盘 ACME Stick,16.00GB;vfat,标签“照片 2024”;15.00GB)"));
    EXPECT_EQ(PartitionDisplayName(machine[1]), QStringLiteral("/dev/loop5p2(磁盘 回环设备 /srv/disk.img,10.00GB;本程序的加密卷;1024.00MB)"));
    EXPECT_EQ(PartitionDisplayName(machine[2]), QStringLiteral("\\Device\\Harddisk4\\Partition1"));
}

TEST(VolumeListDialog, EncryptModeAsksBeforeDataIsLostAndCancelKeepsTheListOpen) {
    // Row 0: a mounted file system with room; row 2: an encrypted record.
    for (const int row : {0, 2}) {
        SCOPED_TRACE(row);
        ui::ScriptedMessageBoxes boxes;
        // The scripted answers are used in order: the first question gets Cancel, the second OK.
        boxes.Answer(IDCANCEL);
        boxes.Answer(IDOK);
        CVolumeListDlg dialog(&kMachine, CVolumeListDlg::kEncryptMode);
        WhileModal([&] {
            SelectRow(dialog, row);
            Click(dialog, IDOK);
            EXPECT_TRUE(dialog.isVisible()) << "Cancel keeps the list open";
            EXPECT_EQ(dialog.ChosenIndex(), -1);
            Click(dialog, IDOK);
        });
        // Only the second OK, answered with OK, ends the dialog and records the row's index.
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.ChosenIndex(), List(dialog)->item(row, 0)->data(Qt::UserRole).toInt());
        // The same question is asked once per press of OK, twice in all.
        ASSERT_EQ(boxes.ShownIds(), (std::vector<int>{kStringDeviceDataLost, kStringDeviceDataLost}));
        const ui::ShownMessage& question = boxes.Shown().front();
        // The partition named, and Cancel the default: Enter alone never wipes it.
        const int index = List(dialog)->item(row, 0)->data(Qt::UserRole).toInt();
        EXPECT_EQ(question.text, LoadResString(kStringDeviceDataLost) + QStringLiteral("\n\n") +
                                     PartitionDisplayName(kMachine[static_cast<size_t>(index)]));
        EXPECT_TRUE(question.cancelIsDefault);
        EXPECT_EQ(question.caption, "Tessaline");
        EXPECT_EQ(question.buttons, ui::MessageButtons::OkCancel);
        EXPECT_EQ(question.icon, ui::MessageIcon::Information);
        EXPECT_EQ(question.ownerName, "dlg149");
    }
}

}  // namespace
