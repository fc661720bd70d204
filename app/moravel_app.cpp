#include "app/moravel_app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include "app/instance_channel.h"
#include "app/instance_mutex.h"
#include "app/program_context.h"
#include "app/show_message.h"
#include "app/ui/main_dlg.h"
#include "platform/system/desktop_user.h"
#include "platform/ui/folder_picker.h"
#include "platform/ui/kit_application.h"
#include "res/string_table.h"

namespace {

constexpr int kRestartWaitMs = 2000;
constexpr char kHelperName[] = "ServiceKvx";
constexpr int kExitFailed = 1;

// The helper runs as root: only a file that no one but root (or this program's own
// user) can have changed is started.
bool IsTrustedExecutable(const QString& path) {
    struct stat info{};
    const QByteArray local = path.toLocal8Bit();
    if (stat(local.constData(), &info) != 0 || !S_ISREG(info.st_mode) || access(local.constData(), X_OK) != 0) {
        return false;
    }
    const bool ownedWell = info.st_uid == 0 || info.st_uid == geteuid();
    return ownedWell && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

CMoravelApp::CMoravelApp(QString programPath) : programPath_(std::move(programPath)) {}

int CMoravelApp::InitInstance(const QStringList& arguments) {
    ui::InstallChineseQtTexts();

    if (programPath_.isEmpty()) {
        programPath_ = QCoreApplication::applicationFilePath();
    }
    if (programPath_.isEmpty()) {
        ShowErrorMessage(nullptr, kStringNoProgramPath);
        return kExitFailed;
    }
    programDirectory_ = QFileInfo(programPath_).absolutePath();

    if (geteuid() != 0) {
        ShowMessage(nullptr, kStringNotAdministrator);
        return kExitFailed;
    }

    // The choosers start where the person who started the program keeps their files.
    if (DesktopUser user; FindDesktopUser(&user) && QFileInfo(QString::fromStdString(user.home)).isDir()) {
        ui::SetChooserStartFolder(QString::fromStdString(user.home));
    }

    restart_ = ParseRestartSwitch(CommandLineOf(arguments));

    CInstanceMutex mutex;
    if (!mutex.Create() || mutex.Wait(restart_.restart ? kRestartWaitMs : 0) != 0) {
        CInstanceChannel::Post(kActivationMessage);
        return 0;
    }
    // Declared after the lock, so it closes first: a restarted instance that takes the
    // lock next makes a socket of its own at the same place.
    CInstanceChannel channel;
    channel.Listen();  // without it the program runs on; a second instance just finds no one to wake

    if (!restart_.restart) {
        StartHelperProgram();
    }

    settings_.Load(SettingsFilePath(programDirectory_));

    driver_.Open();
    if (!driver_.IsOpen()) {
        ShowDriverNotStarted(nullptr, true);
        return kExitFailed;  // the channel closes, then the lock is given back
    }

    ProgramContext program{settings_, driver_, programPath_, restart_, {}};
    CMainDlg mainWindow(program);
    QObject::connect(&channel, &CInstanceChannel::ActivationMessage, &mainWindow, [&] {
        mainWindow.OnActivationMessage();
    });
    QObject::connect(&channel, &CInstanceChannel::ServiceCloseMessage, &mainWindow, [&] {
        mainWindow.OnServiceCloseMessage();
    });
    mainWindow.DoModal();
    return 0;  // the window goes, the channel closes, then the lock is given back
}

void CMoravelApp::StartHelperProgram() const {
    const QString helper = programDirectory_ + QLatin1Char('/') + QLatin1String(kHelperName);
    if (IsTrustedExecutable(helper)) {
        QProcess::startDetached(helper, {QStringLiteral("/Embedding")});  // its result is not examined
    }
}
