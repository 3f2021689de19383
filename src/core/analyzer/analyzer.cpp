// analyze_file: decode, reject short or silent files, then tempo, key and energy, in that order.
#include "core/analyzer/analyzer.h"

#include "core/analyzer/analyzer_constants.h"
#include "core/analyzer/analyzer_energy_internal.h"
#include "core/analyzer/analyzer_grid_internal.h"
#include "core/analyzer/analyzer_internal.h"
#include "core/analyzer/analyzer_key_decision.h"
#include "core/analyzer/analyzer_spectra_internal.h"
#include "core/analyzer/analyzer_tempo_internal.h"
#include "core/analyzer/audio_loader_internal.h"
#include "core/base/data_dir.h"
#include "core/camelot/camelot.h"
#include "core/models/user_error.h"
#include "core/models/user_messages.h"
#include "core/text/audio_paths.h"
#include "dsp/design_cache.h"
#include "dsp/rounding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sorvana::core {

using namespace detail;

namespace {

using Clock = std::chrono::steady_clock;

double round_to(double value, int decimals) { return dsp::round_half_even(value, decimals); }

// A file may decode to NaN or infinities (broken float WAVs); such samples carry no signal.
// Zeroes NaN and infinite samples; returns how many there were.
std::size_t drop_non_finite(std::vector<float>& samples) {
    std::size_t dropped = 0;
    for (float& s : samples) {
        if (!std::isfinite(s)) {
            s = 0.0f;
            ++dropped;
        }
    }
    return dropped;
}

// Says what is wrong with a path before any decoder is asked: missing, a folder, not a regular
// file, or not readable (a decoder's own message would call all of these "does not exist").
void require_analysable_file(const std::filesystem::path& source) {
    std::error_code ec;
    const auto status = std::filesystem::status(source, ec);
    if (status.type() == std::filesystem::file_type::not_found) throw UserError(messages::file_not_found(path_text(source)));
    if (ec) throw UserError(messages::file_unreadable(ec.message(), path_text(source)));
    if (std::filesystem::is_directory(status)) throw UserError(messages::is_folder(path_text(source)));
    if (!std::filesystem::is_regular_file(status)) {
        throw UserError(messages::not_regular_file(path_text(source)));
    }
#ifdef _WIN32
    std::ifstream probe(source, std::ios::binary);
    if (!probe) throw UserError(messages::file_unreadable(std::generic_category().message(EACCES), path_text(source)));
#else
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw UserError(messages::file_unreadable(std::generic_category().message(errno), path_text(source)));
    ::close(fd);
#endif
}

nlohmann::ordered_json optional_json(const std::optional<double>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

void fill_diagnostics(nlohmann::ordered_json& d, const TrackResult& result, const TempoAnalysis& tempo,
                      const KeyDiagnostics& key, const EnergyRating& energy,
                      const std::vector<EnergyTimelineEntry>& timeline, Clock::time_point started) {
    using json = nlohmann::ordered_json;
    if (!d.is_object()) d = json::object();
    d["track"] = path_text(result.path);
    d["predicted_key"] = result.musical_key;
    d["camelot"] = result.camelot;
    d["confidence"] = optional_json(result.confidence);
    d["ambiguous"] = result.key_ambiguous;
    d["bpm"] = optional_json(result.bpm);

    json rolling = json::array();
    for (double v : tempo.local_bpms) rolling.push_back(round_to(v, 3));
    json tempo_json = json::object();
    tempo_json["type"] = state_text(result.bpm_type);
    tempo_json["minimum"] = optional_json(result.bpm_min);
    tempo_json["maximum"] = optional_json(result.bpm_max);
    tempo_json["transition_at"] = optional_json(result.bpm_transition_at);
    tempo_json["grid_confidence"] = optional_json(result.grid_confidence);
    tempo_json["time_signature"] = state_text(result.time_signature);
    tempo_json["note"] = result.bpm_note;
    tempo_json["rolling_30s"] = std::move(rolling);
    d["tempo"] = std::move(tempo_json);

    d["key"] = key_diagnostics_json(key);

    json components = json::object();
    for (const auto& [name, value] : energy.features) components[name] = value;
    d["energy_components"] = std::move(components);

    json entries = json::array();
    for (const EnergyTimelineEntry& e : timeline) {
        json entry = json::object();
        entry["start_seconds"] = e.start_seconds;
        entry["end_seconds"] = e.end_seconds;
        entry["energy"] = e.energy;
        entry["rms_db"] = e.rms_db;
        entry["onset"] = e.onset;
        entry["low_transient"] = e.low_transient;
        entry["high_density"] = e.high_density;
        entries.push_back(std::move(entry));
    }
    d["energy_timeline"] = std::move(entries);
    d["final_energy"] = result.energy ? json(*result.energy) : json(nullptr);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    d["processing_seconds"] = round_to(seconds, 3);
    d["analysis_engine_version"] = ANALYSIS_ENGINE_VERSION;
    // Beside the named keys: what each decision rule after the scoring did.
    d["rules"] = json{{"key", rules_json(key.rules)}, {"tempo", rules_json(tempo.rules)}};
}

// An analysis allocates and frees the same large arrays for every file. By default the C library
// returns blocks above a few megabytes to the system on free, so each file pays for faulting
// them in again; keeping them (up to one job's peak per thread) makes later files reuse them.
void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);   // the largest value the library accepts
        mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    });
