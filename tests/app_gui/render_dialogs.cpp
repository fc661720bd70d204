// render_dialogs --driver-gone OUTPUT_FOLDER: paints the main window and its message
// after the driver host of $TESSALINE_ROOT was killed with volumes mounted.
// render_dialogs OUTPUT_FOLDER [HOME]: paints every dialog of the program, as it opens,
// into a PNG picture each (scripts/screenshots.sh runs it against a driver host with
// volumes mounted). The main window lists what the driver of $TESSALINE_ROOT serves.
// With HOME (a scratch home folder) it also encrypts HOME/工作 for real to paint the
// progress dialog mid-run, and paints the mount dialog over the container
// HOME/旧照片.kvx, which must not be mounted.
// Among the volumes mounted, a strong one gets its change-password dialog painted, and a
// compatible one the message that says why its password cannot change.
// With DISK (a partitioned scratch disk such as /dev/loop3) it paints the device dialogs:
// the partition list, the wizard's two pages, the progress dialog mid-run while it
// encrypts partition 1 for real, and the mount dialog over partition 2, which must be
// encrypted and not mounted.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "app/program_context.h"
#include "app/show_message.h"
#include "app/ui/about_dlg.h"
#include "app/ui/change_password_dlg.h"
#include "app/ui/device/lock_volume_create_dlg.h"
#include "app/ui/device/lock_volume_dlg.h"
#include "app/ui/device/lock_volume_open_dlg.h"
#include "app/ui/device/volume_list_dlg.h"
#include "app/ui/dismount_dlg.h"
#include "app/ui/folder/lock_folder_create_dlg.h"
#include "app/ui/folder/lock_folder_dlg.h"
#include "app/ui/folder/lock_folder_open_dlg.h"
#include "app/ui/main_dlg.h"
#include "app/ui/option_dlg.h"
#include "app/ui/wizard_dlg.h"
#include "app/volume/partition_names.h"
#include "app/workflows/common/open_for_user.h"
#include "app/workflows/common/password_code_page_check.h"
#include "app/workflows/common/path_users_text.h"
#include "app/workflows/folder/folder_refusals.h"
#include "formats/password_key.h"
#include "platform/system/disks.h"
#include "platform/ui/folder_picker.h"
#include "platform/ui/kit_application.h"
#include "platform/ui/message_boxes.h"
#include "res/string_table.h"
#include "tests/app_gui/file_dialog_answer.h"

namespace {

bool Save(QWidget& window, const QString& file) {
    const bool saved = window.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    return saved;
}

// A dialog painted as it looks once open.
bool Render(ui::KitDialog& dialog, const QString& file) {
    dialog.InitDialog();
    dialog.show();
    QApplication::processEvents();
    const bool saved = Save(dialog, file);
    dialog.hide();
    return saved;
}

// A message box, shown through the program's own facade and painted while it waits.
bool RenderMessage(const std::function<void()>& show, const QString& file) {
    bool saved = false;
    QTimer::singleShot(0, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            saved = Save(*box, file);
            box->close();
        }
    });
    show();
    return saved;
}

// Answers the file chooser that opens next with path, once painted into picture (when
// one is named).
void AnswerChooser(const QString& path, const QString& picture = {}) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, path, picture] {
        if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            if (!picture.isEmpty()) {
                // The folder's listing fills in from a thread of the dialog's own.
                QElapsedTimer listing;
                listing.start();
                while (listing.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 50);
                Save(*chooser, picture);
            }
            TypePathAndAccept(chooser, path);
        }
    });
    poll->start(10);
}

