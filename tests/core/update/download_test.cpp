// Downloading, verifying and staging a package from the local HTTPS test server: resuming,
// restarting, size and hash checks, redirects, transfer failures and the platform checks.
#include "core/models/user_messages.h"
#include "core/update/package_checks.h"
#include "update_fixtures.h"

#include <gtest/gtest.h>

using namespace sorvana;
using nlohmann::json;

namespace {
// The unit the download tests count in: progress is expected once per full block of this size, and
// the hand-written partial files are cut at multiples of it where an exact resume offset matters.
constexpr int64_t MiB = 1048576;
// manifest_for builds the download URL from this path and serve registers the file under it by
// default, so the two must stay the same.
const char* const PKG_PATH = "/pkg/SORVANA-2.6.0.zip";

// A package as the server sends it, with its contents and hash at hand for comparison. The fields
// can also be filled by hand with values that do not belong together, as the oversized download
// test does.
struct Package {
    std::filesystem::path path;
    std::string bytes;
    std::string sha256;
};

// Builds the zip on disk first, then reads and hashes that file, so bytes and sha256 describe
// exactly what the server will send. A test that needs a second package next to the first passes
// another name.
Package make_package(const test::UpdateFixture& f, json entries, const std::string& name = "package.zip") {
    Package p{f.dir / name, {}, {}};
    test::make_zip(p.path, entries);
    p.bytes = test::read_file(p.path);
    p.sha256 = core::file_sha256(p.path);
    return p;
}

// A Windows package of a little over 3 MiB that does not compress.
Package windows_package(const test::UpdateFixture& f) {
    // 3 * 1,048,576 + 12,345 = 3,158,073 bytes, so the package spans three full blocks and ends in
    // a partial one. The block counting and the resume tests depend on that length.
    test::write_file(f.dir / "exe.bin", test::pseudo_random_bytes(3 * MiB + 12345, 7));
    return make_package(f, json::array({{{"name", "SORVANA.exe"}, {"file", (f.dir / "exe.bin").string()}, {"stored", true}},
                                        {{"name", "data/readme.txt"}, {"data", "xin chào"}}}));
}

// Describes the package as version 2.6.0, newer than the running 2.5.1; a version that is not
// newer would be refused before any request. Tests alter the returned copy to provoke one
// particular failure.
core::UpdateManifest manifest_for(const test::UpdateFixture& f, const Package& p, bool with_size = true) {
    core::UpdateManifest m;
    m.latest_version = "2.6.0";
    m.minimum_supported_version = "2.0";
    m.download_url = f.server->url(PKG_PATH);
    m.sha256 = p.sha256;
    // Zero stands for "no size given": the download then reports a total of 0 and falls under the
    // limit for unsized downloads instead of the exact size check.
    m.size = with_size ? static_cast<int64_t>(p.bytes.size()) : 0;
    return m;
}

// Offers the package on the test server, with optional misbehaviour in spec, such as
// {"drop_after", n} or {"ignore_range", true}. spec is taken by value, so adding the file path
// leaves the caller's object alone.
void serve(test::UpdateFixture& f, const Package& p, nlohmann::ordered_json spec = nlohmann::ordered_json::object(),
           const char* path = PKG_PATH) {
    spec["file"] = p.path.string();
    // nlohmann::json reads a list of pairs that start with strings as an object, so this becomes
    // {"files": {path: spec}}.
    f.server->set_config({{"files", {{path, spec}}}});
}

// Records each progress call as bytes so far, total and speed. The byte counts are stored as
// doubles, which hold integers of this size exactly, so the tests may compare them with equality.
struct Progress {
    std::vector<std::array<double, 3>> calls;
    core::DownloadProgress callback() {
        // The lambda keeps a pointer to this object, so the Progress must stay alive and in place
        // until the download returns.
        return [this](int64_t bytes, int64_t total, double speed) {
            calls.push_back({static_cast<double>(bytes), static_cast<double>(total), speed});
        };
    }
};

// Turns a thrown std::exception into its text, so one EXPECT_EQ checks both that the call failed
// and why. A call that succeeds returns a marker that differs from the real messages;
// PlatformChecks uses it as the expected outcome of its accepted cases.
std::string expect_failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no failure>";
}

