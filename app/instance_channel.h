// The two messages one instance of the program sends another: activation (a second
// instance asks the running one to come to the front) and service close (a helper asks
// it to end). They travel over a local socket beside the session's instance lock, which
// only root can reach; a sender of another user is refused all the same.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

inline constexpr char kActivationMessage[] = "Tessaline1.0";
inline constexpr char kServiceCloseMessage[] = "Tessaline1.0 Service";

class CInstanceChannel : public QObject {
    Q_OBJECT
public:
    // Listens on the session's socket; the caller holds the instance lock, so a socket
    // file already there is a stale one and is replaced. False when it cannot listen.
    bool Listen();

    // Sends message to the instance that listens; false when none listens.
    static bool Post(const char* message);

signals:
    void ActivationMessage();
    void ServiceCloseMessage();

private:
    void Accept();

    QLocalServer server_;
};