// The progress dialog of a real encryption, painted once when it shows files being copied.
class PaintedProgress : public CLockFolderCreateDlg {
public:
    PaintedProgress(CDriverControl& driver, QString file)
        : CLockFolderCreateDlg(driver, false, QStringLiteral("/usr/bin/tessaline"), DefaultHeaderKey()),
          file_(std::move(file)) {}
    void ShowProgress(const QString& status, int percent) override {
        CLockFolderCreateDlg::ShowProgress(status, percent);
        if (!saved_ && status.startsWith(QStringLiteral("复制文件"))) {
            QApplication::processEvents();
            saved_ = Save(*this, file_);
        }
    }
    bool Saved() const { return saved_; }

private:
    QString file_;
    bool saved_ = false;
};

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The folder wizard on both pages, the progress dialog mid-run, the mount dialog.
bool RenderFolderDialogs(CDriverControl& driver, const QString& home, const QString& folder) {
    bool ok = true;
    const QString work = home + "/工作";
    ok &= QDir().mkpath(work + "/报告");
    ok &= WriteFile(work + "/报告/季度报告.txt", QByteArray(4 << 20, 'r'));
    ok &= WriteFile(work + "/会议记录.txt", QByteArray(4 << 20, 'm'));
    {
        CLockFolderDlg wizard(work, PasswordCodePage());
        ok &= Render(wizard, folder + "/folder-wizard-container.png");
        wizard.show();
        wizard.DispatchCommand(1029);
        auto* page = wizard.findChild<ui::KitDialog*>("dlg140");
        page->Control<QLineEdit>(1031)->setText("picture password");
        page->Control<QLineEdit>(1024)->setText("picture password");
        page->Control<QLineEdit>(1025)->setText("常用的那个");
        QApplication::processEvents();
        ok &= Save(wizard, folder + "/folder-wizard-password.png");
        wizard.hide();
    }
    {
        PASSWORD_KEY key{};
        ok &= MakePasswordKey("picture password", &key) == PasswordKeyResult::Ok;
        PaintedProgress progress(driver, folder + "/folder-progress.png");
        progress.SetParameters(work, work + ".kvx", key, 1, QStringLiteral("常用的那个"));
        ok &= progress.DoModal() == IDOK && progress.Saved();
    }
    {
        MountedVolumeList mounted;
        driver.GetVolumeList(&mounted);
        // Where the program starts its choosers: the home of the user who launched it.
        ui::SetChooserStartFolder(home);
        AnswerChooser(home + "/旧照片.kvx", folder + "/file-chooser.png");
        CLockFolderOpenDlg mount(driver, mounted, false, QStringLiteral("/usr/bin/tessaline"), DefaultHeaderKey(),
                                 PasswordCodePage());
        ok &= Render(mount, folder + "/folder-mount.png");
    }
    return ok;
}

// The NT device path of partition number of disk ("/dev/loop3" gives "/dev/loop3p1").
QString PartitionPath(const QString& disk, int number) {
    std::u16string path;
    DiskNtPathOfBlockDevice(QStringLiteral("%1p%2").arg(disk).arg(number).toStdString(), &path);
    return QString::fromStdU16String(path);
}

