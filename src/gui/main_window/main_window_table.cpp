// Main window track table: creating and drawing rows, the number and date texts, the order by
// added time, the search and quality filter, the selection and the detail card.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"
#include "gui/main_window/track_cells.h"

#include "core/camelot/camelot.h"
#include "core/text/searchable_text.h"
#include "dsp/rounding.h"
#include "gui/widgets/camelot_chip_delegate.h"
#include "gui/widgets/camelot_wheel.h"
#include "gui/widgets/drop_table.h"

#include <QComboBox>
#include <QDateTime>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringBuilder>

#include <algorithm>
#include <array>
#include <cmath>

namespace sorvana::gui {

namespace detail {

QString path_qtext(const std::filesystem::path& path) { return QString::fromStdString(core::path_text(path)); }

// The error_code overload does not throw; a path that cannot be checked, such as one in an
// unreadable folder, counts as absent.
bool file_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Whole tempos lose their decimals: 127.996 rounds to 128.0 and shows as 128. No value gives a
// dash.
QString format_bpm(std::optional<double> value) {
    if (!value) return QString::fromUtf8("—");
    const double rounded = dsp::round_half_even(*value, 2);
    const double whole = std::round(rounded);
    // The margin is half of the 0.01 step, so it absorbs floating-point error while 128.01 still
    // keeps its decimals.
    if (std::abs(rounded - whole) < 0.005) return QString::number(static_cast<long long>(whole));
    return QString::fromStdString(dsp::fixed_decimal(*value, 2));
}

// Fractions of a second are cut off and minutes do not roll over into hours: 3725.9 becomes 3725
// and shows as 62:05. The finite check must come before the cast, which is undefined for NaN or
// infinity.
QString format_duration(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return QString::fromUtf8("—");
    const auto total = static_cast<long long>(*seconds);
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

// Timestamps are seconds since 1970, and anything under 1000000000 is taken as no date. The day is
// that of the computer's time zone: 1700000000 is 14/11/2023 in UTC but 15/11/2023 seven hours
// east.
QString format_added_date(double timestamp) {
    if (!std::isfinite(timestamp) || timestamp < 1000000000.0) return QString::fromUtf8("—");
    const QDate date = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(timestamp)).date();
    return QStringLiteral("%1/%2/%3")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}

// The input is a fraction of one: 0.5 shows as 50%.
QString format_confidence(std::optional<double> confidence) {
    if (!confidence) return QString::fromUtf8("—");
    return QString::number(dsp::round_to_int(*confidence * 100.0)) + QLatin1Char('%');
}

}  // namespace detail

namespace {

using detail::TrackCell;
using RowItems = std::array<QTableWidgetItem*, COLUMN_COUNT>;

const QString& dash() {
    static const QString text = QString::fromUtf8("—");
    return text;
}

using detail::file_exists;

}  // namespace

// A row is tied to its record by the key stored in the track cell, not by its number, so the
// lookup still holds after a reorder. Null means an empty cell or a key the list does not know.
core::TrackResult* MainWindow::result_for_row(int row) {
    const QTableWidgetItem* item = table->item(row, COL_TRACK);
    return item ? track_list.find(item->data(Qt::UserRole).toString()) : nullptr;
}

void MainWindow::append_row(const core::TrackResult& result) { append_rows({&result}); }

// Grows the table once for the whole batch, then fills the new rows at the end.
void MainWindow::append_rows(const std::vector<const core::TrackResult*>& records, const std::vector<bool>& exists) {
    if (records.empty()) return;
    const int first = table->rowCount();
    const int count = static_cast<int>(records.size());
    table->setRowCount(first + count);
    fill_rows(first, records, exists);
}

void MainWindow::insert_rows(int first, const std::vector<const core::TrackResult*>& records) {
    if (records.empty()) return;
    const int count = static_cast<int>(records.size());
    // One block insert: the rows below move once, not once per new row.
    table->model()->insertRows(first, count);
    // The list learns of the shift before fill_rows registers the new keys, because those calls
    // already use the final row numbers.
    track_list.rows_inserted(first, count);
    fill_rows(first, records, {});
}

// The rows from first on must already exist and every pointer must be non-null. The existence
// flags count only when there is one per record; with any other size, build_row_cells gets no
// flag.
void MainWindow::fill_rows(int first, const std::vector<const core::TrackResult*>& records, const std::vector<bool>& exists) {
    const int count = static_cast<int>(records.size());
    // The cells enter the table complete, so no cell change is announced one by one.
    QAbstractItemModel* model = table->model();
    // The earlier state is kept and put back, so a caller that already blocked the signals stays
    // blocked.
    const bool was_blocked = model->blockSignals(true);
    for (int i = 0; i < count; ++i) {
        const core::TrackResult& record = *records[static_cast<std::size_t>(i)];
        const QString key = TrackList::key_of(record);
        const auto cells = detail::build_row_cells(
            record, key, jobs.has_job(key),
            exists.size() == records.size() ? std::optional<bool>(exists[static_cast<std::size_t>(i)]) : std::nullopt);
        for (int column = 0; column < COLUMN_COUNT; ++column) table->setItem(first + i, column, new TrackCell(column, cells));
        // Keeps the key-to-row map in step with the table; render_row finds its row through it.
        track_list.set_row(key, first + i);
    }
    model->blockSignals(was_blocked);
    // With the signals blocked the view has heard of no change, so the repaint is asked for here.
    table->viewport()->update();
}

void MainWindow::render_row(const core::TrackResult& result) {
    render_row(track_list.row_of(TrackList::key_of(result)), result);
}

// Redraws a row in place: existing track cells take the new texts, and a missing or plain cell is
// replaced. A row outside the table is ignored.
void MainWindow::render_row(int row, const core::TrackResult& result) {
    if (row < 0 || row >= table->rowCount()) return;
    const QString key = TrackList::key_of(result);
    const auto cells = detail::build_row_cells(result, key, jobs.has_job(key));
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        if (auto* cell = dynamic_cast<TrackCell*>(table->item(row, column)))
            cell->set_row(cells);
        else
            table->setItem(row, column, new TrackCell(column, cells));
    }
    QAbstractItemModel* model = table->model();
    // One signal spanning all columns tells the view to repaint the row.
    emit model->dataChanged(model->index(row, 0), model->index(row, COLUMN_COUNT - 1));
    refilter_after_render(row);
}

