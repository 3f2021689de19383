// The bundle self-check, step by step; the first failing step ends it with its message.
#include "core/self_check/self_check.h"
#include "core/self_check/self_check_internal.h"

#include "core/analyzer/analyzer.h"
#include "core/base/assets.h"
#include "core/metadata/library_version.h"
#include "core/models/user_error.h"
#include "dsp/audio_io.h"
#include "dsp/rounding.h"
#include "dsp/version.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

#include <fftw3.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <ostream>
#include <string>

namespace sorvana::core {

namespace {

// Used for making the samples, for the WAV header and for the rate read back, so the three must
// agree.
constexpr int SELF_CHECK_RATE = 22050;
constexpr std::size_t SELF_CHECK_SAMPLES = 264600;  // 12.0 s
// 11025 / 22050 = 0.5 s between clicks, and 264600 / 11025 = 24 clicks exactly.
constexpr std::size_t BEAT_SAMPLES = 11025;         // 120 BPM
constexpr std::size_t CLICK_SAMPLES = 551;          // floor(22 050 * 0.025)

// Null and empty both count as no answer; the null test comes first because the second test
// dereferences the pointer.
std::string version_or_fail(const char* library, const char* version) {
    if (version == nullptr || *version == '\0') throw UserError(std::string(library) + " did not report its version.");
    return std::string(library) + " " + version;
}

// A missing value becomes "None", so a failure message can be built from a result that has no
// tempo.
std::string bpm_text(const TrackResult& r) { return r.bpm ? dsp::shortest_decimal(*r.bpm) : "None"; }
std::string energy_text(const TrackResult& r) { return r.energy ? std::to_string(*r.energy) : "None"; }

}  // namespace

bool smoke_test_requested() {
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char* value = std::getenv(SMOKE_TEST_VARIABLE);
    return value != nullptr && std::string(value) == "1";
}

// Calling into each library is the test: run_self_check drops the returned list and relies on the
// throw alone.
std::vector<std::string> detail::self_check_library_versions() {
    std::vector<std::string> versions;
    versions.push_back(version_or_fail("Qt", qVersion()));
    versions.push_back(version_or_fail("libsndfile", sf_version_string()));
    versions.push_back(version_or_fail("libsoxr", soxr_version()));
    versions.push_back(version_or_fail("FFTW", fftwf_version));
    // Held in a local so that the pointer from c_str() stays valid during the next call.
    const std::string taglib_version = tag_library_version();
    versions.push_back(version_or_fail("TagLib", taglib_version.c_str()));
    // A version string alone would not show that the digest can be had, so it is asked for
    // separately.
    if (EVP_sha256() == nullptr) throw UserError("OpenSSL has no SHA-256 digest.");
    versions.push_back(version_or_fail("OpenSSL", OpenSSL_version(OPENSSL_VERSION)));
    return versions;
}

std::vector<double> detail::self_check_signal() {
    std::vector<double> y(SELF_CHECK_SAMPLES);
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t n = 0; n < y.size(); ++n) {
        // Time comes from the index rather than a running sum, so rounding errors do not build up
        // over the 264600 samples.
        const double t = static_cast<double>(n) / SELF_CHECK_RATE;
        y[n] = 0.38 * std::sin(two_pi * 220.0 * t) + 0.16 * std::sin(two_pi * 261.6256 * t) +
               0.14 * std::sin(two_pi * 329.6276 * t);
    }
    // Clicks start at 0, 11025, ... 253575. Each fades to exp(-8), about 0.03 %, by its last
    // sample (k = 550), so it ends without a second audible edge.
    for (std::size_t start = 0; start < y.size(); start += BEAT_SAMPLES) {
        for (std::size_t k = 0; k < CLICK_SAMPLES && start + k < y.size(); ++k) {
            const double kd = static_cast<double>(k);
            y[start + k] += 0.55 * std::exp(-8.0 * kd / 550.0) * std::sin(two_pi * 1500.0 * kd / SELF_CHECK_RATE);
        }
    }
    // The peaks can add up to 0.38 + 0.16 + 0.14 + 0.55 = 1.23, and write_self_check_wav needs
    // values within +-1 to stay in the 16-bit range.
    for (double& s : y) s = std::clamp(s, -1.0, 1.0);
    return y;
}