// Shared by a dropped connection, a missed deadline, an HTTP 500, a stall and a redirect loop. The
// text tells the user that the data already received is kept for resuming, so most tests that
// expect it also check the .part file.
const std::string TRANSFER_FAILED = "Tải bản cập nhật thất bại; dữ liệu đã tải được giữ lại để tiếp tục.";
}  // namespace

TEST(DownloadAndStage, DownloadsVerifiesAndStagesInWholeBlocks) {
    test::UpdateFixture f;
    const Package p = windows_package(f);
    serve(f, p);
    auto service = f.service();
    const auto root = service.update_root();
    Progress progress;
    const auto staging = service.download_and_stage(manifest_for(f, p), progress.callback());

    // The folder name comes from the manifest's version, and the returned path is what the
    // installer hand-off later takes as its staging folder.
    EXPECT_EQ(staging, root / "stage-2.6.0");
    EXPECT_EQ(test::read_file(staging / "SORVANA.exe"), test::read_file(f.dir / "exe.bin"));
    EXPECT_EQ(test::read_file(staging / "data" / "readme.txt"), "xin chào");
    // The marker is compared as raw text, so the order of the keys and the blanks after colons and
    // commas count too.
    EXPECT_EQ(test::read_file(staging / ".cadenzo-update.json"),
              "{\"version\": \"2.6.0\", \"sha256\": \"" + p.sha256 + "\"}");
    EXPECT_EQ(test::read_file(root / "SORVANA-2.6.0.zip"), p.bytes);
    // The .part name is for unfinished data; after success the bytes are found under the final
    // name alone.
    EXPECT_FALSE(std::filesystem::exists(root / "SORVANA-2.6.0.zip.part"));

    // One call per 1 MiB block and one for the rest, counting up to the size.
    const int64_t size = static_cast<int64_t>(p.bytes.size());
    // Rounds up: a size a little over 3 MiB gives 4 calls. This must be an ASSERT, because the
    // loop below takes the number of calls as correct.
    ASSERT_EQ(progress.calls.size(), static_cast<size_t>((size + MiB - 1) / MiB));
    for (size_t i = 0; i < progress.calls.size(); ++i) {
        // With i from 0 to 2 this expects 1,048,576, 2,097,152 and 3,145,728; for the last call
        // min() replaces 4 MiB by the real size.
        EXPECT_EQ(progress.calls[i][0], std::min<double>(static_cast<double>((i + 1) * MiB), static_cast<double>(size)));
        EXPECT_EQ(progress.calls[i][1], static_cast<double>(size));
        // A local transfer may take hardly any measurable time, yet the speed has to be a positive
        // number.
        EXPECT_GT(progress.calls[i][2], 0.0);
    }
    const auto requests = f.server->requests();
    ASSERT_EQ(requests.size(), 1u);
    // Even a fresh download sends a range, open-ended from byte 0. Later tests therefore read
    // "bytes=0-" as proof that nothing was resumed.
    EXPECT_EQ(requests[0]["headers"]["range"], "bytes=0-");
    EXPECT_EQ(requests[0]["headers"]["user-agent"], "SORVANAUpdater");

    // Staging again rebuilds the folder; without a size the total reads 0.
    test::write_file(staging / "stale.txt", "old");
    Progress unsized;
    service.download_and_stage(manifest_for(f, p, false), unsized.callback());
    EXPECT_FALSE(std::filesystem::exists(staging / "stale.txt"));
    // Calls were made, so the package was fetched again although the first run had left the
    // finished zip in the update folder.
    ASSERT_FALSE(unsized.calls.empty());
    EXPECT_EQ(unsized.calls.back()[0], static_cast<double>(size));
    EXPECT_EQ(unsized.calls.back()[1], 0.0);
}

