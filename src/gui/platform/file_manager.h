// Showing files and folders in the system's file manager: the command for each platform, started
// without a shell (paths are arguments, never command text), and on Linux the freedesktop
// FileManager1 call that opens the folder with the file selected. GUI thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

namespace sorvana::gui {

struct FileManagerCommand {
    QString program;
    QStringList arguments;
    // Windows only: the command line after the program, passed as it is.
    QString native_arguments;
};

// macOS: open -R {path}; Windows: explorer.exe /select,"{path}"; elsewhere: xdg-open on the
// file's folder (no file manager command line can select a file there).
FileManagerCommand explorer_select_command(const QString& path);

// The desktop's default handler for a folder (xdg-open on Linux); an empty text on success,
// else why it could not start.
QString open_folder(const QString& folder);

// Opens the file's folder with the file selected. On Linux a file manager offering the
// freedesktop FileManager1 interface on the session bus is asked first (without waiting on the
// GUI thread); without one, or when it answers with an error, the folder is opened instead.
// `failed` gets the error text when nothing could be opened, possibly after this returns.
void reveal_in_file_manager(const QString& path, QObject* context, std::function<void(const QString&)> failed);

}  // namespace sorvana::gui