// The device dialogs over the partitions of disk.
bool RenderDeviceDialogs(CDriverControl& driver, const QString& disk, const QString& folder) {
    bool ok = true;
    const QString first = PartitionPath(disk, 1);
    const QString second = PartitionPath(disk, 2);
    DiskPartitionList partitions;
    driver.EnumerateDisks(&partitions);
    const auto EntryOf = [&](const QString& path) -> DISK_PARTITION_ENTRY {
        for (const DISK_PARTITION_ENTRY& entry : partitions) {
            if (QString::fromStdU16String(DevicePathText(entry)) == path) return entry;
        }
        return {};
    };
    const auto SizeOf = [&](const QString& path) { return EntryOf(path).Size; };
    {
        CVolumeListDlg list(&partitions, CVolumeListDlg::kEncryptMode);
        ok &= Render(list, folder + "/device-list.png");
    }
    {
        CLockVolumeDlg wizard(driver, first, PasswordCodePage());
        wizard.SetDeviceName(PartitionDisplayName(EntryOf(first)));
        ok &= Render(wizard, folder + "/device-wizard-letter.png");
        wizard.show();
        wizard.DispatchCommand(1029);  // on to the password page
        auto* page = wizard.findChild<ui::KitDialog*>(QStringLiteral("dlg140"));
        for (const int id : {1031, 1024}) page->Control<QLineEdit>(id)->setText(QStringLiteral("device password"));
        page->Control<QLineEdit>(1025)->setText(QStringLiteral("书架第二层"));
        QApplication::processEvents();
        ok &= Save(wizard, folder + "/device-wizard-password.png");
    }
    {
        // Partition 1 encrypted for real, painted once formatting is under way.
        PASSWORD_KEY key{};
        MakePasswordKey("device password", &key);
        CLockVolumeCreateDlg progress(driver, false, DefaultHeaderKey());
        progress.SetParameters(0, 'F', SizeOf(first), first, key, 1, QStringLiteral("书架第二层"));
        bool saved = false;
        QObject::connect(progress.Control<QProgressBar>(1027), &QProgressBar::valueChanged, &progress,
                         [&](int percent) {
                             if (!saved && percent >= 40) {
                                 saved = true;
                                 ok &= Save(progress, folder + "/device-progress.png");
                             }
                         });
        ok &= progress.DoModal() == IDOK && saved;
    }
    {
        CLockVolumeOpenDlg mount(driver, false, DefaultHeaderKey(), PasswordCodePage());
        mount.SetPartition(0, SizeOf(second), second);
        ok &= Render(mount, folder + "/device-mount.png");
    }
    ok &= RenderMessage(
        [&] {
            // As the partition list asks it: the partition named, Cancel the default.
            ui::MessageBoxRequest question{nullptr,
                                           LoadResString(kStringDeviceDataLost) + QStringLiteral("\n\n") +
                                               PartitionDisplayName(EntryOf(second)),
                                           LoadResString(kStringCaption), ui::MessageIcon::Information,
                                           ui::MessageButtons::OkCancel, kStringDeviceDataLost};
            question.cancelIsDefault = true;
            ui::MessageBox(question);
        },
        folder + "/message-device-data-lost.png");
    return ok;
}

// The change-password dialog of the first strong volume mounted, filled in, and the
// message a compatible volume's row gets instead. False when either kind is missing.
bool RenderPasswordDialogs(CDriverControl& driver, const QString& folder) {
    MountedVolumeList mounted;
    driver.GetVolumeList(&mounted);
    const MOUNTED_VOLUME* strong = nullptr;
    const MOUNTED_VOLUME* compatible = nullptr;
    for (const MOUNTED_VOLUME& entry : mounted) {
        const MOUNTED_VOLUME*& slot = entry.Volume.VolumeKind == kVolumeKindStrong ? strong : compatible;
        if (slot == nullptr) slot = &entry;
    }
    if (strong == nullptr || compatible == nullptr) {
        std::fprintf(stderr, "render_dialogs: no strong and compatible volume mounted side by side\n");
        return false;
    }
    CChangePasswordDlg dialog(*strong, PasswordSettings{});
    dialog.InitDialog();
    dialog.Control<QLineEdit>(1064)->setText(QStringLiteral("safe password"));
    dialog.Control<QLineEdit>(1065)->setText(QStringLiteral("a much longer safe password"));
    dialog.Control<QLineEdit>(1066)->setText(QStringLiteral("a much longer safe password"));
    bool ok = Render(dialog, folder + "/change-password.png");
    ok &= RenderMessage(
        [&] { ui::MessageBox({nullptr, CompatiblePasswordText(*compatible), LoadResString(kStringCaption)}); },
        folder + "/message-password-is-key.png");
    return ok;
}

}  // namespace

// The message of a start without a driver, and that of an access path no file manager
// can open.
bool RenderDriverMessages(const QString& folder) {
    bool ok = RenderMessage([] { ShowDriverNotStarted(nullptr, true); }, folder + "/message-driver-not-started.png");
    ok &= RenderMessage(
        [] {
            const QString place = QStringLiteral("/home/ann/我的文档");
            ui::MessageBox({nullptr, FolderNotOpenedText(place, place), LoadResString(kStringCaption),
                            ui::MessageIcon::Information, ui::MessageButtons::Ok, 0});
        },
        folder + "/message-folder-not-opened.png");
    ok &= RenderMessage(
        [] {
            // As the password page refuses a password its code page cannot hold.
            const PasswordCodePage latin = PasswordCodePage::Named("ISO-8859-1").value_or(PasswordCodePage());
            ui::MessageBox({nullptr, PasswordCodePageRefusal(QStringLiteral("密码密码"), latin),
                            LoadResString(kStringCaption), ui::MessageIcon::Information, ui::MessageButtons::Ok, 0});
        },
        folder + "/message-password-code-page.png");
    return ok;
}

