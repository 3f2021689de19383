#include "gui/main_window/single_instance.h"

#include "gui/main_window/main_window.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace sorvana::gui {

namespace {

// How long a later start waits for the window to take its paths; the window may be busy.
constexpr int CONNECT_MS = 1500;
constexpr int REPLY_MS = 5000;
// A request is one line of JSON; anything longer is no request of ours.
constexpr qint64 MAX_REQUEST_BYTES = 4 << 20;

QString runtime_folder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

QString user_tag() {
#ifndef _WIN32
    return QString::number(::getuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read_request(socket); });
            if (socket->bytesAvailable() > 0) read_request(socket);
        }
    });
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::server_name() {
#ifdef _WIN32
    return QStringLiteral("sorvana-") + user_tag();  // a named pipe, private to the session
#else
    return QDir(runtime_folder()).filePath(QStringLiteral("sorvana-") + user_tag());
#endif
}

bool SingleInstance::hand_over(const QStringList& paths) {
    QLocalSocket socket;
    socket.connectToServer(server_name());
    if (!socket.waitForConnected(CONNECT_MS)) return false;
    QJsonArray list;
    for (const QString& path : paths) list.append(QFileInfo(path).absoluteFilePath());
    socket.write(QJsonDocument(QJsonObject{{"paths", list}}).toJson(QJsonDocument::Compact) + '\n');
    if (!socket.waitForBytesWritten(REPLY_MS)) return false;
    // The window reads the request when its event loop turns; once written, it is its to take.
    socket.waitForReadyRead(REPLY_MS);
    return true;
}

bool SingleInstance::listen() {
    // Two starts at the same moment: one listens, the other hands over once it can.
    QLockFile lock(QDir(runtime_folder()).filePath(QStringLiteral("sorvana-") + user_tag() + ".lock"));
    lock.tryLock(CONNECT_MS);
    QLocalSocket probe;
    probe.connectToServer(server_name());
    if (probe.waitForConnected(CONNECT_MS)) return false;
    QLocalServer::removeServer(server_name());  // what a crashed window left behind
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    return server_.listen(server_name());
}

void SingleInstance::serve(MainWindow& window) {
    receiver_ = [&window](const QStringList& paths) {
        if (!paths.isEmpty()) window.open_paths(paths);
        bring_to_front(window);
    };
    for (const QStringList& paths : waiting_) receiver_(paths);
    if (raise_waiting_ && waiting_.empty()) receiver_({});
    waiting_.clear();
    raise_waiting_ = false;
}

void SingleInstance::read_request(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > MAX_REQUEST_BYTES) socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(MAX_REQUEST_BYTES);
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    QStringList paths;
    if (doc.isObject()) {
        for (const auto& value : doc.object().value("paths").toArray()) {
            if (value.isString() && !value.toString().isEmpty()) paths << value.toString();
        }
    }
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();
    if (doc.isObject()) deliver(paths);
}

void SingleInstance::deliver(const QStringList& paths) {
    if (receiver_) {
        receiver_(paths);
        return;
    }
    if (!paths.isEmpty()) waiting_.push_back(paths);
    raise_waiting_ = true;
}

void bring_to_front(QWidget& window) {
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace sorvana::gui