#endif
}

// Filter designs and FFT plans are kept for the next process in the user's cache folder, unless
// the caller chose another folder (or none) before the first analysis.
void keep_designs_in_cache_folder() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::filesystem::path folder = user_cache_dir();
        // No home folder to put it in (a bare service environment): nothing is kept.
        if (dsp::design_cache_folder().empty() && folder.is_absolute()) {
            dsp::set_design_cache_folder(folder / "designs");
        }
    });
}

TrackResult run_analysis(const std::filesystem::path& path, const AnalysisProgress& progress,
                         nlohmann::ordered_json* diagnostics, const BpmRange& bpm_range) {
    keep_freed_memory_for_reuse();
    keep_designs_in_cache_folder();
    const auto started = Clock::now();
    auto report = [&](int percent) {
        if (progress) progress(std::clamp(percent, 0, 100));
    };

    // Read through links, but the record keeps the name the user gave (a link stays the link).
    const std::filesystem::path given = absolute_keeping_name(path);
    const std::filesystem::path source = resolved_path(path);
    require_analysable_file(source);
    report(5);

    const double duration = file_duration(source);
    DecodedAudio audio = load_audio(source);
    report(20);

    std::vector<float>& y = audio.samples;
    const int sr = audio.sample_rate > 0 ? audio.sample_rate : SAMPLE_RATE;
    if (y.size() < static_cast<std::size_t>(sr)) throw UserError(messages::TOO_SHORT);
    const std::size_t broken = drop_non_finite(y);
    const bool audible = std::any_of(y.begin(), y.end(), [](float s) { return std::abs(s) > 1e-7f; });
    if (!audible && broken > 0) {
        throw UserError(messages::only_broken_samples(broken));
    }
    if (!audible) throw UserError(messages::ONLY_SILENCE);

    // One STFT pass serves the tempo envelopes, the energy measurements and the key's harmonic part.
    SharedSpectra spectra = shared_spectra(y, sr);
    OnsetEnvelopes& envelopes = spectra.envelopes;
    const TempoAnalysis tempo = analyze_tempo_grid(envelopes.tempo, sr, bpm_range);
    double bpm = tempo.bpm;
    const GridAnalysis grid = analyze_beat_grid(y, sr, tempo, envelopes.tempo);
    report(45);

    if (!std::isfinite(bpm) || bpm <= 0.0) bpm = 0.0;
    KeyDiagnostics key_diagnostics;
    // The tempo analysis tracked the beats at this very tempo; the key reuses them.
    const std::vector<int>* beats = bpm > 0.0 && tempo.beats ? &*tempo.beats : nullptr;
    const KeyDecision key = detect_key(y, sr, bpm, envelopes.tempo, diagnostics ? &key_diagnostics : nullptr,
                                       beats, spectra.harmonic);
    envelopes.tempo = {};
    report(75);

    const EnergyFrames& frames = spectra.energy;
    const EnergyRating energy = energy_from_frames(frames, y.size(), sr, bpm, envelopes.energy);
    std::vector<EnergyTimelineEntry> timeline;
    if (diagnostics) timeline = timeline_from_frames(frames, sr, envelopes.energy);
    report(95);

    TrackResult result(given);
    result.original_path = given;
    result.status = TrackStatus::Analysed;
    result.bpm = round_to(bpm, 2);
    result.bpm_type = tempo.bpm_type;
    result.bpm_min = round_to(tempo.minimum, 2);
    result.bpm_max = round_to(tempo.maximum, 2);
    if (tempo.transition_at) result.bpm_transition_at = round_to(*tempo.transition_at, 1);
    result.grid_confidence = round_to(tempo.grid_confidence, 3);
    result.time_signature = tempo.time_signature;
    result.bpm_note = tempo.note;
    result.musical_key = display_key(key.root, key.mode);
    result.camelot = key.camelot.empty() ? to_camelot(key.root, key.mode) : key.camelot;
    result.energy = energy.energy;
    result.duration = round_to(duration, 1);
    result.confidence = round_to(key.confidence, 3);
    result.key_ambiguous = key.ambiguous;
    result.analysis_engine_version = ANALYSIS_ENGINE_VERSION;
    for (const auto& [name, value] : energy.features) result.features[name] = value;
    result.grid_first_downbeat = grid.first_downbeat;
    result.grid_bpm = grid.bpm;
    result.grid_segments = grid.segments;
    result.waveform_peaks = waveform_peaks(y, sr, duration);

    if (diagnostics) fill_diagnostics(*diagnostics, result, tempo, key_diagnostics, energy, timeline, started);
    if (diagnostics) (*diagnostics)["grid"] = grid_diagnostics_json(grid);
    report(100);
    return result;
}

}  // namespace