// New texts may change whether the row matches the search, so that single row is tested again
// instead of the whole table.
void MainWindow::refilter_after_render(int row) {
    const QString query = search_input->text().trimmed();
    if (!query.isEmpty()) filter_rows(query, row, row);
}

void MainWindow::sort_tracks(int) {
    // Dropping the header sort makes reorder_tracks fall through to the added-time order. The
    // index argument is unused because the combo box is read there.
    header_sort = {};
    table->horizontalHeader()->setSortIndicatorShown(false);
    if (track_list.empty()) return;
    reorder_tracks(true);
    set_status(QString::fromUtf8("Đã sắp xếp: ") +
               QString::fromUtf8(actions.sort_order_combo->currentIndex() == 0 ? "mới thêm lên trên" : "cũ thêm lên trên"));
}

// Puts records and rows in a new order while the same tracks stay selected. The list is reordered
// first, then the existing items are moved to match, and the selection and filter are applied
// again on the new row numbers.
void MainWindow::reorder_tracks(bool persist) {
    // The selection is remembered by key, since row numbers change below. It must be read before
    // the items are taken, because the lookup goes through the track cells.
    std::vector<QString> selected_keys;
    for (const core::TrackResult* record : selected_results()) selected_keys.push_back(TrackList::key_of(*record));

    std::vector<QString> keys;
    // A header sort takes precedence over the combo box.
    if (header_sort.column >= 0) {
        keys = header_sorted_keys();
    } else {
        const bool newest_first = actions.sort_order_combo->currentIndex() == 0;
        std::vector<std::pair<double, QString>> order;
        order.reserve(track_list.size());
        for (const auto& [key, record] : track_list) order.emplace_back(record.added_at, key);
        // Stable sorting keeps records with equal times in their current order in both directions:
        // A, B, C added at 5, 9, 5 give B, A, C newest first and A, C, B oldest first.
        std::stable_sort(order.begin(), order.end(), [newest_first](const auto& a, const auto& b) {
            return newest_first ? a.first > b.first : a.first < b.first;
        });
        keys.reserve(order.size());
        for (auto& entry : order) keys.push_back(std::move(entry.second));
    }
    track_list.reorder(keys);

    // The rows are rebuilt from the cells they already have: each row's items move to the row of
    // their record in the new order, which costs no redraw of any text.
    const int rows = table->rowCount();
    std::vector<RowItems> taken(static_cast<std::size_t>(rows));
    QAbstractItemModel* model = table->model();
    // Painting is held back until the end, so the half-emptied table is not shown.
    table->setUpdatesEnabled(false);
    const bool was_blocked = model->blockSignals(true);
    QHash<QString, int> old_rows;
    old_rows.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        // takeItem hands ownership to this method without deleting the item, so each one has to go
        // back through setItem or it would leak.
        for (int column = 0; column < COLUMN_COUNT; ++column) taken[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = table->takeItem(row, column);
        const QTableWidgetItem* track = taken[static_cast<std::size_t>(row)][COL_TRACK];
        if (track) old_rows.insert(track->data(Qt::UserRole).toString(), row);
    }
    QHash<QString, int> new_rows;
    new_rows.reserve(static_cast<qsizetype>(keys.size()));
    std::vector<bool> used(static_cast<std::size_t>(rows), false);
    int next = 0;
    for (const QString& key : keys) {
        const int old_row = old_rows.value(key, -1);
        // A key with no row is skipped without advancing next, so the filled rows stay free of
        // gaps. With A, B, C in rows 0, 1, 2 and the order C, A, B, row 0 takes its items from old
        // row 2.
        if (old_row < 0 || next >= rows) continue;
        used[static_cast<std::size_t>(old_row)] = true;
        for (int column = 0; column < COLUMN_COUNT; ++column)
            table->setItem(next, column, taken[static_cast<std::size_t>(old_row)][static_cast<std::size_t>(column)]);
        new_rows.insert(key, next);
        ++next;
    }
    // Rows whose record is gone cannot occur through the window's own operations; keep them last.
    for (int row = 0; row < rows; ++row) {
        if (used[static_cast<std::size_t>(row)]) continue;
        for (int column = 0; column < COLUMN_COUNT; ++column)
            if (QTableWidgetItem* item = taken[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]) table->setItem(next, column, item);
        ++next;
    }
    model->blockSignals(was_blocked);
    // The new map must be in place before the selection below asks for rows by key.
    track_list.set_rows(std::move(new_rows));

    QItemSelection selection;
    for (const QString& key : selected_keys) {
        const int row = track_list.row_of(key);
        if (row < 0) continue;
        selection.select(model->index(row, 0), model->index(row, COLUMN_COUNT - 1));
    }
    QItemSelectionModel* selection_model = table->selectionModel();
    // The same tracks are selected as before, so listeners are not told of the clearing and
    // reselecting.
    const bool selection_blocked = selection_model->blockSignals(true);
    selection_model->clearSelection();
    selection_model->select(selection, QItemSelectionModel::Select);
    selection_model->blockSignals(selection_blocked);
    table->setUpdatesEnabled(true);
    table->viewport()->update();
    // Hidden state belongs to the row position and does not travel with the items, so the filter
    // must run again after the move.
    filter_tracks(search_input->text());
    // Saved last, when the list already holds the new order.
    if (persist) history.save();
}