TEST(DownloadAndStage, ResumesAnInterruptedDownloadWithARangeRequest) {
    test::UpdateFixture f;
    const Package p = windows_package(f);
    auto service = f.service();
    const auto part = service.update_root() / "SORVANA-2.6.0.zip.part";

    // The connection drops half-way: what arrived stays on disk.
    serve(f, p, {{"drop_after", 1536 * 1024}});
    EXPECT_EQ(expect_failure([&] { service.download_and_stage(manifest_for(f, p)); }), TRANSFER_FAILED);
    ASSERT_TRUE(std::filesystem::exists(part));
    // The cut comes at 1,572,864 bytes, but the last of them may not reach the disk before the
    // connection ends. The tests below therefore bound the length instead of fixing it and use the
    // measured value as the resume offset.
    const auto kept = std::filesystem::file_size(part);
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 1536u * 1024u);
    // What was kept must be an exact prefix of the package, since the next attempt appends to it
    // without fetching it again.
    EXPECT_EQ(test::read_file(part), p.bytes.substr(0, kept));

    serve(f, p);
    Progress progress;
    service.download_and_stage(manifest_for(f, p), progress.callback());
    const auto requests = f.server->requests();
    EXPECT_EQ(requests.back()["headers"]["range"], "bytes=" + std::to_string(kept) + "-");
    ASSERT_FALSE(progress.calls.empty());
    // Progress counts the kept bytes as done: the first call already lies above the resume offset
    // instead of starting again near zero.
    EXPECT_GT(progress.calls.front()[0], static_cast<double>(kept));
    EXPECT_EQ(progress.calls.back()[0], static_cast<double>(p.bytes.size()));
    // The hash covers the joined file, so a gap or an overlap at the seam between the two attempts
    // would show here.
    EXPECT_EQ(core::file_sha256(service.update_root() / "SORVANA-2.6.0.zip"), p.sha256);

    // A partial file of exactly two blocks: the request starts at byte 2 097 152.
    std::filesystem::remove_all(service.update_root());
    // The partial file is made by hand in a folder that was just emptied, so its length alone
    // decides where the request starts and no record of an earlier attempt is needed.
    test::write_file(part, p.bytes.substr(0, 2 * MiB));
    Progress second;
    service.download_and_stage(manifest_for(f, p), second.callback());
    EXPECT_EQ(f.server->requests().back()["headers"]["range"], "bytes=2097152-");
    EXPECT_GT(second.calls.front()[0], 2.0 * MiB);
}

TEST(DownloadAndStage, RestartsWhenTheServerIgnoresTheRange) {
    test::UpdateFixture f;
    const Package p = windows_package(f);
    auto service = f.service();
    const auto part = service.update_root() / "SORVANA-2.6.0.zip.part";
    test::write_file(part, std::string(MiB, 'x'));  // not even the right bytes
    // The server answers the range request with the whole package. Appending that to the 1 MiB of
    // x's would give a file that is too long and has the wrong hash, so the old bytes must be
    // overwritten from offset 0.
    serve(f, p, {{"ignore_range", true}});
    Progress progress;
    service.download_and_stage(manifest_for(f, p), progress.callback());
    EXPECT_EQ(f.server->requests().back()["headers"]["range"], "bytes=1048576-");
    EXPECT_EQ(progress.calls.front()[0], static_cast<double>(MiB));  // counted from 0 again
    EXPECT_EQ(test::read_file(service.update_root() / "SORVANA-2.6.0.zip"), p.bytes);
}

