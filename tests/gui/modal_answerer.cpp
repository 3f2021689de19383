/*
 * Answers modal dialogs for tests: a timer looks for the active modal widget every 5 ms, which
 * also works inside a dialog's nested event loop while the test's own call is blocked. Message
 * boxes are recorded and clicked; other dialogs go to the handler or are rejected.
 */
#include "modal_answerer.h"

#include <QApplication>

#include <QAbstractButton>
#include <QDialog>
#include <QPushButton>

namespace sorvana::test {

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
            // Without the wanted button on the box, rejecting still closes it, so the blocked
            // caller gets control back.
            box->reject();
        }
        return;
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        if (handle_) {
            handle_(dialog);
        } else {
            dialog->reject();
        }
    }
}

}  // namespace sorvana::test
