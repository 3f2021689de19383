/*
 * Builds a modal question whose answer is the dialog result: the retry button accepts, the leave
 * button rejects, and the caller acts on what exec() returns.
 */
#include "gui/dialogs/bootstrap_ui_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvana::gui {

BlockingRetryDialog::BlockingRetryDialog(const QString& title, const QString& message, QWidget* parent)
    : QDialog(parent) {
    setModal(true);
    setWindowTitle(title);
    setMinimumWidth(500);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(title.toUpper(), this);
    heading->setObjectName("title");
    layout->addWidget(heading);
    auto* text = new QLabel(message, this);
    text->setWordWrap(true);
    layout->addWidget(text);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* leave = new QPushButton(QString::fromUtf8("Thoát"), this);
    auto* retry = new QPushButton(QString::fromUtf8("THỬ LẠI"), this);
    retry->setObjectName("primary");
    // Enter therefore means another try, while Esc and closing the window go through
    // QDialog::reject and count as leaving.
    retry->setDefault(true);
    buttons->addWidget(leave);
    buttons->addWidget(retry);
    layout->addLayout(buttons);
    connect(leave, &QPushButton::clicked, this, &QDialog::reject);
    connect(retry, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace sorvana::gui
