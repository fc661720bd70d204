// Answers a modal window that the next statement opens: action runs inside that
// window's own loop once a window of type T is the active modal one.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace when_modal_detail {

// Polls for the active modal window until cast finds a T in it, then runs action once.
template <typename T, typename Cast>
void RunWhenActive(std::function<void(T*)> action, Cast cast) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, cast, action = std::move(action)] {
        if (T* window = cast(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            action(window);
        }
    });
    poll->start(10);
}

}  // namespace when_modal_detail

// For Qt's own windows (QFileDialog, QMessageBox, ...).
template <typename T>
void WhenModal(std::function<void(T*)> action) {
    when_modal_detail::RunWhenActive<T>(std::move(action), [](QWidget* window) { return qobject_cast<T*>(window); });
}

// For the program's dialog classes, which carry no Q_OBJECT of their own.
template <typename T>
void WhenDialog(std::function<void(T*)> action) {
    when_modal_detail::RunWhenActive<T>(std::move(action), [](QWidget* window) { return dynamic_cast<T*>(window); });
}