void detail::write_self_check_wav(const std::filesystem::path& path, const std::vector<double>& samples) {
    std::vector<short> pcm(samples.size());
    // 0.5 gives 16383.5 and is stored as 16383. An input beyond +-1 could leave the range of
    // short, where the cast has no defined result.
    for (std::size_t i = 0; i < samples.size(); ++i) pcm[i] = static_cast<short>(std::trunc(samples[i] * 32767.0));
    SF_INFO info{};
    info.samplerate = SELF_CHECK_RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.string().c_str(), SFM_WRITE, &info);
    // With no handle to ask, a null argument makes libsndfile report the error of the failed open.
    if (file == nullptr) throw UserError(std::string("Could not write the self-check sample: ") + sf_strerror(nullptr));
    const sf_count_t written = sf_write_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    // Closed before the count is tested, so a short write does not leak the handle; a failing
    // close also counts as a failed write.
    const int closed = sf_close(file);
    if (written != static_cast<sf_count_t>(pcm.size()) || closed != 0) {
        throw UserError("Could not write the self-check sample.");
    }
}

void detail::check_self_check_result(const TrackResult& r) {
    // Accepts 119.0 to 121.0. Written as !(x <= 1.0) because a NaN tempo makes the comparison
    // false and so fails, where x > 1.0 would let it pass. 8A is A minor in Camelot notation, the
    // key of the generated triad.
    if (!r.bpm || !(std::abs(*r.bpm - 120.0) <= 1.0) || r.camelot != "8A") {
        throw UserError("Bundled BPM/KEY check failed: " + bpm_text(r) + " BPM / " + r.camelot + ".");
    }
    if (!r.energy || *r.energy < 1 || *r.energy > 10) {
        throw UserError("Bundled Energy check failed: " + energy_text(r) + ".");
    }
}

// The cheap checks (libraries, logo, DSP version) run before any signal is made or file written.
// Exceptions from analyze_file pass through unchanged, so the caller must expect more than
// UserError.
std::string run_self_check(const SelfCheckOptions& options) {
    detail::self_check_library_versions();

    const std::filesystem::path logo =
        options.logo_path.empty() ? asset_path("cadenzo-lite-logo.png") : options.logo_path;
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined gives the same message as an
    // absent one instead of a filesystem_error.
    if (!std::filesystem::is_regular_file(logo, ec)) throw UserError("Bundled SORVANA logo is missing.");

    // A null version turns into an empty string, which differs from a non-empty pin and is shown
    // as "none".
    const std::string found = dsp::dsp_version() ? dsp::dsp_version() : "";
    if (found != dsp::DSP_VERSION) {
        throw UserError("Audio feature library version mismatch: found " + (found.empty() ? "none" : found) +
                        ", this build pins " + dsp::DSP_VERSION + ".");
    }

    const std::vector<double> signal = detail::self_check_signal();
    // Removed with its content when this function returns or throws.
    QTemporaryDir folder(QDir::tempPath() + "/sorvana-smoke-XXXXXX");
    // Tested before the path is used, since the folder may not have been created.
    if (!folder.isValid()) {
        throw UserError("Could not create a temporary folder for the self-check: " +
                        folder.errorString().toStdString());
    }
    const std::filesystem::path wav = path_from_text(folder.path().toStdString()) / "smoke.wav";
    detail::write_self_check_wav(wav, signal);

    int rate = 0;
    try {
        // Reading the rate first lets a decoding failure be told apart from a wrong analysis of
        // the same file.
        rate = dsp::read_sample_rate(wav);
    } catch (const std::exception& e) {
        throw UserError(std::string("The audio reader failed to read the self-check sample: ") + e.what());
    }
    if (rate != SELF_CHECK_RATE) {
        throw UserError("The audio reader failed to read the self-check sample (sample rate " + std::to_string(rate) +
                        ").");
    }

    const TrackResult result = analyze_file(wav);
    detail::check_self_check_result(result);
    return "SORVANA bundle smoke test passed: " + bpm_text(result) + " BPM / " + result.camelot + " / Energy " +
           energy_text(result);
}

int run_smoke_test(std::ostream& out, std::ostream& err, const SelfCheckOptions& options) {
    try {
        // The line is complete before anything reaches `out`, so a failed check writes to `err`
        // only.
        const std::string line = run_self_check(options);
        out << line << '\n';
        out.flush();
        return 0;
    } catch (const std::exception& e) {
        err << "SORVANA bundle smoke test failed: " << e.what() << '\n';
        err.flush();
        return SMOKE_TEST_FAILED_STATUS;
    }
}

}  // namespace sorvana::core
