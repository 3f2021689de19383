// The check at the window's GUI-only entry points (job reports, the track list's key changes,
// job starts, history saves): the caller runs on the application object's thread. Two pointer
// reads, so it stays on in every build; a call from another thread stops the program with the
// entry point's name instead of racing on records and widgets (docs/threads.md).
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

namespace sorvana::gui::detail {

inline void assert_gui_thread(const char* where) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() != app->thread())
        qFatal("%s called off the GUI thread", where);
}

}  // namespace sorvana::gui::detail

#define SORVANA_ASSERT_GUI_THREAD() ::sorvana::gui::detail::assert_gui_thread(static_cast<const char*>(__func__))
