// The device dialogs over a real driver host and a partitioned loop disk, started the
// way a person starts them: from the main window's buttons (or the welcome dialog's
// choice) through the partition list, the wizard and the progress dialog, or the list
// and the mount dialog, to the refreshed list. The disk: partition 1 full of a pattern,
// partition 2 blank.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/ui/change_password_dlg.h"
#include "app/ui/device/lock_volume_create_dlg.h"
#include "app/ui/device/lock_volume_dlg.h"
#include "app/ui/device/lock_volume_open_dlg.h"
#include "app/ui/device/volume_list_dlg.h"
#include "app/workflows/device/partition_refusals.h"
#include "app/ui/main_dlg.h"
#include "app/shell/unmounting.h"
#include "app/ui/workflow_entries.h"
#include "formats/header.h"
#include "formats/key_slots.h"
#include "formats/layout.h"
#include "formats/password_key.h"
#include "formats/volume_info_record.h"
#include "platform/system/drive_roots.h"
#include "platform/ui/message_boxes.h"
#include "res/string_table.h"
#include "tests/app_gui/unmount_every_volume.h"
#include "tests/app_volume/driver_control_host.h"
#include "tests/app_volume/partitioned_loop_disk.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/app_workflows/recording_user.h"
#include "tests/system/child_process.h"
#include "tests/platform_ui/when_modal.h"

namespace {

namespace fs = std::filesystem;

// Control ids of the main window's buttons that start encrypting and mounting a device.
constexpr int kEncryptDeviceButton = 1003;
constexpr int kMountDeviceButton = 1004;
constexpr char kPassword[] = "device password";
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kDiskSize = 512 * kMiB;
// Partition 1 spans 1 MiB to 17 MiB. Partition 2 starts at 17 MiB and is 512 - 18 = 494 MiB long,
// so it ends at 511 MiB and leaves the disk's last MiB outside any partition.
const std::vector<PartitionLayout> kTwoPartitions = {{1, 1 * kMiB, 16 * kMiB, false},
                                                     {2, 17 * kMiB, kDiskSize - 18 * kMiB, false}};

void Click(ui::KitDialog* dialog, int id) { QTest::mouseClick(dialog->Control<QAbstractButton>(id), Qt::LeftButton); }

// The row of the partition list that shows path; -1 when none does.
int RowOf(ui::KitDialog* list, const QString& path) {
    QTableWidget* table = list->Control<QTableWidget>(1037);
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 1)->text() == path) return row;
    }
    return -1;
}

// Chooses the row of path in the partition list about to open and presses OK.
void AnswerList(const QString& path) {
    WhenDialog<CVolumeListDlg>([path](CVolumeListDlg* list) {
        const int row = RowOf(list, path);
        ASSERT_GE(row, 0) << path.toStdString();
        list->Control<QTableWidget>(1037)->selectRow(row);
        Click(list, IDOK);
    });
}

// One sample taken each time the progress bar's value changes. It holds the status text, the
// value, and the percent label.
struct ProgressStep {
    QString status;
    int percent;
    QString percentText;
};

