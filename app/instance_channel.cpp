/*
 * Carries one-line messages between instances over a local socket at the session's socket path.
 * The running instance calls Listen, and each new connection then goes through Accept, which
 * checks the peer's user, reads a single line and turns a known line into a signal. Any other
 * process calls the static Post, which connects, writes the message with a newline and waits for
 * it to leave.
 */
#include "app/instance_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QLocalSocket>

#include "app/instance_mutex.h"

namespace {

constexpr int kSendTimeoutMs = 1000;
constexpr qint64 kLongestMessage = 64;

// Only root, or this program's own user, may send.
bool PeerMaySend(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // SO_PEERCRED gives the user of the process at the other end; when it cannot be read, the peer
    // is refused.
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return false;
    }
    return peer.uid == 0 || peer.uid == geteuid();
}

}  // namespace

bool CInstanceChannel::Listen() {
    const QString path = SessionFilePath(kSocketSuffix);
    if (path.isEmpty()) {
        return false;
    }
    // Clears a socket file already at path; listening there would otherwise fail.
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path)) {
        return false;
    }
    connect(&server_, &QLocalServer::newConnection, this, &CInstanceChannel::Accept);
    return true;
}

void CInstanceChannel::Accept() {
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerMaySend(*socket)) {
            socket->abort();
            continue;
        }
        // One message a connection, a line of its own.
        const auto readMessage = [this, socket] {
            if (!socket->canReadLine()) {
                // With no full line yet, more than kLongestMessage buffered bytes end the
                // connection, so a sender cannot make the buffer grow without bound.
                if (socket->bytesAvailable() > kLongestMessage) {
                    socket->abort();
                }
                return;
            }
            const QByteArray line = socket->readLine(kLongestMessage).trimmed();
            socket->disconnectFromServer();
            if (line == kActivationMessage) {
                emit ActivationMessage();
            } else if (line == kServiceCloseMessage) {
                emit ServiceCloseMessage();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, readMessage);
        // Bytes that arrived before readyRead was connected raise no signal, so they are read now.
        if (socket->bytesAvailable() > 0) {
            readMessage();
        }
    }
}

bool CInstanceChannel::Post(const char* message) {
    const QString path = SessionFilePath(kSocketSuffix);
    if (path.isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kSendTimeoutMs)) {
        return false;
    }
    socket.write(QByteArray(message) + '\n');
    const bool sent = socket.waitForBytesWritten(kSendTimeoutMs);
    socket.disconnectFromServer();
    return sent;
}
