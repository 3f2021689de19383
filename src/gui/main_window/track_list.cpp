/*
 * Joins records, table row numbers and pending marks through one key and keeps the three
 * containers in step. Row numbers are plain integers, so each insertion or removal in the table
 * has to be reported here to shift them. rekey carries an entry through all three containers and
 * informs the JobBook, while problems compares them with the table and only reports what it finds.
 */
#include "gui/main_window/track_list.h"

#include "gui/main_window/job_book.h"
#include "gui/platform/gui_thread.h"

#include <algorithm>

namespace sorvana::gui {

// The key comes from the path, so a record whose path was changed sits under its old key until
// rekey runs.
QString TrackList::key_of(const core::TrackResult& record) { return QString::fromStdString(core::path_text(record.path)); }

core::TrackResult& TrackList::insert(const QString& key, core::TrackResult record) {
    return records_.insert(key, std::move(record));
}

core::TrackResult& TrackList::renew(const QString& key, core::TrackResult record) {
    // Inserting over an existing key would keep its old place; erasing first sends the record to
    // the end.
    records_.erase(key);
    pending_.remove(key);
    return records_.insert(key, std::move(record));
}

void TrackList::erase(const QString& key) {
    records_.erase(key);
    rows_.remove(key);
    pending_.remove(key);
}

void TrackList::clear() {
    records_.clear();
    rows_.clear();
    pending_.clear();
}

void TrackList::rows_inserted(int first, int count) {
    if (count <= 0) return;
    // With 2 rows inserted at 3, rows 2, 3 and 5 become 2, 5 and 7. The new rows have no entry
    // until set_row or set_rows gives them one.
    for (auto it = rows_.begin(); it != rows_.end(); ++it)
        if (it.value() >= first) it.value() += count;
}

void TrackList::rows_removed(std::vector<int> rows) {
    if (rows.empty()) return;
    std::sort(rows.begin(), rows.end());
    // A row listed twice would otherwise count twice in the shift below.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (auto it = rows_.begin(); it != rows_.end();) {
        // The distance to `below` is the number of removed rows above this one. Removing {5, 2, 2}
        // leaves {2, 5}: row 4 becomes 3, row 7 becomes 5, and the entry for row 5 is erased.
        const auto below = std::lower_bound(rows.begin(), rows.end(), it.value());
        if (below != rows.end() && *below == it.value()) {
            it = rows_.erase(it);
            continue;
        }
        it.value() -= static_cast<int>(below - rows.begin());
        ++it;
    }
}

std::vector<core::TrackResult*> TrackList::pending() {
    std::vector<core::TrackResult*> out;
    if (pending_.isEmpty()) return out;
    // Walking the records, not the set, gives list order; the set has none.
    for (auto& [key, record] : records_)
        if (pending_.contains(key)) out.push_back(&record);
    return out;
}

TrackList::Rekeyed TrackList::rekey(const QString& old_key, const core::TrackResult& record, JobBook& jobs) {
    SORVANA_ASSERT_GUI_THREAD();
    Rekeyed out;
    const QString new_key = key_of(record);
    if (new_key != old_key) {
        // Two records cannot share a path: one whose file another record has just taken is stale.
        if (const core::TrackResult* stale = records_.find(new_key)) {
            // Path and row are copied before erase() drops the record they come from.
            out.dropped_path = stale->path;
            out.dropped_row = row_of(new_key);
            erase(new_key);
            // Shifts the rows before this record's own row is read: with the stale one at 2 and
            // this one at 5, the result says row 4. The caller removes the table row but must not
            // report it to rows_removed again.
            if (out.dropped_row >= 0) rows_removed({out.dropped_row});
        }
    }
    const bool marked = pending_.remove(old_key);
    const int row = rows_.contains(old_key) ? rows_.take(old_key) : -1;
    core::TrackResult* stored = records_.find(old_key);
    if (stored == nullptr) {
        stored = &records_.insert(new_key, record);
    } else {
        // The record keeps its place in memory, so callers' pointers to it stay valid.
        if (stored != &record) *stored = record;
        records_.rekey(old_key, new_key);
    }
    if (row >= 0) rows_.insert(new_key, row);
    if (marked) pending_.insert(new_key);
    jobs.follow(old_key, new_key);
    out.record = stored;
    out.row = row;
    return out;
}

QStringList TrackList::problems(int row_count, const std::function<QString(int)>& key_at_row) const {
    QStringList out;
    if (static_cast<std::size_t>(row_count) != records_.size())
        out << QStringLiteral("%1 rows for %2 records").arg(row_count).arg(records_.size());
    QSet<int> seen;
    for (const auto& [key, record] : records_) {
        if (key != key_of(record)) out << QStringLiteral("record under %1 has path %2").arg(key, key_of(record));
        const int row = row_of(key);
        // An out-of-range row is reported and skipped, so key_at_row is asked only for rows the
        // table has.
        if (row < 0 || row >= row_count) {
            out << QStringLiteral("%1 has no row").arg(key);
            continue;
        }
        if (seen.contains(row)) out << QStringLiteral("row %1 shared").arg(row);
        seen.insert(row);
        if (key_at_row(row) != key) out << QStringLiteral("row %1 shows %2, not %3").arg(row).arg(key_at_row(row), key);
    }
    // The loop over the records cannot see entries left behind by a removed record, so rows and
    // marks are checked from their side too.
    for (auto it = rows_.constBegin(); it != rows_.constEnd(); ++it)
        if (!records_.contains(it.key())) out << QStringLiteral("row entry without record: %1").arg(it.key());
    for (const QString& key : pending_)
        if (!records_.contains(key)) out << QStringLiteral("mark without record: %1").arg(key);
    return out;
}

}  // namespace sorvana::gui