TEST(DownloadAndStage, SizeAndHashChecks) {
    test::UpdateFixture f;
    const Package p = windows_package(f);
    serve(f, p);
    auto service = f.service();
    const auto part = service.update_root() / "SORVANA-2.6.0.zip.part";

    auto wrong_size = manifest_for(f, p);
    // The manifest now asks for one byte more than the server has. The file ends up short rather
    // than wrong, so it might still be completed, and that is why it is kept.
    wrong_size.size += 1;
    EXPECT_EQ(expect_failure([&] { service.download_and_stage(wrong_size); }),
              "Kích thước gói cập nhật không khớp manifest.");
    EXPECT_EQ(std::filesystem::file_size(part), p.bytes.size());  // kept

    auto wrong_hash = manifest_for(f, p);
    // The length is that of a real SHA-256 in hex, so the attempt gets as far as comparing the
    // hash with the file.
    wrong_hash.sha256 = std::string(64, '0');
    // The step above left a complete .part, so this attempt starts from all of the bytes. Unlike a
    // short file, one with the wrong hash cannot be mended by adding to it, so it is deleted and
    // neither the zip nor a staging folder appears.
    EXPECT_EQ(expect_failure([&] { service.download_and_stage(wrong_hash); }),
              "Không thể xác minh gói cập nhật: SHA-256 không khớp.");
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_FALSE(std::filesystem::exists(service.update_root() / "SORVANA-2.6.0.zip"));
    EXPECT_FALSE(std::filesystem::exists(service.update_root() / "stage-2.6.0"));

    // The next attempt starts from the beginning and succeeds.
    service.download_and_stage(manifest_for(f, p));
    // Had the rejected bytes been left behind, this request would have started at their end.
    EXPECT_EQ(f.server->requests().back()["headers"]["range"], "bytes=0-");
}

TEST(DownloadAndStage, APartialFileTheServerWillNotExtend) {
    test::UpdateFixture f;
    const Package p = windows_package(f);
    serve(f, p);
    auto service = f.service();
    const auto part = service.update_root() / "SORVANA-2.6.0.zip.part";

    // Complete already (416 for the range after its end): verified and staged as it is.
    test::write_file(part, p.bytes);
    Progress none;
    EXPECT_NO_THROW(service.download_and_stage(manifest_for(f, p), none.callback()));
    // Progress reports bytes as they arrive; here none do, so a caller must not count on at least
    // one call before success.
    EXPECT_TRUE(none.calls.empty());

    // Longer than the package: it can never verify, so it is dropped and the download starts over.
    test::write_file(part, p.bytes + "junk");
    // Dropping the file that is four bytes too long and downloading afresh happen within this one
    // call; the caller sees no failure and need not retry.
    EXPECT_NO_THROW(service.download_and_stage(manifest_for(f, p)));
    EXPECT_EQ(f.server->requests().back()["headers"]["range"], "bytes=0-");
}

TEST(DownloadAndStage, NeverWritesBeyondTheSignedSize) {
    test::UpdateFixture f;
    // 5 MiB of junk where the policy promises 1,000 bytes.
    test::write_file(f.dir / "huge.bin", test::pseudo_random_bytes(5 * MiB, 3));
    // The hash is made up and bytes stays empty, because the size check has to end the attempt
    // before the hash matters.
    const Package huge{f.dir / "huge.bin", {}, std::string(64, 'a')};
    serve(f, huge);
    auto service = f.service();
    core::UpdateManifest m = manifest_for(f, huge);
    // Needed because manifest_for took the size from the empty bytes field, which gives 0. Without
    // this line the test would run into the rules for unsized downloads instead.
    m.size = 1000;
    Progress progress;
    EXPECT_EQ(expect_failure([&] { service.download_and_stage(m, progress.callback()); }),
              "Kích thước gói cập nhật không khớp manifest.");
    // No reported count may pass the promised size, even though the first full block alone would
    // be 1,048,576 bytes. The loop also holds when the download stops before reporting anything.
    for (const auto& call : progress.calls) EXPECT_LE(call[0], 1000);
    // Such a partial file can never complete: it is gone, and the next attempt starts at 0.
    EXPECT_FALSE(std::filesystem::exists(service.update_root() / "SORVANA-2.6.0.zip.part"));
}