class DeviceDialogs : public DriverControlHost {
protected:
    void SetUp() override {
        noDisplay_ = std::make_unique<ScopedEnvironment>("DISPLAY", "");  // never the tester's windows
        DriverControlHost::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Without the disk and NTFS tools the disk cannot be built or formatted, so the test is
        // skipped rather than failed.
        for (const char* program : {"sfdisk", "losetup", "partx", "mkntfs", "ntfs-3g"}) {
            if (FindProgram(program).empty()) GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";
        }
        ASSERT_FALSE(scratch_.path().empty());
        image_ = scratch_.path() + "/disk.img";
        // The callback writes a pattern derived from each byte's offset over the whole of
        // partition 1, so that partition holds data while partition 2 stays blank. Two tests
        // depend on that difference.
        ASSERT_NO_FATAL_FAILURE(disk_.Attach(image_, kDiskSize, kTwoPartitions, [](std::fstream& image) {
            std::vector<char> pattern(kTwoPartitions[0].length);
            for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 131 + 7);
            image.seekp(static_cast<std::streamoff>(kTwoPartitions[0].start));
            image.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
        }));
        std::ofstream(WorkPath("Tessaline.ini")) << "[Option]\nShowWelcome=0\nOpenPath=0\n";
        settings_.Load(QString::fromStdString(WorkPath("Tessaline.ini")));
        // A stand-in for the program, which records how an unmount restarts it.
        std::ofstream(WorkPath("tessaline")) << "#!/bin/sh\necho \"$@\" >> '" << WorkPath("restart.log") << "'\n";
        fs::permissions(WorkPath("tessaline"), fs::perms::owner_all);
        program_ = std::make_unique<ProgramContext>(
            ProgramContext{settings_, control_, QString::fromStdString(WorkPath("tessaline")), {}, {}});
        OpenWindow();
    }
    // The main window, as a start (or the restart after an unmount) opens it.
    void OpenWindow() {
        window_ = std::make_unique<CMainDlg>(*program_);
        window_->InitDialog();
        window_->show();
    }
    bool Restarted() const { return fs::exists(WorkPath("restart.log")); }
    // The window is destroyed before the volumes are unmounted and the host is torn down, so the
    // window never outlives the driver it lists.
    void TearDown() override {
        window_.reset();
        UnmountEveryVolume(control_);
        DriverControlHost::TearDown();
        noDisplay_.reset();
    }

    QString PathOf(uint32_t number) const { return QString::fromStdU16String(disk_.PartitionName(number)); }
    QTableWidget* List() const { return window_->Control<QTableWidget>(1010); }

    MountedVolumeList Volumes() {
        MountedVolumeList list;
        EXPECT_TRUE(control_.GetVolumeList(&list));
        return list;
    }
    // Reads straight from the image file at the partition's start, not through the loop device.
    // The number is 1-based.
    std::vector<uint8_t> PartitionBytes(uint32_t number, uint64_t length) const {
        std::vector<uint8_t> bytes(length);
        std::ifstream in(image_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(kTwoPartitions[number - 1].start));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
        return bytes;
    }
    // Overwrites bytes at the partition's start in the image file. The tests use it to plant a
    // hand-made header.
    void WriteAtPartition(uint32_t number, const std::vector<uint8_t>& bytes) const {
        std::fstream image(image_, std::ios::in | std::ios::out | std::ios::binary);
        image.seekp(static_cast<std::streamoff>(kTwoPartitions[number - 1].start));
        image.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string DriveRoot(char letter) const {
        std::string path;
        EXPECT_TRUE(DriveRootPath(root(), letter, true, &path)) << letter;
        return path;
    }
    // Every DOS name of the root that is a drive letter.
    std::vector<std::string> Letters() const {
        std::vector<std::string> names;
        std::error_code failure;
        for (fs::directory_iterator it(root() + "/dosdevices", failure), end; !failure && it != end;
             it.increment(failure)) {
            const std::string name = it->path().filename().string();
            if (name.size() == 2 && name[1] == ':') names.push_back(name);
        }
        return names;
    }

    std::unique_ptr<ScopedEnvironment> noDisplay_;
    ScratchFolder scratch_;
    std::string image_;
    PartitionedLoopDisk disk_;  // after the scratch folder: detached before the image goes
    CAppSettings settings_;
    std::unique_ptr<ProgramContext> program_;
    std::unique_ptr<CMainDlg> window_;
    ui::ScriptedMessageBoxes boxes_;
};

