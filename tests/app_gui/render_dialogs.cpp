// render_dialogs OUTPUT_FOLDER: paints every dialog of the program, as it opens, into a
// PNG picture each (scripts/screenshots.sh runs it against a driver host with volumes
// mounted). The main window lists what the driver of $TESSALINE_ROOT serves.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "app/program_context.h"
#include "app/show_message.h"
#include "app/ui/about_dlg.h"
#include "app/ui/dismount_dlg.h"
#include "app/ui/main_dlg.h"
#include "app/ui/option_dlg.h"
#include "app/ui/wizard_dlg.h"
#include "app/workflows/common/path_users_text.h"
#include "app/workflows/folder/folder_refusals.h"
#include "platform/ui/kit_application.h"
#include "platform/ui/message_boxes.h"
#include "res/string_table.h"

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

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_dialogs OUTPUT_FOLDER\n");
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
    ok &= RenderMessage([] { ShowErrorMessage(nullptr, kStringDriverNotStarted); },
                        folder + "/message-driver-not-started.png");
    return ok ? 0 : 1;
}
