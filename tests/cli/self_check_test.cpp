// The bundle self-check: its signal, its pass rules and messages in-process, and the real
// `sorvana` program run in self-check mode.
#include "core/self_check/self_check.h"
#include "core/self_check/self_check_internal.h"
#include "core/models/user_error.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

namespace sorvana::core {
namespace {

// Points QDir::tempPath() (TMPDIR) at a private folder for the life of the object.
class PrivateTmp {
public:
    // dir_ is a member, so its folder exists before this body moves TMPDIR. The variable belongs
    // to the whole process, so nested objects must end in the reverse order of their making to
    // restore it.
    PrivateTmp() {
        const char* old = std::getenv("TMPDIR");
        // Copied at once, because the setenv below may make the pointer from getenv invalid.
        if (old) old_ = old;
        // Kept apart from old_, so a TMPDIR that was set but empty comes back empty and one that
        // was not set is removed again.
        had_old_ = old != nullptr;
        setenv("TMPDIR", path_text(dir_.path()).c_str(), 1);
    }
    // Runs before dir_ is destroyed, so TMPDIR stops naming the folder first. It also runs when a
    // failed ASSERT leaves a test early.
    ~PrivateTmp() {
        if (had_old_) setenv("TMPDIR", old_.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    // Nothing the self-check made is left (Qt may keep its own runtime folder here).
    bool empty() const {
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
            // rfind limited to position 0 is a prefix test. Entries with other names are passed
            // over.
            if (path_text(e.path().filename()).rfind("sorvana-smoke-", 0) == 0) return false;
        }
        return true;
    }

private:
    test::TempDir dir_{"sorvana-tmp-"};
    std::string old_;
    bool had_old_ = false;
};

// 01 and " 1" show that the value is compared as text and not read as a number.
TEST(SelfCheck, OnlyTheExactValueOneSelectsIt) {
    const struct {
        const char* value;
        bool selected;
    } cases[] = {{"1", true}, {"true", false}, {"yes", false}, {"01", false}, {"", false}, {" 1", false}};
    for (const auto& c : cases) {
        setenv(SMOKE_TEST_VARIABLE, c.value, 1);
        EXPECT_EQ(smoke_test_requested(), c.selected) << "'" << c.value << "'";
    }
    // Keeps the variable from reaching later tests in this process, and sets up the unset case,
    // which differs from the empty string tried above.
    unsetenv(SMOKE_TEST_VARIABLE);
    EXPECT_FALSE(smoke_test_requested());
}

TEST(SelfCheck, SignalIsTwelveSecondsOfTriadAndClicks) {
    const auto y = detail::self_check_signal();
    // 12 s at 22050 samples a second are 264600. An ASSERT, because the lines below index into y.
    ASSERT_EQ(y.size(), 264600u);
    EXPECT_EQ(y[0], 0.0);  // every sine starts at phase 0
    // Sample 1: tone plus the click's first step.
    const double t = 1.0 / 22050;
    const double pi = 3.14159265358979323846;
    const double tone = 0.38 * std::sin(2 * pi * 220 * t) + 0.16 * std::sin(2 * pi * 261.6256 * t) +
                        0.14 * std::sin(2 * pi * 329.6276 * t);
    // The click is a 1500 Hz sine that fades by exp(-8i / 550), where i counts samples from its
    // start. At i = 1 the fade is about 0.986.
    const double click = 0.55 * std::exp(-8.0 / 550.0) * std::sin(2 * pi * 1500.0 / 22050);
    EXPECT_DOUBLE_EQ(y[1], tone + click);
    // Between clicks only the tone sounds; each click restarts at phase 0 (sample 11 025).
    const double t0 = 11025.0 / 22050;
    EXPECT_NEAR(y[11025], 0.38 * std::sin(2 * pi * 220 * t0) + 0.16 * std::sin(2 * pi * 261.6256 * t0) +
                              0.14 * std::sin(2 * pi * 329.6276 * t0),
                1e-12);
    // The amplitudes 0.38, 0.16, 0.14 and 0.55 add up to 1.23, so they alone do not guarantee this
    // limit. ASSERT stops at the first sample over it instead of reporting thousands.
    for (double v : y) ASSERT_LE(std::abs(v), 1.0);
}

// Samples are scaled by 32767 and cut towards zero. 0.99999 gives 32766.67 and is stored as 32766,
// where rounding would give 32767.
TEST(SelfCheck, WavFileHoldsTruncatedSixteenBitSamples) {
    test::TempDir dir;
    const auto path = dir / "smoke.wav";
    detail::write_self_check_wav(path, {0.0, 0.5, -0.5, 1.0, -1.0, 0.99999});
    const std::string bytes = test::read_file(path);
    ASSERT_GE(bytes.size(), 12u);
    // Six samples of two bytes are taken from the end, so the header need not be parsed. This
    // holds only while the writer puts nothing after the sample data.
    const std::string data = bytes.substr(bytes.size() - 12);
    auto sample = [&](int i) {
        // WAV stores the low byte first. Without the uint8_t casts a byte above 127 could be
        // sign-extended and spoil the high byte; the outer cast brings the sign back, so 0xC001
        // reads as -16383.
        return static_cast<int16_t>(static_cast<uint8_t>(data[2 * i]) | (static_cast<uint8_t>(data[2 * i + 1]) << 8));
    };
    EXPECT_EQ(sample(0), 0);
    EXPECT_EQ(sample(1), 16383);  // 16383.5 truncated
    EXPECT_EQ(sample(2), -16383);
    EXPECT_EQ(sample(3), 32767);
    EXPECT_EQ(sample(4), -32767);
    EXPECT_EQ(sample(5), 32766);
}

// The rows sit on the limits and just past them: 119 and 121 BPM pass but 121.01 does not, the key
// must be exactly 8A, and energy runs from 1 to 10. A missing value fails and is printed as None.
TEST(SelfCheck, PassRulesForTempoKeyAndEnergy) {
    auto result = [](std::optional<double> bpm, std::string camelot, std::optional<int> energy) {
        TrackResult r;
        r.bpm = bpm;
        r.camelot = std::move(camelot);
        r.energy = energy;
        return r;
    };
    const struct {
        TrackResult r;
        std::string message;  // empty: passes
    } cases[] = {
        {result(121.0, "8A", 5), ""},
        {result(119.0, "8A", 1), ""},
        {result(120.0, "8A", 10), ""},
        {result(121.01, "8A", 5), "Bundled BPM/KEY check failed: 121.01 BPM / 8A."},
        {result(120.0, "8B", 5), "Bundled BPM/KEY check failed: 120.0 BPM / 8B."},
        {result(std::nullopt, "8A", 5), "Bundled BPM/KEY check failed: None BPM / 8A."},
        {result(120.0, "8A", 0), "Bundled Energy check failed: 0."},
        {result(120.0, "8A", 11), "Bundled Energy check failed: 11."},
        {result(120.0, "8A", std::nullopt), "Bundled Energy check failed: None."},
    };
    for (const auto& c : cases) {
        // Stays empty when nothing is thrown, which is how a passing row matches. An exception
        // other than UserError is not caught here and fails the test.
        std::string message;
        try {
            detail::check_self_check_result(c.r);
        } catch (const UserError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
    }
}

TEST(SelfCheck, LibrariesReportTheirVersions) {
    const auto versions = detail::self_check_library_versions();
    ASSERT_EQ(versions.size(), 6u);
    for (const char* name : {"Qt", "libsndfile", "libsoxr", "FFTW", "TagLib", "OpenSSL"}) {
        bool found = false;
        // Only the start of an entry is compared, so the version after the name is free. Together
        // with the count of six, this leaves no room for an unlisted library.
        for (const auto& v : versions) found = found || v.rfind(name, 0) == 0;
        EXPECT_TRUE(found) << name;
    }
}

TEST(SelfCheck, MissingLogoFailsWithStatus19) {
    test::TempDir dir;  // made before TMPDIR moves, so the private folder stays empty
    PrivateTmp tmp;
    std::ostringstream out, err;
    // The folder named here holds nothing, so the logo cannot be found. The reason must go to err
    // alone, with out left empty.
    const int status = run_smoke_test(out, err, SelfCheckOptions{dir / "cadenzo-lite-logo.png"});
    EXPECT_EQ(status, 19);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "SORVANA bundle smoke test failed: Bundled SORVANA logo is missing.\n");
    EXPECT_TRUE(tmp.empty());
}

TEST(SelfCheck, PassesInProcessAndCleansItsTemporaryFolder) {
    PrivateTmp tmp;
    std::ostringstream out, err;
    EXPECT_EQ(run_smoke_test(out, err), 0) << err.str();
    // Checks the form of the line more than the tempo: 110 to 129 fits, with or without decimals.
    // The energy part takes 1 to 10 and refuses 0.
    EXPECT_TRUE(std::regex_match(out.str(), std::regex(R"(SORVANA bundle smoke test passed: 1[12]\d(\.\d+)? BPM / 8A / Energy (10|[1-9])\n)")))
        << out.str();
    EXPECT_TRUE(tmp.empty());
}

TEST(SelfCheck, TheProgramRunsItWithoutAWindowAndPrintsOneLine) {
    PrivateTmp tmp;
    // The program gets this variable, and the TMPDIR set by tmp, through the environment it
    // inherits.
    setenv(SMOKE_TEST_VARIABLE, "1", 1);
    std::string out, err;
    const int status = test::run_program(SORVANA_APP_PATH, {}, &out, &err);
    // Removed before the first check, because a failed ASSERT returns at once and would leave the
    // variable set for later tests.
    unsetenv(SMOKE_TEST_VARIABLE);
    EXPECT_EQ(status, 0) << err;
    // The match refers to characters inside out, so out must stay unchanged until the groups have
    // been read.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, std::regex(R"(SORVANA bundle smoke test passed: (\d+\.\d+) BPM / 8A / Energy (\d+)\n)")))
        << out;
    EXPECT_NEAR(std::stod(m[1]), 120.0, 1.0);
    const int energy = std::stoi(m[2]);
    EXPECT_GE(energy, 1);
    EXPECT_LE(energy, 10);
    EXPECT_TRUE(tmp.empty());  // the sorvana-smoke- folder is gone
}

}  // namespace
}  // namespace sorvana::core