TEST_F(DeviceDialogs, EncryptsPartitionTwoFromTheMainWindowAndMountsItAgainWithItsPassword) {
    // Partition 1 is snapshotted so the test can show that encrypting partition 2 never writes to
    // it.
    const std::vector<uint8_t> firstBefore = PartitionBytes(1, kTwoPartitions[0].length);

    // 1003: the list, the wizard (a letter, back and on again, the password), the progress.
    AnswerList(PathOf(2));
    // Button 1029 moves the wizard on and 1028 moves it back. Going back to the letter page must
    // keep D: selected.
    WhenDialog<CLockVolumeDlg>([this](CLockVolumeDlg* wizard) {
        EXPECT_EQ(wizard->windowTitle(), QStringLiteral("加密设备 - %1").arg(PathOf(2)));
        auto* letterPage = wizard->findChild<ui::KitDialog*>("dlg151");
        ASSERT_NE(letterPage, nullptr);
        QComboBox* letters = letterPage->Control<QComboBox>(1039);
        EXPECT_EQ(letters->currentText(), "C:") << "no letter is in use in this root";
        letters->setCurrentText("D:");
        Click(wizard, 1029);
        Click(wizard, 1028);
        EXPECT_TRUE(letterPage->isVisible());
        EXPECT_EQ(letters->currentText(), "D:");
        Click(wizard, 1029);
        // The password page names the partition as the system does.
        const QLabel* name = wizard->findChild<QLabel*>("deviceName");
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(name->text().contains(QString::fromStdString(disk_.PartitionDevice(2)) + QStringLiteral("(磁盘 ")))
            << name->text().toStdString();
        auto* passwordPage = wizard->findChild<ui::KitDialog*>("dlg140");
        passwordPage->Control<QLineEdit>(1031)->setText(kPassword);
        passwordPage->Control<QLineEdit>(1024)->setText(kPassword);
        passwordPage->Control<QLineEdit>(1025)->setText("书架第二层");
        Click(wizard, 1029);
    });
    std::vector<ProgressStep> steps;
    bool stayedOpen = false;
    WhenDialog<CLockVolumeCreateDlg>([&](CLockVolumeCreateDlg* dialog) {
        EXPECT_EQ(dialog->Control<QLineEdit>(1040)->text(), PathOf(2));
        EXPECT_EQ(dialog->Control<QLineEdit>(1041)->text(), "D:");
        EXPECT_EQ(dialog->Control<QLineEdit>(1025)->text(), "书架第二层");
        EXPECT_EQ(dialog->Control<QLabel>(1036)->text(), "0%");
        // Each change of the bar's value records a sample of the status and percent label, so the
        // sequence can be checked after the modal returns.
        QObject::connect(dialog->Control<QProgressBar>(1027), &QProgressBar::valueChanged, dialog, [&, dialog](int percent) {
            steps.push_back({dialog->Control<QLabel>(1035)->text(), percent, dialog->Control<QLabel>(1036)->text()});
            // Only on the first sample, while the procedure runs, the dialog is asked to close
            // both ways. stayedOpen records whether it ignored both.
            if (steps.size() == 1) {
                // While the procedure runs nothing closes the window.
                dialog->close();
                QTest::keyClick(dialog, Qt::Key_Escape);
                stayedOpen = dialog->isVisible();
            }
        });
    });
    Click(window_.get(), kEncryptDeviceButton);

    EXPECT_TRUE(boxes_.Shown().empty()) << boxes_.Shown().front().text.toStdString();
    EXPECT_TRUE(stayedOpen);
    ASSERT_FALSE(steps.empty());
    // Every sample's label must read the value followed by '%'. For example, a value of 37 must
    // show "37%".
    for (const ProgressStep& step : steps) EXPECT_EQ(step.percentText, QStringLiteral("%1%").arg(step.percent));
    EXPECT_EQ(steps.front().status, "创建动态加密信息...");
    EXPECT_EQ(steps.back().status, "动态加密设备成功...");
    EXPECT_EQ(steps.back().percent, 100);

    // The list shows the device on D:, its record keeps the partition's length.
    ASSERT_EQ(List()->rowCount(), 1);
    EXPECT_EQ(List()->item(0, 0)->text(), "D:");
    EXPECT_TRUE(List()->item(0, 1)->text().startsWith(PathOf(2) + QStringLiteral("  ") +
                                                      QString::fromStdString(disk_.PartitionDevice(2))))
        << List()->item(0, 1)->text().toStdString();
    EXPECT_EQ(List()->item(0, 0)->toolTip(), QStringLiteral("挂载点:") + QString::fromStdString(DriveRoot('D')));
    VOLUME_INFO_BODY body{};
    // The record is parsed from partition 2's header bytes in the image file. Its stored size must
    // equal the partition's length, 494 MiB.
    ASSERT_EQ(ReadVolumeInfoRecord(PartitionBytes(2, kDeviceHeaderSize).data(), &body), kVolumeInfoValid);
    EXPECT_EQ(body.VolumeSize, kTwoPartitions[1].length);
    // A file written through D: here is read back through E: after remounting, which shows the
    // data survives.
    std::ofstream(DriveRoot('D') + "/说明.txt") << "written through D:";
    EXPECT_EQ(PartitionBytes(1, kTwoPartitions[0].length), firstBefore);

    // Unmounted from the main window: the letter goes, the header stays, the program restarts.
    const std::vector<uint8_t> header = PartitionBytes(2, kDeviceHeaderSize);
    List()->selectRow(0);
    Click(window_.get(), 1007);
    EXPECT_TRUE(Volumes().empty());
    EXPECT_TRUE(Letters().empty());
    EXPECT_EQ(PartitionBytes(2, kDeviceHeaderSize), header);
    // The program restarts itself after the unmount through the script, which may finish after
    // this returns. The test waits up to 30 seconds for restart.log.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Restarted(); }, 30000));
    // Opening a new window plays the part of the restarted program. With nothing mounted its list
    // must be empty.
    OpenWindow();
    ASSERT_EQ(List()->rowCount(), 0);

    // 1004: the list in mount mode, then the mount dialog: a wrong password, then the
    // right one with spaces around it, on E:.
    bool hintShown = false;
    std::vector<int> afterWrongPassword;
    WhenDialog<CVolumeListDlg>([this](CVolumeListDlg* list) {
        EXPECT_GE(RowOf(list, PathOf(2)), 0);
        // Partition 1 has no record, so mount mode must leave it out.
        EXPECT_EQ(RowOf(list, PathOf(1)), -1) << "mount mode lists encrypted partitions only";
        list->Control<QTableWidget>(1037)->selectRow(RowOf(list, PathOf(2)));
        Click(list, IDOK);
    });
    WhenDialog<CLockVolumeOpenDlg>([&](CLockVolumeOpenDlg* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("加载已加密设备 - %1").arg(PathOf(2)));
        // The mount dialog has already read the record through a letter it then released, so no
        // letter remains while the dialog waits.
        EXPECT_TRUE(Letters().empty()) << "the record was read through a temporary letter, gone again";
        hintShown = dialog->Control(1025)->isVisible() && dialog->Control(1048)->isVisible() &&
                    dialog->Control<QPlainTextEdit>(1025)->toPlainText() == "书架第二层";
        dialog->Control<QLineEdit>(1031)->setText("not the password");
        Click(dialog, IDOK);
        // The messages from the wrong password are recorded now, while the dialog is still open,
        // to show they came before the right password.
        afterWrongPassword = boxes_.ShownIds();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(Volumes().empty());
        dialog->Control<QComboBox>(1039)->setCurrentText("E:");
        // The right password surrounded by spaces is accepted, as the row checked below shows.
        dialog->Control<QLineEdit>(1031)->setText(QStringLiteral("  %1 ").arg(kPassword));
        QTest::keyClick(dialog->Control(1031), Qt::Key_Return);  // Enter presses OK here
    });
    Click(window_.get(), kMountDeviceButton);

    EXPECT_TRUE(hintShown);
    EXPECT_EQ(afterWrongPassword, std::vector<int>{kStringWrongPassword});
    // Over the whole mount only the wrong-password message appears. The successful mount shows no
    // box.
    EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringWrongPassword});
    ASSERT_EQ(List()->rowCount(), 1);
    EXPECT_EQ(List()->item(0, 0)->text(), "E:");
    // The row names the partition as the system does, and says where its files are.
    EXPECT_TRUE(List()->item(0, 1)->text().startsWith(PathOf(2) + QStringLiteral("  ") +
                                                      QString::fromStdString(disk_.PartitionDevice(2)) +
                                                      QStringLiteral("(磁盘 回环设备 ")))
        << List()->item(0, 1)->text().toStdString();
    EXPECT_EQ(List()->item(0, 0)->toolTip(), QStringLiteral("挂载点:") + QString::fromStdString(DriveRoot('E')));
    std::ifstream note(DriveRoot('E') + "/说明.txt");
    std::string text;
    std::getline(note, text);
    EXPECT_EQ(text, "written through D:");
}

