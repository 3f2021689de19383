/*
 * Shows a file or opens a folder in the desktop's file manager and reports failure as text, where
 * an empty text means success. reveal_in_file_manager makes the path absolute, asks over D-Bus
 * where that is built in, and otherwise starts the platform's command. A D-Bus error arrives
 * later, from the event loop, and leads to open_folder on the file's folder.
 */
#include "gui/platform/file_manager.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QUrl>

#ifdef SORVANA_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#endif

namespace sorvana::gui {

namespace {

QString folder_of(const QString& path) { return QFileInfo(path).absolutePath(); }

// Starts the program with its arguments as separate words: no shell sees the path.
QString start_detached(const FileManagerCommand& command) {
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    // The program's output is discarded, so it does not mix with this application's own.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    if (!command.native_arguments.isEmpty()) process.setNativeArguments(command.native_arguments);
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->flags |= 0x08000000;  // CREATE_NO_WINDOW
    });
#endif
    // Success means only that the program started; its exit code is not seen.
    if (process.startDetached()) return {};
    const QString why = process.errorString();
    // QProcess gives "Unknown error" when it has no specific reason; a message naming the program
    // says more.
    return why.isEmpty() || why == QStringLiteral("Unknown error") ? QStringLiteral("Không chạy được %1").arg(command.program)
                                                                   : why;
}

#ifdef SORVANA_HAVE_DBUS
// A reply that takes longer counts as an error, so the folder is opened then too.
constexpr int FILE_MANAGER_TIMEOUT_MS = 5000;

// Asks a FileManager1 file manager to show the file; false when there is no session bus. The
// answer comes later: an error (no such service, a failure) opens the folder instead.
bool ask_file_manager(const QString& path, QObject* context, const std::function<void(const QString&)>& failed) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // False sends the caller on to the platform command; true means only that the question was
    // sent.
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a string, so the path is turned into a file URL and both
    // arguments must be present.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // The watcher belongs to `context`: if that object is destroyed before the reply, the handler
    // does not run and `failed` is not called.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, FILE_MANAGER_TIMEOUT_MS), context);
    // Path and callback are captured by copy, since the references passed in may be gone when the
    // reply arrives.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, path, failed] {
        // Deleted later, not at once, because the watcher is still emitting this signal.
        watcher->deleteLater();
        if (!watcher->isError()) return;
        const QString error = open_folder(folder_of(path));
        if (!error.isEmpty() && failed) failed(error);
    });
    return true;
}
#endif

}  // namespace

FileManagerCommand explorer_select_command(const QString& path) {
#if defined(Q_OS_MACOS)
    return {QStringLiteral("open"), {QStringLiteral("-R"), path}, {}};
#elif defined(Q_OS_WIN)
    // Passed as native text because QProcess would quote the whole argument when the path has
    // spaces, while Explorer expects quotes around the path alone.
    return {QStringLiteral("explorer.exe"), {}, QStringLiteral("/select,\"%1\"").arg(QDir::toNativeSeparators(path))};
#else
    return {QStringLiteral("xdg-open"), {folder_of(path)}, {}};
#endif
}

QString open_folder(const QString& folder) {
    const QString absolute = QFileInfo(folder).absoluteFilePath();  // never taken for an option
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(absolute))) return {};
    return QStringLiteral("Không mở được %1").arg(absolute);
#else
    return start_detached({QStringLiteral("xdg-open"), {absolute}, {}});
#endif
}

void reveal_in_file_manager(const QString& path, QObject* context, std::function<void(const QString&)> failed) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
#ifdef SORVANA_HAVE_DBUS
    if (ask_file_manager(absolute, context, failed)) return;
#else
    Q_UNUSED(context);
#endif
    const QString error = start_detached(explorer_select_command(absolute));
    // On this path `failed` runs before the function returns; an empty callback is allowed.
    if (!error.isEmpty() && failed) failed(error);
}

}  // namespace sorvana::gui
