// "修改密码" from the main window's context menu over a real driver host: offered only for
// a strong volume's row, a compatible one told why not, a wrong old password changing
// nothing, and the right one putting the new password in its place while the volume stays
// mounted; afterwards only the new password mounts the folder again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/ui/change_password_dlg.h"
#include "app/ui/main_dlg.h"
#include "app/shell/unmounting.h"
#include "app/workflows/common/key_slot_change.h"
#include "app/workflows/folder/lock_folder_create.h"
#include "app/workflows/folder/lock_folder_open.h"
#include "formats/key_slots.h"
#include "formats/password_key.h"
#include "platform/ui/message_boxes.h"
#include "res/string_table.h"
#include "tests/app_gui/unmount_every_volume.h"
#include "tests/app_volume/driver_control_host.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/app_workflows/folder_tree.h"
#include "tests/app_workflows/recording_user.h"
#include "tests/platform_ui/when_modal.h"

namespace {

namespace fs = std::filesystem;

// The main window's command for changing a password. It names the context menu's action and is
// dispatched directly by the tests.
constexpr int kChangePasswordCommand = 32792;
constexpr KdfParameters kSmallKdf{64, 1, 1};  // the slots' tags, not their cost, are tested here
constexpr char kOldPassword[] = "the old strong password";
constexpr char kNewPassword[] = "a new one, longer than the compatible kind allows";

// A mount point sits on a different device than its parent directory, so the st_dev values differ.
// Either stat failing gives false, so a folder removed by an unmount counts as not mounted.
bool IsMountPoint(const std::string& path) {
    struct stat self{};
    struct stat parent{};
    return stat(path.c_str(), &self) == 0 && stat((path + "/..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

// Clicks the button with this control id as a person would, so the dialog's own click handling
// runs.
void Click(ui::KitDialog* dialog, int id) {
    QTest::mouseClick(dialog->Control<QAbstractButton>(id), Qt::LeftButton);
}

// Reads the container's leading kKeySlotHeaderBytes straight from the file and parses its key
// slots. Bytes a short file lacks stay zero, because the vector starts zero-filled.
std::array<KEY_SLOT, kKeySlotCount> SlotsOf(const std::string& container) {
    std::vector<uint8_t> header(kKeySlotHeaderBytes);
    std::ifstream(container, std::ios::binary)
        .read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    return LoadKeySlots(header.data());
}

// The master key the password opens in the container, or none.
std::optional<std::vector<uint8_t>> MasterKeyOf(const std::string& container, const std::string& password) {
    MASTER_KEY master{};
    // A negative result means no active slot opened with this password. That is how the tests tell
    // that a password no longer works.
    if (UnlockKeySlots(password, SlotsOf(container), &master) < 0) return std::nullopt;
    // Copies out the kMasterKeySize key bytes, so two unlocks can be compared for equality.
    return std::vector<uint8_t>(master.Bytes, master.Bytes + kMasterKeySize);
}

// A driver host, a scratch file system with a strong volume on "Strong" and a compatible
// one on "Plain", both mounted, and the main window over them.
class ChangePassword : public DriverControlHost {
protected:
    // DISPLAY is emptied before the host starts, so nothing the test opens reaches a real display.
    void SetUp() override {
        noDisplay_ = std::make_unique<ScopedEnvironment>("DISPLAY", "");
        DriverControlHost::SetUp();
        // A skipped or failed host setup stops here. Nothing below, including the window, gets
        // created.
        if (IsSkipped() || HasFatalFailure()) return;
        // The scratch tmpfs is 256 << 20 bytes, which is 256 MiB. It holds both folders and their
        // containers.
        scratch_ = std::make_unique<ScratchTmpfs>(256ull << 20);
        ASSERT_TRUE(scratch_->mounted());
        strongFolder_ = scratch_->path() + "/Strong";
        plainFolder_ = scratch_->path() + "/Plain";
        // Each folder gets a file before encryption, so the mounted tree has content to snapshot
        // and compare.
        for (const std::string& folder : {strongFolder_, plainFolder_}) {
            fs::create_directory(folder);
            std::ofstream(folder + "/note.txt") << "a note in " << folder;
        }
        RecordingUser user;
        {
            // The strong volume starts from an empty PASSWORD_KEY and gets its strong password
            // with the small KDF parameters before EncryptFolder runs. The plain one below is
            // built from a key made by MakePasswordKey.
            CLockFolderCreate procedure(control_, user, false, QStringLiteral("/usr/bin/tessaline"));
            procedure.SetParameters(QString::fromStdString(strongFolder_), QString::fromStdString(StrongContainer()),
                                    PASSWORD_KEY{}, 1, QString());
            ASSERT_TRUE(procedure.SetStrongPassword(kOldPassword, kSmallKdf));
            ASSERT_EQ(procedure.EncryptFolder(), IDOK);
        }
        {
            PASSWORD_KEY key{};
            ASSERT_EQ(MakePasswordKey("plain password", &key), PasswordKeyResult::Ok);
            CLockFolderCreate procedure(control_, user, false, QStringLiteral("/usr/bin/tessaline"));
            procedure.SetParameters(QString::fromStdString(plainFolder_), QString::fromStdString(plainFolder_ + ".kvx"),
                                    key, 1, QString());
            ASSERT_EQ(procedure.EncryptFolder(), IDOK);
        }
        // The settings file must exist before Load reads it.
        std::ofstream(WorkPath("Tessaline.ini")) << "[Option]\nShowWelcome=0\nOpenPath=0\n";
        settings_.Load(QString::fromStdString(WorkPath("Tessaline.ini")));
        program_ = std::make_unique<ProgramContext>(
            ProgramContext{settings_, control_, QStringLiteral("/usr/bin/tessaline"), {}, {}});
        window_ = std::make_unique<CMainDlg>(*program_);
        // InitDialog fills the list from the driver. One row per mounted volume gives the two rows
        // asserted below.
        window_->InitDialog();
        window_->show();
        ASSERT_EQ(List()->rowCount(), 2);
    }
    // The order matters. The window goes first, then every volume is unmounted, then the host is
    // torn down. Only then is the tmpfs removed, so the tmpfs never goes away while volumes on it
    // are still mounted.
    void TearDown() override {
        window_.reset();
        UnmountEveryVolume(control_);
        DriverControlHost::TearDown();
        scratch_.reset();
        noDisplay_.reset();
    }

    std::string StrongContainer() const { return strongFolder_ + ".kvx"; }
    QTableWidget* List() const { return window_->Control<QTableWidget>(1010); }
    // Matches the first column's text against the folder path. A missing row fails the test but
    // leaves the selection unchanged.
    void SelectRowOf(const std::string& folder) {
        for (int row = 0; row < List()->rowCount(); ++row) {
            if (List()->item(row, 0)->text().toStdString() == folder) {
                List()->selectRow(row);
                return;
            }
        }
        ADD_FAILURE() << "no row for " << folder;
    }
    // Whether the context menu offers the command on the selected row.
    bool MenuOffersChange() {
        bool enabled = false;
        bool shown = false;
        // The zero-delay timer runs once the popup is showing, while the emit below has not yet
        // returned. That is why activePopupWidget finds the menu. Closing the menu lets the emit
        // return.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            shown = true;
            // The action is found by the object name the kit gives each command, not by its text.
            auto* action = menu->findChild<QAction*>(ui::CommandName(kChangePasswordCommand));
            EXPECT_NE(action, nullptr);
            enabled = action != nullptr && action->isEnabled();
            EXPECT_EQ(action != nullptr ? action->text() : QString(), "修改密码(&C)");
            menu->close();
        });
        // Emits the signal as a right click at (5, 5) would. The menu applies to whichever row is
        // selected.
        emit List()->customContextMenuRequested(QPoint(5, 5));
        // If the menu never appeared, the timer body did not run and enabled stays false, so this
        // catches a silent pass.
        EXPECT_TRUE(shown);
        return enabled;
    }

    std::unique_ptr<ScopedEnvironment> noDisplay_;
    std::unique_ptr<ScratchTmpfs> scratch_;
    std::string strongFolder_;
    std::string plainFolder_;
    CAppSettings settings_;
    std::unique_ptr<ProgramContext> program_;
    std::unique_ptr<CMainDlg> window_;
    ui::ScriptedMessageBoxes boxes_;
};

TEST_F(ChangePassword, ACompatibleVolumeIsNotOfferedAndToldWhyNot) {
    SelectRowOf(plainFolder_);
    EXPECT_FALSE(MenuOffersChange());
    // The whole container file is snapshotted, so any write at all, not only a header change,
    // would show up.
    const std::vector<uint8_t> before = [&] {
        std::ifstream in(plainFolder_ + ".kvx", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    // The command is dispatched even though the menu offers it disabled. The refusal has to come
    // from the command's handler too.
    window_->DispatchCommand(kChangePasswordCommand);  // as if it were chosen anyway
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    const QString said = boxes_.Shown().front().text;
    EXPECT_TRUE(said.contains(QString::fromStdString(plainFolder_))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("密码就是数据密钥"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("强加密卷"))) << said.toStdString();
    // The message box belongs to the main window, whose object name is "dlg" followed by
    // kDialogMain's number.
    EXPECT_EQ(boxes_.Shown().front().ownerName, "dlg102");
    std::ifstream in(plainFolder_ + ".kvx", std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), before) << "nothing written";
}

TEST_F(ChangePassword, AWrongOldPasswordChangesNothingAndTheRightOneReplacesIt) {
    SelectRowOf(strongFolder_);
    EXPECT_TRUE(MenuOffersChange());
    const FolderTree files = SnapshotTree(strongFolder_);
    // The master key the old password opens now. After the change the new password must open
    // exactly this key, so the data stays readable without being re-encrypted.
    const std::optional<std::vector<uint8_t>> master = MasterKeyOf(StrongContainer(), kOldPassword);
    ASSERT_TRUE(master.has_value());
    // Compares the raw bytes of every parsed slot, so a change to any slot, active or not, counts
    // as a write.
    const auto slotBytes = [&] {
        const auto keySlots = SlotsOf(StrongContainer());
        return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(keySlots.data()),
                                    reinterpret_cast<const uint8_t*>(keySlots.data()) + sizeof(keySlots));
    };
    const std::vector<uint8_t> original = slotBytes();

    bool answered = false;
    // Registered before the command is dispatched. The callback runs once the dialog is open
    // modally, and DispatchCommand returns only after the dialog closes.
    WhenDialog<CChangePasswordDlg>([&](CChangePasswordDlg* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "修改密码");
        EXPECT_TRUE(dialog->Control<QLabel>(1068)->text().contains(QString::fromStdString(strongFolder_)));
        auto* meter = dialog->Control<QLabel>(1067);
        EXPECT_EQ(meter->text(), "空");
        auto* oldField = dialog->Control<QLineEdit>(1064);
        auto* newField = dialog->Control<QLineEdit>(1065);
        auto* confirmation = dialog->Control<QLineEdit>(1066);
        for (auto* field : {oldField, newField, confirmation}) EXPECT_EQ(field->echoMode(), QLineEdit::Password);

        struct Step {
            QString old, fresh, again;
            int message;
        };
        // Each refusal is tried in order against the same open dialog. The cases are an empty old
        // password, a new one of 256 characters, a confirmation that differs, and an old password
        // that does not open the slots. Each must show exactly its one message and leave the
        // dialog open and the slots unchanged.
        const Step refusals[] = {
            {"", kNewPassword, kNewPassword, kStringPasswordEmpty},
            {kOldPassword, QString(256, 'n'), QString(256, 'n'), kStringPasswordTooLong},
            {kOldPassword, kNewPassword, "something else", kStringPasswordsDiffer},
            {"not the old password", kNewPassword, kNewPassword, kStringWrongPassword},
        };
        for (const Step& step : refusals) {
            SCOPED_TRACE(step.message);
            boxes_.Clear();
            oldField->setText(step.old);
            newField->setText(step.fresh);
            confirmation->setText(step.again);
            Click(dialog, IDOK);
            EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{step.message});
            // Refusals belong to the dialog itself, whose object name comes from
            // kDialogChangePassword's number.
            EXPECT_EQ(boxes_.Shown().front().ownerName, "dlg157");
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_FALSE(dialog->Changed());
            EXPECT_EQ(slotBytes(), original) << "nothing written";
        }
        // The last refusal left kNewPassword, 49 bytes, in the new field, so the meter is rating
        // that text.
        EXPECT_EQ(meter->text(), "很好");  // the meter rates the strong kind: 49 bytes are fine
        boxes_.Clear();
        oldField->setText(kOldPassword);
        newField->setText(kNewPassword);
        confirmation->setText(kNewPassword);
        Click(dialog, IDOK);
        answered = true;
    });
    window_->DispatchCommand(kChangePasswordCommand);
    ASSERT_TRUE(answered);
    // Success shows exactly one box, the confirmation. No refusal from the loop shows up here,
    // since boxes_ was cleared before the last click.
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_TRUE(boxes_.Shown().front().text.contains(QStringLiteral("密码已修改"))) << boxes_.Shown().front().text.toStdString();