// With VolumeKind=strong the device wizard makes a strong volume (its password longer
// than the compatible kind takes), and "修改密码" on its row rewrites the key slots in the
// partition's header, reached through the partition's name, while it stays mounted.
TEST_F(DeviceDialogs, EncryptsAStrongDeviceAndChangesItsPasswordWhileMounted) {
    // VolumeKind=strong is appended after the setup's options, and the settings are read again
    // before the wizard starts.
    std::ofstream(WorkPath("Tessaline.ini"), std::ios::app) << "VolumeKind=strong\n";
    settings_.Load(QString::fromStdString(WorkPath("Tessaline.ini")));
    // The password is 46 bytes long.
    const QString password = QStringLiteral("a device password longer than thirty-one bytes");
    const QString newPassword = QStringLiteral("the device's new password");

    AnswerList(PathOf(2));
    WhenDialog<CLockVolumeDlg>([&](CLockVolumeDlg* wizard) {
        Click(wizard, 1029);  // the letter proposed
        auto* passwordPage = wizard->findChild<ui::KitDialog*>("dlg140");
        passwordPage->Control<QLineEdit>(1031)->setText(password);
        passwordPage->Control<QLineEdit>(1024)->setText(password);
        // The strength meter on the password page rates the typed password as it is typed.
        EXPECT_EQ(passwordPage->Control<QLabel>(1032)->text(), "很好");
        Click(wizard, 1029);
    });
    Click(window_.get(), kEncryptDeviceButton);
    ASSERT_TRUE(boxes_.Shown().empty()) << boxes_.Shown().front().text.toStdString();
    ASSERT_EQ(List()->rowCount(), 1);
    VOLUME_INFO_BODY body{};
    bool strong = false;
    // ReadAnyVolumeInfoRecord accepts either kind of record and reports whether it is the strong
    // one.
    ASSERT_EQ(ReadAnyVolumeInfoRecord(PartitionBytes(2, kDeviceHeaderSize).data(), &body, &strong), kVolumeInfoValid);
    EXPECT_TRUE(strong);
    // The letter comes from the first character of the row's first column, such as 'D' from "D:".
    const char letter = List()->item(0, 0)->text().toLatin1().at(0);
    std::ofstream(DriveRoot(letter) + "/说明.txt") << "written before the change";
    // Rereads the header from the image on every call, so it sees the slots as the change left
    // them.
    const auto opens = [&](const QString& typed) {
        MASTER_KEY master{};
        const std::vector<uint8_t> header = PartitionBytes(2, kDeviceHeaderSize);
        return UnlockKeySlots(typed.toStdString(), LoadKeySlots(header.data()), &master) >= 0;
    };
    ASSERT_TRUE(opens(password));

    List()->selectRow(0);
    WhenDialog<CChangePasswordDlg>([&](CChangePasswordDlg* dialog) {
        dialog->Control<QLineEdit>(1064)->setText(password);
        dialog->Control<QLineEdit>(1065)->setText(newPassword);
        dialog->Control<QLineEdit>(1066)->setText(newPassword);
        Click(dialog, IDOK);
    });
    // The same password-change command as the context menu's. The row selected above tells it
    // which volume to change.
    window_->DispatchCommand(32792);
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_TRUE(boxes_.Shown().front().text.contains(QStringLiteral("密码已修改")))
        << boxes_.Shown().front().text.toStdString();
    EXPECT_TRUE(opens(newPassword));
    EXPECT_FALSE(opens(password));
    // Still mounted, its files as they were.
    ASSERT_EQ(Volumes().size(), 1u);
    // The file written before the change is still readable through the same letter, with no
    // remount in between.
    std::ifstream note(DriveRoot(letter) + "/说明.txt");
    std::string text;
    std::getline(note, text);
    EXPECT_EQ(text, "written before the change");
}

