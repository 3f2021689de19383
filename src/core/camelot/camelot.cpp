#include "core/camelot/camelot.h"

#include "core/models/user_messages.h"
#include "core/text/plain_text.h"

#include <algorithm>
#include <cctype>

namespace sorvana::core {

const std::map<std::string, std::string>& MAJOR_CAMELOT() {
    static const std::map<std::string, std::string> table = {
        {"C", "8B"}, {"C#", "3B"}, {"D", "10B"}, {"D#", "5B"}, {"E", "12B"}, {"F", "7B"},
        {"F#", "2B"}, {"G", "9B"}, {"G#", "4B"}, {"A", "11B"}, {"A#", "6B"}, {"B", "1B"}};
    return table;
}

const std::map<std::string, std::string>& MINOR_CAMELOT() {
    static const std::map<std::string, std::string> table = {
        {"C", "5A"}, {"C#", "12A"}, {"D", "7A"}, {"D#", "2A"}, {"E", "9A"}, {"F", "4A"},
        {"F#", "11A"}, {"G", "6A"}, {"G#", "1A"}, {"A", "8A"}, {"A#", "3A"}, {"B", "10A"}};
    return table;
}

std::string to_camelot(const std::string& root, KeyMode mode) {
    const auto& table = mode == KeyMode::Minor ? MINOR_CAMELOT() : MAJOR_CAMELOT();
    auto it = table.find(root);
    if (it == table.end()) throw std::out_of_range("Unknown key root: " + root);
    return it->second;
}

std::string display_key(const std::string& root, KeyMode mode) {
    return root + (mode == KeyMode::Minor ? " Minor" : " Major");
}

std::string to_camelot(const std::string& root, std::string_view mode) {
    return to_camelot(root, key_mode_from_text(mode));
}

std::string display_key(const std::string& root, std::string_view mode) {
    return display_key(root, key_mode_from_text(mode));
}

std::pair<std::string, KeyMode> from_camelot(const std::string& code) {
    std::string s = ascii_upper(trimmed_ascii(code));
    s.erase(0, s.find_first_not_of('0') == std::string::npos ? s.size() : s.find_first_not_of('0'));
    // Pitch-class order, so that the lookup is deterministic like a table scan.
    for (const auto& root : NOTE_NAMES) {
        if (MINOR_CAMELOT().at(root) == s) return {root, KeyMode::Minor};
    }
    for (const auto& root : NOTE_NAMES) {
        if (MAJOR_CAMELOT().at(root) == s) return {root, KeyMode::Major};
    }
    throw UserError(messages::bad_camelot(code));
}

std::string key_tag_text(const std::string& camelot, TagKeyNotation notation) {
    const auto [root, mode] = from_camelot(camelot);
    const std::string code = to_camelot(root, mode);
    switch (notation) {
        case TagKeyNotation::Camelot:
            return code;
        case TagKeyNotation::OpenKey: {
            // The Open Key wheel starts at C major / A minor, Camelot's 8.
            const int number = (std::stoi(code) + 4) % 12 + 1;
            return std::to_string(number) + (mode == KeyMode::Minor ? "m" : "d");
        }
        case TagKeyNotation::Musical:
            return root + (mode == KeyMode::Minor ? "m" : "");
    }
    return code;
}

const std::vector<std::string>& camelot_codes() {
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> out;
        for (int n = 1; n <= 12; ++n) {
            out.push_back(std::to_string(n) + "A");
            out.push_back(std::to_string(n) + "B");
        }
        return out;
    }();
    return codes;
}

}  // namespace sorvana::core