// Without a signed size, a download stops at the limit instead of filling the disk before the
// hash check; the partial file can never verify and is dropped.
TEST(DownloadAndStage, ADownloadWithoutASizeIsBounded) {
    test::UpdateFixture f;
    const Package p = windows_package(f);  // a little over 3 MiB
    serve(f, p);
    auto service = f.service();
    // Lowers the limit to 1 MiB so that a package of about 3 MiB exceeds it; the real limit would
    // take a far larger file to reach.
    service.set_unsized_download_limit_bytes(MiB);
    Progress progress;
    EXPECT_EQ(expect_failure([&] { service.download_and_stage(manifest_for(f, p, false), progress.callback()); }),
              core::messages::UNSIZED_DOWNLOAD_TOO_LARGE);
    for (const auto& call : progress.calls) EXPECT_LE(call[0], MiB);
    EXPECT_FALSE(std::filesystem::exists(service.update_root() / "SORVANA-2.6.0.zip.part"));
    // With the normal limit back, the same package without a size is accepted. This shows that the
    // limit caused the refusal above, not the missing size.
    service.set_unsized_download_limit_bytes(core::MAX_UNSIZED_DOWNLOAD_BYTES);
    EXPECT_NO_THROW(service.download_and_stage(manifest_for(f, p, false)));
}

TEST(DownloadAndStage, ATricklingServerMeetsTheDeadline) {
    test::UpdateFixture f;
    // The entry is marked as stored so that 2000 identical bytes do not shrink to a handful. At 4
    // bytes a second they take over 500 seconds, far beyond the deadline set below.
    const Package p = make_package(f, json::array({{{"name", "SORVANA.exe"}, {"data", std::string(2000, 'x')}, {"stored", true}}}));
    serve(f, p, {{"trickle_bytes", 2}, {"trickle_seconds", 0.5}});  // 4 bytes a second
    auto service = f.service();
    service.set_download_deadline_base_seconds(2);
    // The allowance for the size is a whole-number division: some two thousand bytes / 16,384
    // gives 0, which leaves just the base of 2 seconds.
    EXPECT_EQ(service.download_deadline_seconds(static_cast<int64_t>(p.bytes.size())), 2);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(expect_failure([&] { service.download_and_stage(manifest_for(f, p)); }), TRANSFER_FAILED);
    // Without the deadline this attempt would run for minutes (the stall limit never fires).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // What arrived is a valid beginning: kept for the next attempt.
    const auto part = service.update_root() / "SORVANA-2.6.0.zip.part";
    ASSERT_TRUE(std::filesystem::exists(part));
    EXPECT_GT(std::filesystem::file_size(part), 0u);
    // Less than the whole package arrived, so it was the deadline that ended the attempt and not
    // the end of the data.
    EXPECT_LT(std::filesystem::file_size(part), p.bytes.size());

    // The deadline grows with the bytes still to come.
    core::UpdateService defaults = f.service("2.5.1", "windows", "defaults");
    // 104,857,600 / 16,384 = 6400, so 100 MiB get 120 + 6400 = 6520 seconds: the base plus one
    // second for each 16 KiB.
    EXPECT_EQ(defaults.download_deadline_seconds(100 * MiB), 120 + 100 * MiB / 16384);
    // Zero bytes does not mean a short download but an unknown size, which gets a fixed 7200
    // seconds on top of the base, 7320 in all.
    EXPECT_EQ(defaults.download_deadline_seconds(0), 120 + 7200);
}

