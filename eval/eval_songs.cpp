// Writes the evaluation set's MIDI songs and their labels into a folder:
//   eval_songs OUT_DIR   ->   OUT_DIR/midi/<id>.mid, OUT_DIR/labels.json
// The report script (eval_report.py) renders, encodes and analyses them.
#include "eval/eval_pieces.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// Binary mode keeps line endings untranslated, so the result can be compared byte for byte with
// what is about to be written. A file that cannot be opened gives an empty string, not an
// exception.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Rewrites a file only when its bytes change, so that renders keyed on it stay cached.
void write_if_changed(const std::filesystem::path& path, const std::string& bytes) {
    // The error_code overload makes a missing file count as "not a regular file" instead of
    // throwing, so a first run falls through to the write.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && read_all(path) == bytes) return;
    const std::filesystem::path tmp = path.string() + ".tmp";
    {
        // The inner block closes the stream, and so flushes it, before the rename below. Writing
        // beside the target first means a failed write leaves the previous file in place.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: eval_songs OUT_DIR\n";
        return 2;
    }
    try {
        const std::filesystem::path out = argv[1];
        std::filesystem::create_directories(out / "midi");
        // The ordered variant emits keys in the order they are assigned below, so that order is
        // part of the bytes write_if_changed compares.
        nlohmann::ordered_json labels = nlohmann::ordered_json::array();
        for (const auto& p : sorvana::eval::evaluation_pieces()) {
            write_if_changed(out / "midi" / (p.id + ".mid"), p.midi);
            nlohmann::ordered_json j;
            j["id"] = p.id;
            j["style"] = p.style;
            j["meter"] = p.meter;
            j["drums"] = p.drums;
            j["progression"] = p.progression;
            j["seconds"] = p.seconds;
            j["format"] = p.format;
            j["kbps"] = p.kbps;
            j["tempo"] = nlohmann::ordered_json::array();
            // Each inner pair starts with a string, so the library turns the braces into an
            // object, not a nested array.
            for (const auto& t : p.tempo) j["tempo"].push_back({{"start", t.start_seconds}, {"bpm", t.bpm}});
            j["keys"] = nlohmann::ordered_json::array();
            for (const auto& k : p.keys) {
                j["keys"].push_back(
                    {{"start", k.start_seconds}, {"end", k.end_seconds}, {"root", k.root}, {"minor", k.minor}});
            }
            labels.push_back(std::move(j));
        }
        // Written after the loop, so a song that fails to write leaves the earlier labels
        // untouched.
        write_if_changed(out / "labels.json", labels.dump(1) + "\n");
        std::cout << labels.size() << " pieces in " << out.string() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "eval_songs: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
