// The window's track list: records by record key (the text of the current path), iterated in
// insertion order, which is the order of the history file. GUI thread.
#pragma once

#include "core/models/track_result.h"

#include <QHash>
#include <QString>

#include <list>
#include <utility>
#include <vector>

namespace sorvana::gui {

class ResultsMap {
public:
    using Entry = std::pair<QString, core::TrackResult>;
    using iterator = std::list<Entry>::iterator;
    using const_iterator = std::list<Entry>::const_iterator;

    bool contains(const QString& key) const { return index_.contains(key); }
    core::TrackResult* find(const QString& key);
    const core::TrackResult* find(const QString& key) const;
    // A new key goes to the end; an existing key keeps its place and gets the new record.
    core::TrackResult& insert(const QString& key, core::TrackResult result);
    bool erase(const QString& key);
    // Moves the record at `old_key` to `new_key`, at the end of the order; the record stays where
    // it is in memory, so pointers to it remain valid. A record already at `new_key` is dropped.
    // False when `old_key` is absent.
    bool rekey(const QString& old_key, const QString& new_key);
    void clear();
    // Rebuilds the order from the given keys (every key must be present, each once).
    void reorder(const std::vector<QString>& keys);
    void reserve(qsizetype count) { index_.reserve(count); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::vector<core::TrackResult> values() const;

private:
    std::list<Entry> entries_;
    QHash<QString, iterator> index_;
};

}  // namespace sorvana::gui
