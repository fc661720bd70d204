/*
 * Implements IWorkflowUser for a window. Messages and retry questions are message boxes owned by
 * owner_. Progress and waiting only run the event loop without user input, so the window keeps
 * painting while a procedure works.
 */
#include "app/ui/window_user.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "app/show_message.h"
#include "app/ui/busy_programs.h"
#include "platform/ui/message_boxes.h"
#include "res/string_table.h"

void CWindowUser::ShowProgress(const QString& /*status*/, int /*percent*/) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void CWindowUser::ShowMessage(int stringId) { ::ShowMessage(owner_, stringId); }

void CWindowUser::ShowText(const QString& text) {
    ui::MessageBox({owner_, text, LoadResString(kStringCaption), ui::MessageIcon::Information, ui::MessageButtons::Ok, 0});
}

bool CWindowUser::AskRetry(int stringId) {
    QString text = LoadResString(stringId);
    // Only the volume-in-use question is extended, and only when a busy place was set and some
    // program using it is found.
    if (stringId == kStringVolumeInUse && !busyPlace_.isEmpty()) {
        const QString programs = BusyProgramsText(busyPlace_);
        if (!programs.isEmpty()) {
            text += QStringLiteral("\n\n") + programs;
        }
    }
    // True only for Retry; any other answer gives false.
    return ui::MessageBox({owner_, text, LoadResString(kStringCaption), ui::MessageIcon::Information,
                           ui::MessageButtons::RetryCancel, stringId}) == IDRETRY;
}

void CWindowUser::Wait(int milliseconds) {
    QEventLoop loop;
    // The timer's quit ends exec after the given time. With the loop as its context object, the
    // timer is dropped if the loop is destroyed first.
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}
