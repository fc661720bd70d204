// render_dialogs OUTPUT_FOLDER [HOME]: paints every dialog of the program, as it opens,
// into a PNG picture each (scripts/screenshots.sh runs it against a driver host with
// volumes mounted). The main window lists what the driver of $TESSALINE_ROOT serves.
// With HOME (a scratch home folder) it also encrypts HOME/工作 for real to paint the
// progress dialog mid-run, and paints the mount dialog over the container
// HOME/旧照片.kvx, which must not be mounted.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "app/program_context.h"
#include "app/show_message.h"
#include "app/ui/about_dlg.h"
#include "app/ui/dismount_dlg.h"
#include "app/ui/folder/lock_folder_create_dlg.h"
#include "app/ui/folder/lock_folder_dlg.h"
#include "app/ui/folder/lock_folder_open_dlg.h"
#include "app/ui/main_dlg.h"
#include "app/ui/option_dlg.h"
#include "app/ui/wizard_dlg.h"
#include "formats/password_key.h"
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

// Answers the file chooser that opens next with path.
void AnswerChooser(const QString& path) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, path] {
        if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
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
        AnswerChooser(home + "/旧照片.kvx");
        CLockFolderOpenDlg mount(driver, mounted, false, QStringLiteral("/usr/bin/tessaline"), DefaultHeaderKey(),
                                 PasswordCodePage());
        ok &= Render(mount, folder + "/folder-mount.png");
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: render_dialogs OUTPUT_FOLDER [HOME]\n");
        return 2;
    }
    ui::InstallChineseQtTexts();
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
    if (argc == 3) {
        ok &= RenderFolderDialogs(driver, QString::fromLocal8Bit(argv[2]), folder);
    }
    ok &= RenderMessage(
        [] {
            ui::MessageBox({nullptr, LoadResString(kStringVolumeInUse), LoadResString(kStringCaption),
                            ui::MessageIcon::Information, ui::MessageButtons::RetryCancel, kStringVolumeInUse});
        },
        folder + "/message-volume-in-use.png");
    ok &= RenderMessage([] { ShowErrorMessage(nullptr, kStringDriverNotStarted); },
                        folder + "/message-driver-not-started.png");
    return ok ? 0 : 1;
}
