// Relink at scale: 500 missing records against a folder of 20,000 candidate files whose
// durations sit in their MP3 headers. Prints the wall time of the folder scan, the index and
// the matching, and the number of container reads. `relink_bench [folder]` (default: a temp folder).
#include "core/text/audio_paths.h"
#include "core/relink/relink.h"
#include "support/duration_stub.h"

#include <QTemporaryDir>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <random>

namespace fs = std::filesystem;
using namespace sorvana;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of this process: on a machine shared with other work the wall time overstates.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const char* const ARTISTS[] = {"Aurora Lane", "Bến Thành", "Cold Harbor", "Delta Nine", "Echo Vale", "Fjord", "Golden Hour",
                               "Hà Anh", "Iron Sky", "Jade Circuit", "Kairo", "Luna Park", "Mỹ Linh", "Night Shift",
                               "Orbit", "Pale Blue", "Quasar", "Red Line", "Sơn Tùng", "Tidal"};
const char* const WORDS[] = {"Midnight", "Silver", "Ocean", "Fire", "Glass", "Paper", "Wild", "Neon", "Quiet", "River",
                             "Dream", "Shadow", "Light", "Storm", "Heart", "City", "Road", "Summer", "Winter", "Echo",
                             "Stone", "Velvet", "Golden", "Broken", "Electric", "Falling", "Rising", "Lost", "Hidden", "Wave"};
const char* const VERSIONS[] = {"", " (Original Mix)", " (Extended Mix)", " (Radio Edit)", " (Club Mix)", " [Remastered]"};

}  // namespace

int main(int argc, char** argv) {
    constexpr int FILES = 20000, MISSING = 500;
    QTemporaryDir temp;
    const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path(temp.path().toStdString()) / "library";

    std::mt19937 rng(42);
    auto pick = [&rng](auto& list) { return list[rng() % (sizeof(list) / sizeof(list[0]))]; };
    std::vector<core::TrackResult> missing;
    std::vector<fs::path> renamed;  // where each missing record's file went
    const auto made = std::chrono::steady_clock::now();
    for (int i = 0; i < FILES; ++i) {
        const std::string title = std::string(pick(WORDS)) + " " + pick(WORDS) + " " + pick(WORDS);
        const std::string artist = pick(ARTISTS);
        const double duration = 90.0 + static_cast<double>(rng() % 400);
        std::string name = artist + " - " + title + pick(VERSIONS);
        if (i < MISSING) {
            // A track of the list: its old name, then the file renamed by key and tempo and moved.
            core::TrackResult r(root.parent_path() / "old" / core::path_from_text(name + ".mp3"));
            r.duration = duration;
            missing.push_back(r);
            // Renamed by key and tempo; by key and tempo with the title first; with a remix
            // suffix (a substring match, decided by durations); with a word lost.
            const std::string key_tempo = std::to_string(1 + i % 12) + (i % 2 ? "A" : "B") + " - " + std::to_string(90 + i % 60);
            switch (i % 4) {
            case 0: name = key_tempo + " - " + name; break;
            case 1: name = title + " - " + artist + " - " + key_tempo; break;
            case 2: name = name + " Remix"; break;
            default: name = artist + " - " + title.substr(title.find(' ') + 1); break;
            }
        }
        const fs::path folder = root / ("genre " + std::to_string(i % 20)) / ("batch " + std::to_string(i % 50));
        test::write_mp3_with_duration(folder / core::path_from_text(name + ".mp3"), duration);
        if (i < MISSING) renamed.push_back(fs::weakly_canonical(folder / core::path_from_text(name + ".mp3")));
    }
    std::printf("made %d files in %.2f s (not counted)\n", FILES, seconds_since(made));

    const double cpu0 = cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    const auto candidates = core::expand_audio_paths({root});
    const double scan = seconds_since(start);
    const double cpu1 = cpu_seconds();

    start = std::chrono::steady_clock::now();
    core::RelinkIndex index(candidates, {});
    const double indexing = seconds_since(start);
    const double cpu2 = cpu_seconds();

    start = std::chrono::steady_clock::now();
    double reading = 0.0;
    const auto matches = index.match(missing, [&reading](const fs::path& p) {
        const auto t = std::chrono::steady_clock::now();
        auto d = core::probe_duration(p);
        reading += seconds_since(t);
        return d;
    });
    const double matching = seconds_since(start);
    const double cpu3 = cpu_seconds();

    std::size_t right = 0;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        const auto it = matches.find(core::path_text(missing[i].path));
        if (it != matches.end() && it->second == renamed[i]) ++right;
    }
    std::printf("candidates %zu, missing %d\n", candidates.size(), MISSING);
    std::printf("folder scan %.3f s, index %.3f s, matching %.3f s, total %.3f s\n", scan, indexing, matching,
                scan + indexing + matching);
    std::printf("cpu time: folder scan %.3f s, index %.3f s, matching %.3f s, total %.3f s\n", cpu1 - cpu0, cpu2 - cpu1,
                cpu3 - cpu2, cpu3 - cpu0);
    std::printf("of the matching: %.3f s in container reads\n", reading);
    std::printf("container reads %zu, matched %zu (%zu to the renamed file)\n", index.duration_reads(), matches.size(), right);
    return 0;
}
