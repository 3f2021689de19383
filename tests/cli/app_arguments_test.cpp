// The desktop program's command line: help and version without a window or a display, usage
// errors with status 2, and paths that still reach the window.
#include "core/base/app_info.h"
#include "core/text/path_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sorvana {
namespace {

// Runs `sorvana` through env(1) with the given changes to the environment.
int run_app(const std::vector<std::string>& env_changes, const std::vector<std::string>& args, std::string* out,
            std::string* err) {
    std::vector<std::string> argv = env_changes;
    argv.push_back(SORVANA_APP_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program("env", argv, out, err);
}

TEST(AppArguments, HelpAndVersionPrintAndEndWithoutADisplay) {
    const std::vector<std::string> offscreen = {"QT_QPA_PLATFORM=offscreen"};
    // No X server, no Wayland, no platform chosen: creating the application object would fail.
    const std::vector<std::string> no_display = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
    const std::string version = std::string("sorvana ") + core::app_display_version() + "\n";
    const struct {
        std::vector<std::string> args;
        std::string starts;
    } cases[] = {
        {{"--help"}, "Usage: sorvana [OPTIONS] [FILE|FOLDER...]\n"},
        {{"-h"}, "Usage: sorvana"},
        {{"track.mp3", "--help"}, "Usage: sorvana"},
        {{"--bogus", "--help"}, "Usage: sorvana"},  // the help wins, as in sorvana-cli
        {{"--version"}, version},
        {{"-platform", "offscreen", "--version"}, version},
    };
    for (const auto& env : {offscreen, no_display}) {
        for (const auto& c : cases) {
            std::string out, err;
            EXPECT_EQ(run_app(env, c.args, &out, &err), 0) << c.args[0] << ": " << err;
            EXPECT_EQ(out.rfind(c.starts, 0), 0u) << c.args[0] << ": " << out;
            EXPECT_EQ(err, "") << c.args[0];
        }
    }
    std::string out;
    run_app(no_display, {"--version"}, &out, nullptr);
    EXPECT_EQ(out, version);
}

TEST(AppArguments, UnknownOptionsPrintTheUsageAndEndWithTwo) {
    for (const char* bad : {"--bogus", "-x", "--version=2", "--helpme"}) {
        std::string out, err;
        EXPECT_EQ(run_app({"-u", "DISPLAY", "-u", "QT_QPA_PLATFORM"}, {bad}, &out, &err), 2) << bad;
        EXPECT_EQ(out, "") << bad;
        EXPECT_EQ(err.rfind(std::string("sorvana: unknown option '") + bad + "'\n", 0), 0u) << err;
        EXPECT_NE(err.find("Usage: sorvana"), std::string::npos) << bad;
    }
}

TEST(AppArguments, PathsStillOpenTheWindow) {
    test::TempDir home;
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    // A name that looks like an option, after "--", and a Vietnamese name with a space.
    test::write_file(home / "-bài hát.wav", "x");
    test::write_file(home / "nhạc/Bản phối.flac", "x");
    const std::vector<std::string> env = {
        "QT_QPA_PLATFORM=offscreen",
        "SORVANA_BENCH_STARTUP=1",  // leave as soon as the window is up
        "XDG_DATA_HOME=" + core::path_text(home / "data"),
        "XDG_CONFIG_HOME=" + core::path_text(home / "config"),
        "XDG_RUNTIME_DIR=" + core::path_text(home / "runtime"),
        "CADENZO_API_BASE_URL=https://127.0.0.1:9",  // the update check fails at once
    };
    std::string out, err;
    ASSERT_EQ(run_app(env, {"-style", "Fusion", core::path_text(home / "nhạc"), "--", core::path_text(home / "-bài hát.wav")},
                      &out, &err),
              0)
        << err;
    EXPECT_NE(out.find("SORVANA window shown"), std::string::npos) << out;
    const std::string history = test::read_file(home / "data/Cadenzo Lite/history.json");
    EXPECT_NE(history.find("/-bài hát.wav\""), std::string::npos) << history;
    EXPECT_NE(history.find("/nhạc/Bản phối.flac\""), std::string::npos) << history;
    EXPECT_EQ(history.find("\"--\""), std::string::npos);
}

}  // namespace
}  // namespace sorvana
