/*
 * Turns a track record into the texts, flags and colours of one table row and answers Qt's role
 * queries from them. build_row_cells formats the record once into a RowCells, and each TrackCell
 * holding that row picks its value by column and role, adding brushes and fonts from one shared
 * style. Longer tooltips are put together only when a query asks for them. A value stored on the
 * item itself wins over the row, so set_row has to clear such values before new row data can show.
 */
#include "gui/main_window/track_cells.h"

#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"
#include "core/text/searchable_text.h"
#include "gui/widgets/camelot_chip_delegate.h"

#include <QApplication>
#include <QBrush>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QStyle>
#include <QStringBuilder>

#include <cmath>

namespace sorvana::gui::detail {

namespace {

// Holds finished QVariants, so data() can return one without building a brush or font for each
// query; a view asks again on every paint.
struct CellStyle {
    QVariant text{QBrush(QColor("#f2f5f7"))};
    QVariant error{QBrush(QColor("#ff8b8b"))};
    QVariant confidence{QBrush(QColor("#b8c7d9"))};
    QVariant confidence_ambiguous{QBrush(QColor("#e0c690"))};
    QVariant energy{QBrush(QColor("#ffe0a3"))};
    QVariant quality_low{QBrush(QColor("#ff6b6b"))};
    QVariant quality_good{QBrush(QColor("#72e2c2"))};
    QVariant quality_unknown{QBrush(QColor("#aeb8c6"))};
    QVariant transparent{QBrush(QColor(0, 0, 0, 0))};
    QVariant confidence_font;
    QVariant big_bold_font;
    QVariant centred{int(Qt::AlignCenter)};
    // The role value replaces the whole alignment, so the vertical part must be named along with
    // the left one.
    QVariant left{int(Qt::AlignLeft | Qt::AlignVCenter)};

