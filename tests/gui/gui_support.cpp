/*
 * Gives widget tests their application object, a text log of a media player's signals, and
 * automatic answers to modal dialogs. A command that opens a modal dialog blocks its caller in a
 * nested event loop, but timers still fire there. ModalAnswerer relies on this: its timer calls
 * poll(), which looks up the active modal widget and closes it or hands it to the handler, letting
 * the blocked command continue. It must therefore exist before the command is called.
 */
#include "gui/gui_support.h"

#include <QAbstractButton>
#include <QDialog>
#include <QMediaPlayer>
#include <QProgressDialog>
#include <QPushButton>

namespace sorvana::test {

// The connections hold `reports` by reference and have no receiver object, so the list must
// outlive the player.
void record_player_reports(QMediaPlayer* player, QStringList& reports) {
    const auto note = [player, &reports](const QString& what) {
        reports << what + " @" + QString::number(player->position());
    };
    QObject::connect(player, &QMediaPlayer::sourceChanged, [note](const QUrl& u) { note("source " + u.fileName()); });
    QObject::connect(player, &QMediaPlayer::playbackStateChanged, [note](int s) { note("state " + QString::number(s)); });
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, [note](int s) { note("media " + QString::number(s)); });
    QObject::connect(player, &QMediaPlayer::errorOccurred, [note](int, const QString& m) { note("error " + m); });
}

QApplication& gui_app() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: widgets and pixmaps kept by function statics would outlive it at exit.
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

ModalAnswerer::ModalAnswerer(QMessageBox::StandardButton button, std::function<void(QDialog*)> handle)
    : button_(button), handle_(std::move(handle)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
}

ModalAnswerer::~ModalAnswerer() { timer_.stop(); }

void ModalAnswerer::poll() {
    auto* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen_ << box->windowTitle() + QStringLiteral(": ") + box->text();
        // A matching text wins over `button_`; if no button has that text, the standard button is
        // tried next.
        if (!button_text_.isEmpty()) {
            for (auto* b : box->buttons()) {
                if (b->text() == button_text_) {
                    b->click();
                    return;
                }
            }
        }
        if (auto* b = box->button(button_)) {
            b->click();
        } else {
            box->reject();
        }
        return;
    }
    // A progress dialog asks nothing: the work that shows it also closes it.
    if (qobject_cast<QProgressDialog*>(modal)) return;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        if (handle_) {
            // A handler that leaves the dialog open is called again on a later tick.
            handle_(dialog);
        } else {
            dialog->reject();
        }
    }
}

}  // namespace sorvana::test
