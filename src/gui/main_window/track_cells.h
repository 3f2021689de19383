// Not part of the main window's API: the cells of the track table. Each row keeps one shared
// set of its shown values, built once per render; its ten cells answer from it. A large
// library then costs ten small items per row instead of a stored value per cell and role.
// GUI thread.
#pragma once

#include "core/models/track_result.h"

#include <QColor>
#include <QString>
#include <QTableWidgetItem>

#include <array>
#include <memory>
#include <optional>

namespace sorvana::gui::detail {

inline constexpr int HAYSTACK_ROLE = Qt::UserRole + 1;     // folded search text (TRACK cell)
inline constexpr int LOW_QUALITY_ROLE = Qt::UserRole + 2;  // the record's quality is low (TRACK cell)
inline constexpr int CELL_COUNT = 10;

struct RowCells {
    QString key;
    std::array<QString, CELL_COUNT> texts;
    // Tooltips are built when asked for: only a hovered cell needs its text.
    QString file_name;
    QString engine_version;
    double added_at = 0;
    bool has_confidence = false;
    core::AudioQuality quality;
    QString bpm_tooltip;
    QString error;
    QString haystack;
    QColor chip_background;
    QColor chip_foreground;
    bool chip = false;
    bool ambiguous = false;
    bool low = false;
    bool good = false;
};

// Everything one row shows of its record; has_job: an analysis job runs for it.
std::shared_ptr<const RowCells> build_row_cells(const core::TrackResult& result, const QString& key, bool has_job,
                                                std::optional<bool> file_exists = std::nullopt);
QString track_tooltip(const RowCells& row);

class TrackCell : public QTableWidgetItem {
public:
    TrackCell(int column, std::shared_ptr<const RowCells> row);
    QVariant data(int role) const override;
    QTableWidgetItem* clone() const override { return new TrackCell(*this); }
    // New values for the row; a value set on the cell directly (setText and the like) gives way.
    void set_row(std::shared_ptr<const RowCells> row);
    const RowCells& row() const { return *row_; }

private:
    int column_;
    std::shared_ptr<const RowCells> row_;
};

}  // namespace sorvana::gui::detail