TEST_F(DeviceDialogs, OnlyAPartitionThatHoldsSomethingAsksBeforeItIsChosen) {
    struct Case {
        uint32_t partition;
        std::vector<int> questions;
    };
    // Partition 1 holds a pattern: Cancel keeps the list open, OK chooses it. Partition 2
    // is blank: chosen at once.
    const Case cases[] = {{1, {kStringDeviceDataLost, kStringDeviceDataLost}}, {2, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partition);
        boxes_.Clear();
        // Answers are queued before the list opens: Cancel for the first box, then OK.
        boxes_.Answer(IDCANCEL);
        boxes_.Answer(IDOK);
        bool openAfterFirstOk = false;
        WhenDialog<CVolumeListDlg>([&](CVolumeListDlg* list) {
            list->Control<QTableWidget>(1037)->selectRow(RowOf(list, PathOf(c.partition)));
            Click(list, IDOK);
            openAfterFirstOk = list->isVisible();
            // A second OK press happens only if the first left the list open, that is, only for
            // partition 1.
            if (openAfterFirstOk) Click(list, IDOK);
        });
        DISK_PARTITION_ENTRY chosen{};
        // Called directly rather than through the button, so the chosen entry can be checked.
        ASSERT_TRUE(ChooseDeviceToEncrypt(*program_, window_.get(), &chosen));
        EXPECT_EQ(QString::fromStdU16String(DevicePathText(chosen)), PathOf(c.partition));
        // The entry's size is the partition's length, for example 16 MiB for partition 1.
        EXPECT_EQ(chosen.Size, kTwoPartitions[c.partition - 1].length);
        EXPECT_EQ(boxes_.ShownIds(), c.questions);
        EXPECT_EQ(openAfterFirstOk, !c.questions.empty()) << "Cancel keeps the list open";
    }
    EXPECT_TRUE(Volumes().empty());
}