TEST(DownloadAndStage, FollowsOnlyRedirectsToOfficialHttpsHosts) {
    test::UpdateFixture f;
    const Package p = windows_package(f);
    auto service = f.service();
    // Sets both routes at once: the package path answers with a redirect to location, while the
    // mirror path serves the real file. Each call changes the redirect target for the attempts
    // after it.
    auto config = [&](const std::string& location) {
        f.server->set_config({{"files",
                               {{PKG_PATH, {{"redirect", location}}},
                                {"/mirror/p.zip", {{"file", p.path.string()}}}}}});
    };
    config(f.server->url("/mirror/p.zip"));
    const auto part = service.update_root() / "SORVANA-2.6.0.zip.part";
    test::write_file(part, p.bytes.substr(0, MiB));
    service.download_and_stage(manifest_for(f, p));
    const auto requests = f.server->requests();
    // One request for the package path and one for the mirror. The resume offset has to travel
    // along to the second, or the mirror would send the package from its first byte.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["path"], "/mirror/p.zip");
    EXPECT_EQ(requests[1]["headers"]["range"], "bytes=1048576-");

    const std::string bad_url = "Download URL phải là HTTPS trên miền chính thức của SORVANA.";
    // Each target breaks one rule: a host that is not official, plain HTTP on an official host,
    // and a user name in front of an official host.
    for (const std::string& location : std::vector<std::string>{f.server->base_url() + "/mirror/p.zip",  // 127.0.0.1 is not official
                                       "http://" + f.server->official_host() + "/mirror/p.zip",
                                       "https://user@" + f.server->official_host() + "/mirror/p.zip"}) {
        config(location);
        EXPECT_EQ(expect_failure([&] { service.download_and_stage(manifest_for(f, p)); }), bad_url) << location;
    }
    // A loop ends as a transfer failure.
    config(f.server->url(PKG_PATH));
    // The path redirects to itself. Each hop is an allowed URL, so the address check has no
    // objection and the attempt ends with the transfer message instead.
    EXPECT_EQ(expect_failure([&] { service.download_and_stage(manifest_for(f, p)); }), TRANSFER_FAILED);
    // A manifest URL off the official hosts is refused before any request.
    const size_t before = f.server->requests().size();
    auto off_host = manifest_for(f, p);
    off_host.download_url = f.server->base_url() + PKG_PATH;
    EXPECT_EQ(expect_failure([&] { service.download_and_stage(off_host); }), bad_url);
    // An unchanged count shows that the manifest's own URL is checked before the network is used,
    // not just the redirect targets.
    EXPECT_EQ(f.server->requests().size(), before);
}

TEST(DownloadAndStage, TransferFailuresKeepThePartialFile) {
    test::UpdateFixture f;
    const Package p = windows_package(f);
    auto service = f.service();
    // One second without data ends an attempt. It is set this low for the stall below, where the
    // server pauses for 20 seconds.
    service.set_download_timeout_seconds(1);
    const auto part = service.update_root() / "SORVANA-2.6.0.zip.part";
    test::write_file(part, p.bytes.substr(0, 1000));

    f.server->set_config({{"files", {{PKG_PATH, {{"status", 500}, {"body", "<html>error</html>"}}}}}});
    EXPECT_EQ(expect_failure([&] { service.download_and_stage(manifest_for(f, p)); }), TRANSFER_FAILED);
    // The error page came with a status of 500, so its body must not be appended to the package
    // bytes.
    EXPECT_EQ(std::filesystem::file_size(part), 1000u);

    // A server that stops sending half-way: the stall limit ends the attempt, the bytes stay.
    serve(f, p, {{"stall_after", 200000}, {"stall_seconds", 20}});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(expect_failure([&] { service.download_and_stage(manifest_for(f, p)); }), TRANSFER_FAILED);
    // The limit lies below the server's 20 second pause, so passing means that the client gave up
    // and did not just wait for the server to go on.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    // The server counts the 200,000 bytes from the start of its reply, and that reply began at
    // offset 1000, so the file holds 201,000.
    EXPECT_EQ(std::filesystem::file_size(part), 1000u + 200000u);

    // A progress callback that throws stops the download; its error passes through.
    service.set_download_timeout_seconds(30);
    serve(f, p);
    EXPECT_EQ(expect_failure([&] {
                  service.download_and_stage(manifest_for(f, p), [](int64_t, int64_t, double) {
                      throw std::runtime_error("cancelled");
                  });
              }),
              "cancelled");
    // The callback throws on its first call, by which time the block it reports is already on
    // disk: 201,000 + 1,048,576 = 1,249,576 bytes. Reporting before writing would lose that block.
    EXPECT_EQ(std::filesystem::file_size(part), 201000u + MiB);

    f.server->stop();
    // An unreachable server raises its own exception type, so callers can tell being offline from
    // a transfer that broke off. The partial file is untouched in this case too.
    EXPECT_THROW(service.download_and_stage(manifest_for(f, p)), core::NetworkUnavailable);
    EXPECT_EQ(std::filesystem::file_size(part), 201000u + MiB);
}

