// The program from start to end: the checks and preparations of start-up in their
// order, then the main window, run modally until it closes.
#pragma once

#include <QString>
#include <QStringList>

#include "app/restart_switch.h"
#include "app/settings/app_settings.h"
#include "app/volume/driver_control.h"

class CMoravelApp {
public:
    // programPath: the running executable (empty: the one the system reports). Tests give
    // a path of their own to place the helper program and the settings file beside it.
    explicit CMoravelApp(QString programPath = {});

    // Start-up, the main window, and the end; returns the process's exit code. A
    // QApplication must exist. In this order:
    //   - Qt's own texts in Chinese.
    //   - The program's path (message 105 when it cannot be read) and its folder.
    //   - Root only (message 145); the choosers start in the home of the person who
    //     started the program (behind pkexec or sudo).
    //   - The restart switch.
    //   - One instance per session: a running one is asked to come to the front, and
    //     this one ends with 0. A restarted one waits up to 2 s for the old one to go.
    //   - The helper program ServiceKvx beside the program, unless restarted.
    //   - (No skin: the desktop's own style.)
    //   - The settings.
    //   - The driver (message 102 when no nimbrel answers).
    //   - The main window, modally; then the instance lock is given back.
    int InitInstance(const QStringList& arguments);

    const RestartSwitch& Restart() const { return restart_; }

private:
    void StartHelperProgram() const;

    QString programPath_;
    QString programDirectory_;
    RestartSwitch restart_;
    CAppSettings settings_;
    CDriverControl driver_;
};
