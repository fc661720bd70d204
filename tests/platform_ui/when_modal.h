// Answers a modal window that the next statement opens: action runs inside that
// window's own loop once a window of type T is the active modal one.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <functional>

template <typename T>
void WhenModal(std::function<void(T*)> action) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, action = std::move(action)] {
        if (T* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            action(window);
        }
    });
    poll->start(10);
}