    CellStyle() {
        QFont confidence_face(QStringLiteral("Inter"), 10);
        confidence_face.setWeight(QFont::DemiBold);
        confidence_font = confidence_face;
        QFont big(QStringLiteral("Inter"), 14);
        big.setWeight(QFont::Bold);
        big_bold_font = big;
    }
};

// Built on the first call, not during static initialisation, because QFont needs a running
// QGuiApplication.
const CellStyle& style() {
    static const CellStyle instance;
    return instance;
}

const QString& dash() {
    static const QString text = QString::fromUtf8("—");
    return text;
}

// Local dates repeat across a library added over a few days: one conversion per quarter hour
// (every time zone's offset is a multiple of 15 minutes).
QString cached_added_date(double timestamp) {
    static QHash<qint64, QString> cache;
    // Testing for a finite value first keeps NaN and infinity out of the integer cast below, where
    // they would be undefined. The default added_at of 0 is under the limit and gives the dash.
    if (!std::isfinite(timestamp) || timestamp < 1000000000.0) return dash();
    // 1700000950 falls in bucket 1888889, whose text is made from 1700000100, the start of that
    // quarter hour. Every timestamp in a bucket therefore gives the same text, whichever came
    // first.
    const auto bucket = static_cast<qint64>(std::floor(timestamp / 900.0));
    if (const auto it = cache.constFind(bucket); it != cache.constEnd()) return *it;
    // The check comes before the insert, so the cache holds at most 4097 texts; after a clear it
    // refills as rows ask. Callers get their own QString, which a clear does not touch.
    if (cache.size() > 4096) cache.clear();
    const QString text = format_added_date(static_cast<double>(bucket) * 900.0);
    cache.insert(bucket, text);
    return text;
}

}  // namespace

std::shared_ptr<const RowCells> build_row_cells(const core::TrackResult& result, const QString& key, bool has_job,
                                                std::optional<bool> exists) {
    auto row = std::make_shared<RowCells>();
    row->key = key;
    const QString file_name = file_name_text(result.path);
    row->file_name = file_name;
    const QString status = QString::fromUtf8(core::state_text(result.status));
    const QString camelot = QString::fromStdString(result.camelot);
    const QString musical_key = QString::fromStdString(result.musical_key);
    // One entry for each of the ten columns. Another column needs a larger CELL_COUNT and a text
    // here, since data() indexes the array without a range check.
    auto& texts = row->texts;
    texts[COL_STATUS] = status;
    // The warning sign goes into the shown text only; file_name and the haystack keep the bare
    // name, so tooltip and filter do not see it.
    texts[COL_TRACK] = exists.value_or(file_exists(result.path)) ? file_name : QString::fromUtf8("⚠  ") + file_name;
    // A finished analysis wins over a job: an analysed track with has_job set still starts at
    // 100%.
    texts[COL_PROGRESS] = result.analyzed() ? QStringLiteral("100%") : has_job ? QStringLiteral("0%") : dash();
    texts[COL_BPM] = format_bpm(result.bpm);
    texts[COL_KEY] = musical_key.isEmpty() ? dash() : musical_key;
    texts[COL_CAMELOT] = camelot.isEmpty() ? dash() : camelot;
    texts[COL_CONFIDENCE] = format_confidence(result.confidence);
    texts[COL_ENERGY] = result.energy ? QString::number(*result.energy) : dash();
    texts[COL_DURATION] = format_duration(result.duration);
    texts[COL_QUALITY] = QString::fromStdString(result.quality.indicator());

    // The chip colours are set only together with the chip flag; without a Camelot text they stay
    // invalid, so readers must test chip first.
    if (!camelot.isEmpty()) {
        row->chip = true;
        std::tie(row->chip_background, row->chip_foreground) = camelot_chip_palette(camelot);
    }
    row->ambiguous = result.key_ambiguous;
    row->low = result.quality.low_quality();
    // Low wins, so low and good are never both set. With neither set, the quality cell takes the
    // "unknown" colour.
    row->good = !row->low && result.quality.high_quality();
    row->quality = result.quality;
    row->bpm_tooltip = result.bpm_note.empty() ? QString::fromUtf8("Chưa có thông tin beatgrid; hãy phân tích track.")
                                               : QString::fromStdString(result.bpm_note);
    row->error = QString::fromStdString(result.error);
    row->has_confidence = result.confidence.has_value();
    row->added_at = result.added_at;
    row->engine_version = QString::fromStdString(result.analysis_engine_version);
    // The filter matches against this folded text on every pass; folding once per render keeps a
    // pass over a large list cheap.
    row->haystack = core::searchable_text(file_name % QLatin1Char(' ') % musical_key % QLatin1Char(' ') % camelot %
                                    QLatin1Char(' ') % QString::fromStdString(result.quality.codec) % QLatin1Char(' ') %
                                    QString::fromStdString(result.quality.label()));
    return row;
}

// Status and confidence are taken from the cell texts, so the tooltip agrees with what
// build_row_cells put in the row. The ambiguity mark needs a confidence value, and the error line
// appears only when there is an error.
QString track_tooltip(const RowCells& r) {
    const QString confidence_line = r.has_confidence ? QStringLiteral("Confidence: ") % r.texts[COL_CONFIDENCE] %
                                                           (r.ambiguous ? QStringLiteral(" · Ambiguous") : QString())
                                                     : QString::fromUtf8("Confidence: chưa có");
    return r.file_name % QLatin1Char('\n') % r.key % QString::fromUtf8("\nTrạng thái: ") % r.texts[COL_STATUS] %
           QString::fromUtf8("\nNgày thêm: ") % cached_added_date(r.added_at) % QLatin1Char('\n') % confidence_line %
           QStringLiteral("\nEngine: ") % r.engine_version %
           (r.error.isEmpty() ? QString() : QString::fromUtf8("\nLỗi: ") % r.error);
}

namespace {

// The mark beside the name of a track whose analysis or file failed; its tooltip says why.
const QIcon& failure_icon() {
    static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    return icon;
}

}  // namespace

// The row must not be null: data() and row() dereference it unchecked.
TrackCell::TrackCell(int column, std::shared_ptr<const RowCells> row) : column_(column), row_(std::move(row)) {}

void TrackCell::set_row(std::shared_ptr<const RowCells> row) {
    row_ = std::move(row);
    // data() prefers stored values, so old ones would hide the new row. The qualified call reads
    // the item's own storage; the override would answer from the row. The validity test avoids a
    // needless change notice from setData. Values stored under other roles stay.
    for (int role : {int(Qt::DisplayRole), int(Qt::ForegroundRole), int(Qt::ToolTipRole)})
        if (QTableWidgetItem::data(role).isValid()) QTableWidgetItem::setData(role, QVariant());
}

QVariant TrackCell::data(int role) const {
    // After setText("42%") on a progress cell, that text is shown instead of the row's "0%" until
    // set_row clears it.
    if (QVariant own = QTableWidgetItem::data(role); own.isValid()) return own;
    const CellStyle& s = style();
    const RowCells& r = *row_;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return r.texts[static_cast<std::size_t>(column_)];
    case Qt::UserRole:
        return r.key;
    case HAYSTACK_ROLE:
        // Only the track cell answers the two custom roles; code that filters must ask that
        // column, as the others return an invalid value.
        return column_ == COL_TRACK ? QVariant(r.haystack) : QVariant();
    case LOW_QUALITY_ROLE:
        return column_ == COL_TRACK ? QVariant(r.low) : QVariant();
    case Qt::TextAlignmentRole:
        return column_ == COL_STATUS || column_ == COL_TRACK || column_ == COL_KEY ? s.left : s.centred;
    case Qt::ForegroundRole:
        switch (column_) {
        case COL_STATUS: return r.error.isEmpty() ? s.text : s.error;
        case COL_CAMELOT: return r.chip ? QVariant(QBrush(r.chip_foreground)) : s.text;
        case COL_CONFIDENCE: return r.ambiguous ? s.confidence_ambiguous : s.confidence;
        case COL_ENERGY: return s.energy;
        case COL_QUALITY: return r.low ? s.quality_low : r.good ? s.quality_good : s.quality_unknown;
        default: return s.text;
        }
    case Qt::DecorationRole:
        // The icon follows the error text alone. A file that is missing but has no error gets just
        // the sign in its text.
        if (column_ == COL_TRACK && !r.error.isEmpty()) return failure_icon();
        return {};
    case Qt::BackgroundRole:
        // An invalid value leaves the background of the other columns to the view.
        if (column_ != COL_CAMELOT) return {};
        return r.chip ? QVariant(QBrush(r.chip_background)) : s.transparent;
    case Qt::FontRole:
        if (column_ == COL_CONFIDENCE) return s.confidence_font;
        if (column_ == COL_ENERGY || column_ == COL_QUALITY) return s.big_bold_font;
        return {};
    case Qt::ToolTipRole:
        switch (column_) {
        case COL_STATUS: return r.error.isEmpty() ? QVariant() : QVariant(r.error);
        case COL_TRACK: return track_tooltip(r);
        case COL_BPM: return r.bpm_tooltip;
        case COL_QUALITY: return QString::fromStdString(r.quality.tooltip());
        default: return {};
        }
    // Roles not handled here, such as the check state, fall back to the view's defaults.
    default:
        return {};
    }
}

}  // namespace sorvana::gui::detail