// An empty table gives last = -1: no row is tested, but the count label is still refreshed.
void MainWindow::filter_tracks(const QString& query) { filter_rows(query, 0, table->rowCount() - 1); }

// Shows the rows between first and last that pass both the quality filter and the search. The
// query goes through searchable_text, and an empty one matches everything.
void MainWindow::filter_rows(const QString& query, int first, int last) {
    const QString needle = core::searchable_text(query.trimmed());
    const bool low_only = quality_filter_combo->currentData().toString() == QLatin1String("low");
    const int rows = table->rowCount();
    // With the header's updates on, each hidden or shown row recomputes the positions of all rows
    // below it; off, a change costs the same at 100,000 rows as at 100, and one relayout follows.
    QHeaderView* header = table->verticalHeader();
    const bool header_updates = header->updatesEnabled();
    header->setUpdatesEnabled(false);
    for (int row = std::max(0, first); row <= last && row < rows; ++row) {
        const QTableWidgetItem* track = table->item(row, COL_TRACK);
        bool match = true;
        if (track == nullptr) {
            // A row without a track cell has nothing to test, so it shows only while no filter is
            // on.
            match = needle.isEmpty() && !low_only;
        } else if (const auto* cell = dynamic_cast<const TrackCell*>(track)) {
            // The row's own texts, read without a QVariant per row: this runs for every row per keystroke.
            const detail::RowCells& cells = cell->row();
            if (low_only) match = cells.low;
            if (match && !needle.isEmpty()) match = cells.haystack.contains(needle);
        } else {
            // Plain cells carry their data in item roles. One without a record cannot count as low
            // quality and is searched by its visible text.
            const bool has_record = track_list.contains(track->data(Qt::UserRole).toString());
            if (low_only) match = has_record && track->data(detail::LOW_QUALITY_ROLE).toBool();
            if (match && !needle.isEmpty()) {
                const QString haystack =
                    has_record ? track->data(detail::HAYSTACK_ROLE).toString() : core::searchable_text(track->text());
                match = haystack.contains(needle);
            }
        }
        // The two flags are equal exactly when the row is in the wrong state, hidden though it
        // matches or shown though it does not; other rows are left untouched.
        if (table->isRowHidden(row) == match) table->setRowHidden(row, !match);
    }
    header->setUpdatesEnabled(header_updates);
    // Counts over the whole table even when a single row was tested: 200 rows with 150 hidden read
    // 50 / 200.
    const int visible = rows - header->hiddenSectionCount();
    search_count_label->setText(QString::fromUtf8("%1 / %2 bài").arg(visible).arg(rows));
}

