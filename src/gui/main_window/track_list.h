// The window's track list: each record under its key (the text of its current path), the table
// row that shows it, and the mark of a record whose changes its file does not have yet. A key
// changes here only (rekey), so record, row, mark and running job move together. GUI thread.
#pragma once

#include "core/models/track_result.h"
#include "gui/main_window/results_map.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace sorvana::gui {

class JobBook;

class TrackList {
public:
    static QString key_of(const core::TrackResult& record);

    // ---- records, in the order of the history file ----
    bool contains(const QString& key) const { return records_.contains(key); }
    core::TrackResult* find(const QString& key) { return records_.find(key); }
    const core::TrackResult* find(const QString& key) const { return records_.find(key); }
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    ResultsMap::iterator begin() { return records_.begin(); }
    ResultsMap::iterator end() { return records_.end(); }
    ResultsMap::const_iterator begin() const { return records_.begin(); }
    ResultsMap::const_iterator end() const { return records_.end(); }
    std::vector<core::TrackResult> values() const { return records_.values(); }
    void reserve(qsizetype count) { records_.reserve(count); }
    // A new key goes to the end; an existing key keeps its place, row and mark.
    core::TrackResult& insert(const QString& key, core::TrackResult record);
    // A fresh record for the one at `key` (an analysis result): it goes to the end of the order,
    // as a new record would, and loses its mark; its row stays.
    core::TrackResult& renew(const QString& key, core::TrackResult record);
    // The record, its row entry and its mark; the rows of the others stay (see rows_removed).
    void erase(const QString& key);
    void clear();
    // Records in this key order (every key present once); rows are set with set_rows.
    void reorder(const std::vector<QString>& keys) { records_.reorder(keys); }

    // ---- rows ----
    int row_of(const QString& key) const { return rows_.value(key, -1); }
    void set_row(const QString& key, int row) { rows_.insert(key, row); }
    void set_rows(QHash<QString, int> rows) { rows_ = std::move(rows); }
    qsizetype row_entry_count() const { return rows_.size(); }
    // The table inserted `count` rows at `first`: the rows from there move down.
    void rows_inserted(int first, int count);
    // The table removed these rows: the rows below them move up.
    void rows_removed(std::vector<int> rows);

    // ---- changes not yet in the files ----
    void mark_pending(const QString& key) { pending_.insert(key); }
    void clear_pending(const QString& key) { pending_.remove(key); }
    bool is_pending(const QString& key) const { return pending_.contains(key); }
    qsizetype pending_count() const { return pending_.size(); }
    // The marked records, in list order.
    std::vector<core::TrackResult*> pending();

    // What a key change did: the record as now stored and its row; a stale record that had the
    // new key (its file taken by this one) was dropped from the list, its row left to the table.
    struct Rekeyed {
        core::TrackResult* record = nullptr;
        int row = -1;
        int dropped_row = -1;
        std::optional<std::filesystem::path> dropped_path;
    };
    // `record` (whose path changed) moves from `old_key` to the key of its path: a stale record at
    // the new key is dropped, the row and the mark move, and a running job's reports follow.
    Rekeyed rekey(const QString& old_key, const core::TrackResult& record, JobBook& jobs);

    // Where records, rows and marks disagree (empty when they agree): every record has one row of
    // its own below `row_count`, `key_at_row` names it there, and every mark names a record.
    QStringList problems(int row_count, const std::function<QString(int)>& key_at_row) const;

private:
    ResultsMap records_;
    QHash<QString, int> rows_;
    QSet<QString> pending_;
};

}  // namespace sorvana::gui
