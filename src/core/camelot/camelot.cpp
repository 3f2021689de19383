#include "core/camelot/camelot.h"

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

bool is_minor_mode(const std::string& mode) {
    std::string low = mode.substr(0, 3);
    // ASCII only: std::tolower follows the C locale, and a Turkish one leaves "I" as it is.
    std::transform(low.begin(), low.end(), low.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return low == "min";
}

std::string to_camelot(const std::string& root, const std::string& mode) {
    const auto& table = is_minor_mode(mode) ? MINOR_CAMELOT() : MAJOR_CAMELOT();
    auto it = table.find(root);
    if (it == table.end()) throw std::out_of_range("Unknown key root: " + root);
    return it->second;
}

std::string display_key(const std::string& root, const std::string& mode) {
    return root + (is_minor_mode(mode) ? " Minor" : " Major");
}

std::pair<std::string, std::string> from_camelot(const std::string& code) {
    auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    std::string s = code;
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), is_space));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), is_space).base(), s.end());
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    s.erase(0, s.find_first_not_of('0') == std::string::npos ? s.size() : s.find_first_not_of('0'));
    // Pitch-class order, so that the lookup is deterministic like a table scan.
    for (const auto& root : NOTE_NAMES) {
        if (MINOR_CAMELOT().at(root) == s) return {root, "minor"};
    }
    for (const auto& root : NOTE_NAMES) {
        if (MAJOR_CAMELOT().at(root) == s) return {root, "major"};
    }
    throw UserError("Ma Camelot khong hop le: " + code);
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
