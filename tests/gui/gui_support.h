// Helpers for the offscreen widget tests: the one application object, and answering the
// modal boxes a command opens, as a user would, without fixed waits.
#pragma once

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <functional>

class QMediaPlayer;

namespace sorvana::test {

// Keeps what the player reports (sources, states, media statuses, errors, each with the position
// at that moment) in `reports`, for the message of a failed wait.
void record_player_reports(QMediaPlayer* player, QStringList& reports);

// The process's QApplication, created on first use (or the one that already exists).
QApplication& gui_app();

// While alive, answers every modal dialog that opens: a message box by recording its title
// and text and pressing `button`; any other dialog by calling `handle` (default: reject).
class ModalAnswerer {
public:
    explicit ModalAnswerer(QMessageBox::StandardButton button = QMessageBox::Ok,
                           std::function<void(QDialog*)> handle = {});
    ~ModalAnswerer();
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

    // Titles and texts of the message boxes seen, in order ("title: text").
    const QStringList& seen() const { return seen_; }
    // Changes the answer for the boxes still to come.
    void set_button(QMessageBox::StandardButton button) { button_ = button; }
    // Presses the button with this text instead (for boxes with custom buttons).
    void set_button_text(const QString& text) { button_text_ = text; }

private:
    void poll();

    QTimer timer_;
    QMessageBox::StandardButton button_;
    QString button_text_;
    std::function<void(QDialog*)> handle_;
    QStringList seen_;
};

}  // namespace sorvana::test
