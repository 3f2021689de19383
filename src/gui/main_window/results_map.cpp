/*
 * Keeps the records in a linked list for their order and a hash from key to list iterator for
 * lookup. List nodes stay put in memory when others are added, erased or spliced, which keeps the
 * stored iterators and returned pointers valid. Adding, erasing or renaming an entry must
 * therefore update both containers, while reordering touches only the list.
 */
#include "gui/main_window/results_map.h"

namespace sorvana::gui {

core::TrackResult* ResultsMap::find(const QString& key) {
    const auto it = index_.constFind(key);
    return it == index_.constEnd() ? nullptr : &(*it)->second;
}

const core::TrackResult* ResultsMap::find(const QString& key) const {
    const auto it = index_.constFind(key);
    return it == index_.constEnd() ? nullptr : &(*it)->second;
}

core::TrackResult& ResultsMap::insert(const QString& key, core::TrackResult result) {
    if (auto it = index_.constFind(key); it != index_.constEnd()) {
        (*it)->second = std::move(result);
        return (*it)->second;
    }
    entries_.emplace_back(key, std::move(result));
    const auto last = std::prev(entries_.end());
    index_.insert(key, last);
    return last->second;
}

bool ResultsMap::erase(const QString& key) {
    const auto it = index_.constFind(key);
    if (it == index_.constEnd()) return false;
    // The node goes first, because its iterator is read from the hash entry erased next.
    entries_.erase(*it);
    index_.erase(it);
    return true;
}

bool ResultsMap::rekey(const QString& old_key, const QString& new_key) {
    const auto it = index_.constFind(old_key);
    if (it == index_.constEnd()) return false;
    const iterator node = *it;
    index_.erase(it);
    // Without this, a record already under new_key would stay in the list with no hash entry.
    if (old_key != new_key) erase(new_key);
    node->first = new_key;
    entries_.splice(entries_.end(), entries_, node);
    index_.insert(new_key, node);
    return true;
}

void ResultsMap::clear() {
    entries_.clear();
    index_.clear();
}

void ResultsMap::reorder(const std::vector<QString>& keys) {
    std::list<Entry> reordered;
    for (const QString& key : keys) {
        const auto it = index_.constFind(key);
        // Unknown keys are skipped.
        if (it == index_.constEnd()) continue;
        reordered.splice(reordered.end(), entries_, *it);
    }
    // Anything the caller left out keeps its relative order at the end.
    reordered.splice(reordered.end(), entries_);
    entries_.splice(entries_.end(), reordered);  // splicing keeps the index's iterators valid
}

std::vector<core::TrackResult> ResultsMap::values() const {
    std::vector<core::TrackResult> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.second);
    return out;
}

}  // namespace sorvana::gui
