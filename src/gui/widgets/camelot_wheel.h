// The Camelot wheel of the sidebar: 24 coloured cells in two rings, vector-painted, with the
// selected track's key lit and named in the hub. Codes and key names come from the key
// notation, so the wheel cannot disagree with the results. GUI thread.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <array>

namespace sorvana::gui {

class CamelotWheel : public QWidget {
    Q_OBJECT
public:
    // Base colour per Camelot number; entry 0 is number 12, entries 1 to 11 the numbers 1 to 11.
    static const std::array<QColor, 12> COLORS;
    static const char* const DEFAULT_TOOLTIP;

    explicit CamelotWheel(QWidget* parent = nullptr);

    // Trims, upper-cases and drops leading zeros (08a -> 8A); a code the key notation rejects
    // clears the selection.
    void set_current(const QString& camelot);
    const QString& current() const { return current_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString current_;
};

}  // namespace sorvana::gui
