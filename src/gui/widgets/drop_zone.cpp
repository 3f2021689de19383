/*
 * Takes a drag on the strength of its URLs alone and looks for local paths only at the drop, where
 * those found go out in files_dropped for the receiver to handle.
 */
#include "gui/widgets/drop_zone.h"

#include "gui/widgets/drop_paths.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QVBoxLayout>

namespace sorvana::gui {

DropZone::DropZone(QWidget* parent) : QFrame(parent) {
    setAcceptDrops(true);
    setMinimumHeight(104);
    // The style sheet below selects the frame by this name.
    setObjectName("dropZone");
    setStyleSheet(QString::fromUtf8(
        "QFrame#dropZone { background: #171c23; border: 2px dashed #8f6632; border-radius: 12px; }"
        "QFrame#dropZone:hover { background: #362b20; border-color: #d5a04d; }"
        "QLabel { border: none; background: transparent; color: #d8c39b; }"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QString::fromUtf8("Kéo & thả file nhạc hoặc thư mục vào đây\nMP3 · WAV · FLAC · M4A · AAC · OGG · OPUS"), this);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // The label lies over the frame, so it lets mouse events through to it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label);
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void DropZone::dropEvent(QDropEvent* event) {
    const QStringList paths = paths_from_drop(event);
    // The drag may have been accepted for URLs that are not local files; then nothing is emitted.
    if (paths.isEmpty()) return;
    emit files_dropped(paths);
    event->acceptProposedAction();
}

}  // namespace sorvana::gui
