// A dashed drop target frame that reports the local paths dropped on it. GUI thread.
#pragma once

#include <QFrame>
#include <QStringList>

namespace sorvana::gui {

class DropZone : public QFrame {
    Q_OBJECT
public:
    explicit DropZone(QWidget* parent = nullptr);

signals:
    void files_dropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace sorvana::gui