// The main window after the driver host was killed under it, with what is still
// mounted, and the message its commands then show.
int RenderDriverGone(const QString& folder) {
    CAppSettings settings;
    // The window stays open under the messages below: its welcome must not come up
    // in their event loops and wait there for an answer.
    settings.SetShowWelcome(0);
    CDriverControl driver;
    ProgramContext program{settings, driver, QStringLiteral("/usr/bin/tessaline"), {}, {}};
    CMainDlg window(program);
    bool ok = Render(window, folder + "/main-window-driver-gone.png");
    ok &= RenderMessage([&] { ShowDriverNotStarted(&window, false); }, folder + "/message-driver-gone.png");
    ok &= RenderDriverMessages(folder);
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ui::InstallChineseQtTexts();
    if (argc == 3 && QByteArray(argv[1]) == "--driver-gone") {
        return RenderDriverGone(QString::fromLocal8Bit(argv[2]));
    }
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: render_dialogs OUTPUT_FOLDER [HOME [DISK]]\n"
                             "       render_dialogs --driver-gone OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    CAppSettings settings;  // the defaults: every box of the settings dialog checked
    CDriverControl driver;
    driver.Open();
    ProgramContext program{settings, driver, QStringLiteral("/usr/bin/tessaline"), {}, {}};

    bool ok = true;
    {
        CMainDlg window(program);
        ok &= Render(window, folder + "/main-window.png");
    }
    {
        CWizardDlg welcome(program);
        ok &= Render(welcome, folder + "/welcome.png");
    }
    {
        COptionDlg options(settings);
        ok &= Render(options, folder + "/settings.png");
    }
    {
        CAboutDlg about;
        ok &= Render(about, folder + "/about.png");
    }
    {
        // Painted before its first tick: it waits for no volume here.
        CDismountDlg dismount(driver, 'T', 0);
        dismount.show();
        QApplication::processEvents();
        ok &= Save(dismount, folder + "/dismount.png");
    }
    ok &= RenderPasswordDialogs(driver, folder);
    if (argc >= 3) {
        ok &= RenderFolderDialogs(driver, QString::fromLocal8Bit(argv[2]), folder);
    }
    if (argc == 4) {
        ok &= RenderDeviceDialogs(driver, QString::fromLocal8Bit(argv[3]), folder);
        // The device encrypted above is mounted: its row names the partition.
        CMainDlg window(program);
        ok &= Render(window, folder + "/main-window-device.png");
    }
    ok &= RenderMessage(
        [] {
            ui::MessageBox({nullptr, LoadResString(kStringVolumeInUse), LoadResString(kStringCaption),
                            ui::MessageIcon::Information, ui::MessageButtons::RetryCancel, kStringVolumeInUse});
        },
        folder + "/message-volume-in-use.png");
    ok &= RenderMessage(
        [] {
            // How a folder that programs use is refused: one line for each of them.
            const QString details = FolderUsersDetails(std::vector<PathUser>{
                {4211, "bash", "/home/ann/我的文档"}, {4380, "soffice.bin", "/home/ann/我的文档/报告/年度总结.odt"}});
            ui::MessageBox({nullptr, MessageWithDetails(kStringFolderNotWritable, details),
                            LoadResString(kStringCaption), ui::MessageIcon::Information, ui::MessageButtons::Ok, 0});
        },
        folder + "/message-folder-in-use.png");
    ok &= RenderDriverMessages(folder);
    return ok ? 0 : 1;
}