// Returns the records from top to bottom, as pointers into the track list. The selection model
// knows nothing of hidden rows, so selected rows that the filter hides are included.
std::vector<core::TrackResult*> MainWindow::selected_results(bool analyzed_only) {
    std::vector<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedIndexes()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    // The selection holds one index per cell, so a fully selected row appears once per column
    // until the sort and unique reduce it to one.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<core::TrackResult*> selected;
    for (int row : rows) {
        core::TrackResult* record = result_for_row(row);
        if (record == nullptr || (analyzed_only && !record->analyzed())) continue;
        selected.push_back(record);
    }
    return selected;
}

void MainWindow::selection_changed() {
    const std::size_t count = selected_results().size();
    selected_count_label->setText(QString::fromUtf8("Đã chọn: %1 tracks").arg(count));
    // Batch buttons need a selection and no running job; the job state is read only at this
    // moment.
    const bool enabled = count > 0 && !jobs.busy();
    for (QPushButton* button : {batch_tag_button, batch_cover_button, batch_rename_button}) button->setEnabled(enabled);
    show_selected_details();
}

void MainWindow::show_selected_details() {
    const auto selected = selected_results();
    // With nothing selected the card keeps its last content; reset_details is what clears it.
    if (selected.empty()) return;
    // With several tracks selected, the card describes the topmost one.
    const core::TrackResult& record = *selected.front();
    const QString file_name = detail::file_name_text(record.path);
    // The disk is checked on each call, and a missing file gets a warning sign before its name.
    card.track_title->setText(detail::file_exists(record.path) ? file_name : QString::fromUtf8("⚠  ") + file_name);
    card.track_title->setToolTip(detail::path_qtext(record.path));
    const QString failure = QString::fromStdString(record.error);
    card.failure->setText(failure.isEmpty() ? QString() : QString::fromUtf8("Lỗi: ") + failure);
    card.failure->setToolTip(failure);
    card.failure->setVisible(!failure.isEmpty());
    const QString camelot = QString::fromStdString(record.camelot);
    card.key_chip->setText(camelot.isEmpty() ? dash() : camelot);
    card.key_name->setText(record.musical_key.empty() ? dash() : QString::fromStdString(record.musical_key));
    card.bpm_value->setText(detail::format_bpm(record.bpm));
    card.bpm_value->setToolTip(record.bpm_note.empty() ? QString::fromUtf8("Chưa có thông tin beatgrid; hãy phân tích track.")
                                                : QString::fromStdString(record.bpm_note));
    card.energy_value->setText(record.energy ? QString::number(*record.energy) : dash());
    card.confidence_value->setText(detail::format_confidence(record.confidence));
    // An empty key is passed on too, the same value reset_details uses to clear the wheel.
    side.camelot_wheel->set_current(camelot);
    show_waveform(&record);
}

// Undoes all that show_selected_details sets, tooltips, wheel and waveform included, so nothing of
// the previous track lingers.
void MainWindow::reset_details() {
    card.track_title->setText(QString::fromUtf8("Chọn bài để xem chi tiết"));
    card.track_title->setToolTip(QString());
    card.failure->clear();
    card.failure->hide();
    for (QLabel* label : {card.key_chip, card.key_name, card.bpm_value, card.energy_value, card.confidence_value}) label->setText(dash());
    card.bpm_value->setToolTip(QString());
    side.camelot_wheel->set_current(QString());
    show_waveform(nullptr);
}

}  // namespace sorvana::gui