    // The new password opens the same master key; the old one opens nothing.
    EXPECT_FALSE(MasterKeyOf(StrongContainer(), kOldPassword).has_value());
    EXPECT_EQ(MasterKeyOf(StrongContainer(), kNewPassword), master);
    // Exactly one active slot means the new password took the old slot's place rather than being
    // added beside it.
    int active = 0;
    for (const KEY_SLOT& slot : SlotsOf(StrongContainer())) active += KeySlotActive(slot) ? 1 : 0;
    EXPECT_EQ(active, 1);
    // Still mounted, every file as it was.
    EXPECT_TRUE(IsMountPoint(strongFolder_));
    EXPECT_EQ(SnapshotTree(strongFolder_), files);

    // Unmounted and mounted again: the old password is refused, the new one mounts it.
    MountedVolumeList list;
    ASSERT_TRUE(control_.GetVolumeList(&list));
    const MountedVolumeRows rows = ArrangeVolumeRows(list);
    RecordingUser user;
    for (int row = 0; row < rows.RowCount(); ++row) {
        if (WireText(rows.EntryOfRow(row)->Volume.AccessPath).toStdString() == strongFolder_) {
            ASSERT_TRUE(UnmountEntry(rows, row, control_, user));
        }
    }
    // After the unmount the access path itself is gone. That is what IsMountPoint relies on to
    // report false.
    ASSERT_FALSE(fs::exists(strongFolder_));
    ASSERT_TRUE(control_.GetVolumeList(&list));
    // Opening uses a fresh volume list taken after the unmount, so the folder is not seen as still
    // mounted.
    CLockFolderOpen open(control_, user, list, false, QStringLiteral("/usr/bin/tessaline"));
    ASSERT_EQ(open.ReadContainer(QString::fromStdString(StrongContainer())), 0);
    const QString proposed = open.ProposeAccessPath();
    // The old password is refused with exactly the wrong-password message. The new one then mounts
    // the same container with its files unchanged.
    EXPECT_FALSE(open.Accept(proposed, kOldPassword));
    EXPECT_EQ(user.TakeMessages(), std::vector<int>{kStringWrongPassword});
    ASSERT_TRUE(open.Accept(proposed, kNewPassword));
    EXPECT_TRUE(IsMountPoint(strongFolder_));
    EXPECT_EQ(SnapshotTree(strongFolder_), files);
}

TEST_F(ChangePassword, CancelChangesNothing) {
    SelectRowOf(strongFolder_);
    const std::optional<std::vector<uint8_t>> master = MasterKeyOf(StrongContainer(), kOldPassword);
    WhenDialog<CChangePasswordDlg>([&](CChangePasswordDlg* dialog) {
        dialog->Control<QLineEdit>(1064)->setText(kOldPassword);
        dialog->Control<QLineEdit>(1065)->setText(kNewPassword);
        dialog->Control<QLineEdit>(1066)->setText(kNewPassword);
        // The dialog is cancelled with valid, matching passwords already typed. Cancel must
        // discard them, not apply them.
        Click(dialog, IDCANCEL);
    });
    window_->DispatchCommand(kChangePasswordCommand);
    // No box at all. Cancel neither confirms nor refuses anything.
    EXPECT_TRUE(boxes_.Shown().empty());
    // The old password still opens the same master key and the new one opens nothing, so the slots
    // were not touched.
    EXPECT_EQ(MasterKeyOf(StrongContainer(), kOldPassword), master);
    EXPECT_FALSE(MasterKeyOf(StrongContainer(), kNewPassword).has_value());
}

}  // namespace