TEST(DownloadAndStage, ACancelledDownloadStopsAndKeepsThePartialFile) {
    test::UpdateFixture f;
    const Package p = windows_package(f);
    // The server pauses after 1.5 MiB: only the cancel can end this attempt early.
    serve(f, p, {{"stall_after", MiB + MiB / 2}, {"stall_seconds", 60}});
    auto service = f.service();
    std::atomic<bool> cancel{false};
    const auto started = std::chrono::steady_clock::now();
    const std::string message = expect_failure([&] {
        // The first progress call, after 1 MiB, sets the flag. The next block cannot fill up,
        // because the server pauses half a MiB later, so the cancel must be noticed while waiting
        // for data and not just between blocks.
        service.download_and_stage(manifest_for(f, p), [&](int64_t, int64_t, double) { cancel = true; }, &cancel);
    });
    EXPECT_EQ(message, "Đã dừng tải bản cập nhật; dữ liệu đã tải được giữ lại để tiếp tục.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // The block that was reported must be on disk; whether part of the next one was saved as well
    // is left open.
    EXPECT_GE(std::filesystem::file_size(service.update_root() / "SORVANA-2.6.0.zip.part"), static_cast<uintmax_t>(MiB));

    // The next attempt resumes where it stopped.
    serve(f, p);
    service.download_and_stage(manifest_for(f, p));
    // The exact offset depends on how much was kept when the cancel took effect, so the test just
    // rules out a start from zero.
    EXPECT_NE(f.server->requests().back()["headers"]["range"], "bytes=0-");
}

TEST(DownloadAndStage, PlatformChecks) {
    test::UpdateFixture f;
    struct Case {
        std::string platform;
        json entries;
        // Empty turns the signature check off. With a value the platform's signing tool is called;
        // it cannot run on the test machine, so those cases expect the message for a tool that did
        // not start.
        std::string thumbprint;
        std::string failure;  // empty = accepted
    };
    const std::string no_exe = "Gói cập nhật không chứa SORVANA.exe ở thư mục gốc.";
    const std::string no_app = "Gói cập nhật không chứa SORVANA.app hợp lệ.";
    // On Windows the program must be a file in the top folder: neither app/SORVANA.exe nor a
    // folder named SORVANA.exe counts. On macOS the bundle needs a file in Contents/MacOS, and an
    // Info.plist alone is not enough. Other program names are accepted on both. The last case
    // holds a valid program, so its refusal comes from the "../" path alone.
    const std::vector<Case> cases = {
        {"windows", json::array({{{"name", "app/SORVANA.exe"}, {"data", "MZ"}}}), "", no_exe},
        {"windows", json::array({{{"name", "SORVANA.exe/"}}}), "", no_exe},
        {"windows", json::array({{{"name", "Belota.exe"}, {"data", "MZ"}}}), "", ""},
        {"windows", json::array({{{"name", "CadenzoLite.exe"}, {"data", "MZ"}}}), "", ""},
        {"windows", json::array({{{"name", "SORVANA.exe"}, {"data", "MZ"}}}), "AB CD",
         "Không chạy được PowerShell để kiểm tra chữ ký số của SORVANA.exe."},
        {"macos", json::array({{{"name", "SORVANA.app/Contents/MacOS/SORVANA"}, {"data", "x"}, {"mode", 0100755}}}), "", ""},
        {"macos", json::array({{{"name", "Belota.app/Contents/MacOS/CadenzoLite"}, {"data", "x"}}}), "", ""},
        {"macos", json::array({{{"name", "SORVANA.app/Contents/Info.plist"}, {"data", "x"}}}), "", no_app},
        {"macos", json::array({{{"name", "SORVANA.exe"}, {"data", "MZ"}}}), "", no_app},
        {"macos", json::array({{{"name", "SORVANA.app/Contents/MacOS/SORVANA"}, {"data", "x"}}}), "AB",
         "Không chạy được codesign để kiểm tra chữ ký của SORVANA.app."},
        {"windows", json::array({{{"name", "SORVANA.exe"}, {"data", "MZ"}}, {{"name", "../evil.txt"}, {"data", "x"}}}), "",
         "Gói update chứa đường dẫn không an toàn."},
    };
    int n = 0;
    for (const auto& c : cases) {
        const Package p = make_package(f, c.entries, "case" + std::to_string(n) + ".zip");
        serve(f, p);
        // n is raised here, after the zip took its number, so each case pairs caseN.zip with
        // dataN. Separate data folders keep the files of an accepted case from counting as a
        // result of the next one.
        auto service = f.service("2.5.1", c.platform, "data" + std::to_string(n++));
        auto m = manifest_for(f, p);
        m.signer_thumbprint = c.thumbprint;
        const std::string outcome = expect_failure([&] { service.download_and_stage(m); });
        EXPECT_EQ(outcome, c.failure.empty() ? "<no failure>" : c.failure) << c.entries.dump();
        // A refused package and its staging folder are gone; on success both stay, with the marker.
        EXPECT_EQ(std::filesystem::exists(service.update_root() / "SORVANA-2.6.0.zip"), c.failure.empty());
        EXPECT_EQ(std::filesystem::exists(service.update_root() / "stage-2.6.0"), c.failure.empty());
        EXPECT_EQ(std::filesystem::exists(service.update_root() / "stage-2.6.0" / ".cadenzo-update.json"),
                  c.failure.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(f.dir / "evil.txt"));
}

// Only a newer version is downloaded; a staging step that fails on the disk leaves neither the
// package nor a half-unpacked folder, and says what failed in the program's language.
TEST(DownloadAndStage, DowngradesAreRefusedAndFailedStagingCleansUp) {
    test::UpdateFixture f;
    const Package p = windows_package(f);
    serve(f, p);
    auto service = f.service();  // 2.5.1 runs
    // One older version and one equal to the running one: reinstalling the same version is refused
    // as well.
    for (const char* version : {"1.0.0", "2.5.1"}) {
        auto m = manifest_for(f, p);
        m.latest_version = version;
        EXPECT_EQ(expect_failure([&] { service.download_and_stage(m); }),
                  std::string("Phiên bản ") + version + " không mới hơn bản đang chạy (2.5.1): không tải.");
    }
    // This must come before the next download, because it relies on the server having seen no
    // request at all so far.
    EXPECT_TRUE(f.server->requests().empty()) << "nothing is fetched";

    // A file where the package also has a folder of that name cannot be written.
    const Package clash = make_package(f, json::array({{{"name", "SORVANA.exe"}, {"data", "MZ"}},
                                                       {{"name", "data/"}},
                                                       {{"name", "data"}, {"data", "x"}}}),
                                       "clash.zip");
    serve(f, clash);
    const std::string failure = expect_failure([&] { service.download_and_stage(manifest_for(f, clash)); });
    // rfind with position 0 tests for a prefix. The text names the entry that failed, while what
    // follows the colon is left unchecked; the streamed message shows it if the test fails.
    EXPECT_EQ(failure.rfind("Không ghi được tệp data khi giải nén gói cập nhật: ", 0), 0u) << failure;
    EXPECT_FALSE(std::filesystem::exists(service.update_root() / "stage-2.6.0"));
    // The package is deleted along with the folder although its hash was right, so an installer
    // cannot pick up an update that was never fully staged.
    EXPECT_FALSE(std::filesystem::exists(service.update_root() / "SORVANA-2.6.0.zip"));
}