TEST_F(DeviceDialogs, ADamagedRecordIsReportedAndTheMountDialogCloses) {
    // A record made when the partition was 1 MiB longer: valid, but not this partition's.
    PASSWORD_KEY key{};
    ASSERT_EQ(MakePasswordKey(kPassword, &key), PasswordKeyResult::Ok);
    // A header made with the correct password but for a partition 1 MiB longer than this one. The
    // mount must refuse it as damaged.
    WriteAtPartition(2, BuildDeviceHeader(key, kTwoPartitions[1].length + kMiB, disk_.PartitionName(2).c_str(), 1,
                                          u"hint"));
    AnswerList(PathOf(2));
    // MountDevice opens the list, which AnswerList answers, and then the mount dialog. It returns
    // false once the damage is reported.
    EXPECT_FALSE(MountDevice(*program_, window_.get()));
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(boxes_.Shown().front().text, QStringLiteral("设备 %1 动态加密信息被损坏").arg(PathOf(2)));
    // The report belongs to the mount dialog, whose object name comes from kDialogDeviceMount's
    // number.
    EXPECT_EQ(boxes_.Shown().front().ownerName, "dlg153");
    EXPECT_TRUE(Volumes().empty());
    // The temporary letter used to read the record is released even though mounting failed.
    EXPECT_TRUE(Letters().empty());
}

TEST_F(DeviceDialogs, WithAnEmptyLetterListTheMountDialogMountsThenGives124AndUnmountsAgain) {
    PASSWORD_KEY key{};
    ASSERT_EQ(MakePasswordKey(kPassword, &key), PasswordKeyResult::Ok);
    // A header with the correct length and an empty hint. The mount dialog must hide the hint
    // controls.
    WriteAtPartition(2, BuildDeviceHeader(key, kTwoPartitions[1].length, disk_.PartitionName(2).c_str(), 1, u""));
    std::vector<int> shown;
    bool stayedOpen = false;
    bool hintHidden = false;
    WhenDialog<CLockVolumeOpenDlg>([&](CLockVolumeOpenDlg* dialog) {
        hintHidden = !dialog->Control(1025)->isVisible() && !dialog->Control(1048)->isVisible();
        // Clearing the letter choices lets the password succeed while no letter can be assigned.
        // The volume is mounted, the message follows, and it is unmounted again.
        dialog->Control<QComboBox>(1039)->clear();  // as when every letter is in use
        dialog->Control<QLineEdit>(1031)->setText(kPassword);
        Click(dialog, IDOK);
        shown = boxes_.ShownIds();
        stayedOpen = dialog->isVisible();
        EXPECT_TRUE(Volumes().empty()) << "unmounted again";
        // The dialog stays open after the letter message, so it must be cancelled for MountDevice
        // to return.
        Click(dialog, IDCANCEL);
    });
    AnswerList(PathOf(2));
    EXPECT_FALSE(MountDevice(*program_, window_.get()));
    EXPECT_TRUE(hintHidden) << "an empty hint is not shown";
    EXPECT_EQ(shown, std::vector<int>{kStringNoDriveLetter});
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(Volumes().empty());
}