TrackResult analyze_file(const std::filesystem::path& path, const AnalysisProgress& progress,
                         nlohmann::ordered_json* diagnostics, const BpmRange& bpm_range) {
    // Callers read only the message; faults of the numerical code keep theirs.
    try {
        return run_analysis(path, progress, diagnostics, bpm_range);
    } catch (const UserError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw UserError(messages::OUT_OF_MEMORY);
    } catch (const std::exception& e) {
        throw UserError(e.what());
    }
}

namespace detail {

nlohmann::ordered_json key_diagnostics_json(const KeyDiagnostics& k) {
    using json = nlohmann::ordered_json;
    auto shares = [](const ModeShares& s) { return json::array({s.minor, s.major}); };
    json d = json::object();
    d["downbeat"] = shares(k.downbeat);
    d["cadence"] = shares(k.cadence);
    d["section"] = shares(k.section);
    d["triad"] = shares(k.triad);
    d["profile"] = shares(k.profile);
    d["resolution_consensus"] = k.resolution_consensus ? shares(*k.resolution_consensus) : json();
    d["resolution_consensus_active"] = k.resolution_consensus.has_value();
    d["resolution_conflict"] = k.resolution_conflict;
    d["phase"] = k.phase;
    d["bars"] = k.bars;
    d["agreement"] = k.agreement;
    d["reliability"] = k.reliability;

    const RootFusion& f = k.root_fusion;
    json fusion = json::object();
    fusion["phase"] = f.phase;
    fusion["bars"] = f.bars;
    fusion["signal_agreement"] = f.signal_agreement;
    fusion["weights"] = {{"profile", f.weight_profile},
                         {"bass", f.weight_bass},
                         {"chord_cadence", f.weight_chord},
                         {"phrase_edges", f.weight_edge}};
    fusion["winners"] = f.winners;
    d["root_fusion"] = std::move(fusion);

    d["camelot_number"] = k.camelot_number;
    d["minor_evidence"] = k.minor_evidence;
    d["major_evidence"] = k.major_evidence;
    d["chosen_mode"] = k.chosen_mode;
    d["confidence"] = k.confidence;
    d["ambiguous"] = k.ambiguous;
    d["number_margin"] = k.number_margin;
    d["method_agreement"] = k.method_agreement;
    d["section_agreement"] = k.section_agreement;
    d["harmonic_quality"] = k.harmonic_quality;

    json rolling = json::array();
    for (const RollingKeyEntry& e : k.rolling_30s) {
        rolling.push_back(json{{"start_seconds", e.start_seconds},
                               {"end_seconds", e.end_seconds},
                               {"camelot", e.camelot},
                               {"musical_key", e.musical_key},
                               {"profile_margin", e.profile_margin}});
    }
    d["rolling_30s"] = std::move(rolling);
    d["rolling_master_agreement"] = k.rolling_master_agreement;

    json top = json::array();
    for (const KeyCandidateScore& c : k.top_candidates) top.push_back(json{{"camelot", c.camelot}, {"score", c.score}});
    d["top_candidates"] = std::move(top);
    return d;
}

int analysis_workers_for(unsigned logical_processors) {
    const int c = logical_processors == 0 ? 4 : static_cast<int>(std::min(logical_processors, 1024u));
    return std::min(6, std::max(2, c / 2));
}

int analysis_jobs_for_memory(int requested, std::optional<std::uint64_t> available_bytes) {
    const int jobs = std::max(1, requested);
    if (!available_bytes) return jobs;
    const std::uint64_t fitting = *available_bytes / ANALYSIS_JOB_MEMORY_BYTES;
    return static_cast<int>(std::clamp<std::uint64_t>(fitting, 1, static_cast<std::uint64_t>(jobs)));
}

std::optional<std::uint64_t> available_memory_bytes() {
#if defined(__linux__)
    std::optional<std::uint64_t> available;
    {
        std::ifstream meminfo("/proc/meminfo");
        std::string name;
        std::uint64_t kilobytes = 0;
        std::string unit;
        while (meminfo >> name >> kilobytes) {
            std::getline(meminfo, unit);
            if (name == "MemAvailable:") {
                available = kilobytes * 1024;
                break;
            }
        }
    }
    if (!available) return std::nullopt;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        available = std::min<std::uint64_t>(*available, limit.rlim_cur);
    }
    // A control group's limit (cgroup v2) binds a container or a service before the machine's.
    auto read_number = [](const char* file) -> std::optional<std::uint64_t> {
        std::ifstream in(file);
        std::string text;
        if (!(in >> text) || text == "max") return std::nullopt;
        try {
            return std::stoull(text);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const auto cgroup_max = read_number("/sys/fs/cgroup/memory.max");
    const auto cgroup_used = read_number("/sys/fs/cgroup/memory.current");
    if (cgroup_max && cgroup_used) {
        available = std::min<std::uint64_t>(*available, *cgroup_max > *cgroup_used ? *cgroup_max - *cgroup_used : 0);
    }
    return available;
#elif defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    return static_cast<std::uint64_t>(status.ullAvailPhys);
#elif defined(_SC_AVPHYS_PAGES)
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
#else
    return std::nullopt;  // macOS keeps no such figure; the request stands
#endif
}

}  // namespace detail

int analysis_jobs_within_memory(int requested) {
    return analysis_jobs_for_memory(requested, available_memory_bytes());
}

int recommended_analysis_workers() { return analysis_workers_for(std::thread::hardware_concurrency()); }

int default_analysis_jobs() { return analysis_jobs_within_memory(recommended_analysis_workers()); }

double analysis_work_seconds(std::optional<double> duration) {
    if (!duration || !std::isfinite(*duration)) return MAX_ANALYSIS_SECONDS;
    return std::clamp(*duration, 0.0, MAX_ANALYSIS_SECONDS);
}

std::vector<std::size_t> longest_first(std::span<const std::optional<double>> durations) {
    std::vector<std::size_t> order(durations.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return analysis_work_seconds(durations[a]) > analysis_work_seconds(durations[b]);
    });
    return order;
}

std::optional<double> duration_hint(const std::filesystem::path& path) {
    try {
        return file_duration(resolved_path(path));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void limit_numeric_library_threads() {
    for (const char* name : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"}) {
        if (std::getenv(name) != nullptr) continue;
#if defined(_WIN32)
        _putenv_s(name, "1");
#else
        setenv(name, "1", 0);
#endif
    }
}

}  // namespace sorvana::core