TEST_F(DeviceDialogs, WithoutAFreeLetterTheWizardEndsAfterThePasswordPageAndNothingIsWritten) {
    // Every letter from C to Z is in use.
    for (char letter = 'c'; letter <= 'z'; ++letter) {
        fs::create_symlink("\\Device\\Elsewhere", root() + "/dosdevices/" + letter + ":");
    }
    const std::vector<uint8_t> before = PartitionBytes(2, kDeviceHeaderSize);
    bool emptyLetterList = false;
    bool nameOnlyOnThePasswordPage = false;
    WhenDialog<CLockVolumeDlg>([&](CLockVolumeDlg* wizard) {
        emptyLetterList = wizard->findChild<ui::KitDialog*>("dlg151")->Control<QComboBox>(1039)->count() == 0;
        const QLabel* name = wizard->findChild<QLabel*>("deviceName");
        // The partition's name must be hidden on the letter page and appear only on the password
        // page.
        const bool hiddenFirst = name != nullptr && !name->isVisible();
        Click(wizard, 1029);
        // The last step names the partition about to be overwritten.
        nameOnlyOnThePasswordPage = hiddenFirst && name->isVisible() && name->text().contains(PathOf(2));
        auto* passwordPage = wizard->findChild<ui::KitDialog*>("dlg140");
        passwordPage->Control<QLineEdit>(1031)->setText(kPassword);
        passwordPage->Control<QLineEdit>(1024)->setText(kPassword);
        Click(wizard, 1029);
    });
    // The entry is built by hand with the partition kind, path and length, so the wizard runs
    // without the list.
    DISK_PARTITION_ENTRY entry{};
    entry.Kind = kPartitionRow;
    const std::u16string path = disk_.PartitionName(2);
    std::copy(path.begin(), path.end(), entry.DevicePath);
    entry.Size = kTwoPartitions[1].length;
    // With no free letter the wizard ends after the password page, so RunDeviceEncryption returns
    // false without a message and without writing partition 2's header.
    EXPECT_FALSE(RunDeviceEncryption(*program_, window_.get(), entry));
    EXPECT_TRUE(emptyLetterList);
    EXPECT_TRUE(nameOnlyOnThePasswordPage);
    EXPECT_TRUE(boxes_.Shown().empty());
    EXPECT_EQ(PartitionBytes(2, kDeviceHeaderSize), before);
    EXPECT_TRUE(Volumes().empty());
}

TEST_F(DeviceDialogs, AFailedEncryptionShowsItsMessageOverTheProgressDialogAndIsUndone) {
    // The partition is 512 bytes longer in the list than it is: nothing is written.
    const std::vector<uint8_t> before = PartitionBytes(2, kDeviceHeaderSize);
    PASSWORD_KEY key{};
    ASSERT_EQ(MakePasswordKey(kPassword, &key), PasswordKeyResult::Ok);
    // The progress dialog is run on its own with a length 512 bytes longer than the partition. The
    // procedure fails before writing, and DoModal ends with IDCANCEL.
    CLockVolumeCreateDlg dialog(control_, false, DefaultHeaderKey());
    dialog.SetParameters(0, 'D', kTwoPartitions[1].length + 512, PathOf(2), key, 1, QString());
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(boxes_.Shown().front().text, DeviceHeaderFailedText(PathOf(2))) << "said of the device, not of a file";
    // The failure belongs to the progress dialog, whose object name comes from
    // kDialogDeviceProgress's number.
    EXPECT_EQ(boxes_.Shown().front().ownerName, "dlg152");
    EXPECT_EQ(PartitionBytes(2, kDeviceHeaderSize), before);
    EXPECT_TRUE(Volumes().empty());
    // No letter is left behind by the failed attempt, so the failure is fully undone.
    EXPECT_TRUE(Letters().empty());
}

}  // namespace
