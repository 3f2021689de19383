// `sorvana-cli update check|download` against the local HTTPS test server: each decision kind
// as JSON, the staged package, and the rule that development trust anchors need --data-dir.
#include "core/update/package_checks.h"
#include "support/temp_dir.h"
#include "support/update_test_server.h"

#include <gtest/gtest.h>

using namespace sorvana;
using nlohmann::json;

namespace {
struct Cli {
    test::TempDir dir{"sorvana-cli-update-"};
    std::unique_ptr<test::UpdateTestServer> server = std::make_unique<test::UpdateTestServer>(dir / "server");

    std::vector<std::string> dev_args(const std::string& action, const std::string& data = "data") const {
        return {"update", action, "--base-url", server->base_url(), "--public-key", server->pki().public_key_b64,
                "--ca-bundle", server->pki().ca_pem.string(), "--official-host", "downloads.example.org",
                "--official-host=" + server->official_host(), "--data-dir", (dir / data).string()};
    }
    int run(const std::vector<std::string>& args, std::string* out, std::string* err = nullptr) const {
        std::string ignored;
        return test::run_program(SORVANA_CLI_PATH, args, out, err ? err : &ignored);
    }
    json check(const std::string& data = "data") const {
        std::string out, err;
        EXPECT_EQ(run(dev_args("check", data), &out, &err), 0) << err;
        return json::parse(out);
    }
    void serve(nlohmann::ordered_json payload, nlohmann::ordered_json files = nlohmann::ordered_json::object()) {
        server->set_config({{"policy", {{"payload", payload}}}, {"files", files}});
    }
    nlohmann::ordered_json payload(const std::string& latest, const std::string& minimum, bool mandatory) const {
        return {{"latest_version", latest},     {"minimum_supported_version", minimum},
                {"mandatory", mandatory},       {"download_url", server->url("/pkg/p.zip")},
                {"sha256", std::string(64, 'c')}, {"policy_expires_at", "2099-01-01T00:00:00Z"}};
    }
};
}  // namespace

TEST(CliUpdate, CheckPrintsEveryDecisionKind) {
    Cli cli;
    struct Case {
        std::string latest, minimum;
        bool mandatory;
        bool allowed, available, forced;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"2.5.1", "2.0", false, true, false, false, "Ứng dụng đã mới nhất."},
        {"2.6.0", "2.0", false, true, true, false, "Có bản cập nhật mới."},
        {"2.6.0", "2.0", true, false, true, true, "Phiên bản 2.5.1 không còn được hỗ trợ. Cần cập nhật lên 2.6.0."},
        {"2.5.1", "2.6", false, false, false, true, "Phiên bản 2.5.1 không còn được hỗ trợ. Cần cập nhật lên 2.5.1."},
    };
    for (const auto& c : cases) {
        cli.serve(cli.payload(c.latest, c.minimum, c.mandatory));
        const json d = cli.check();
        EXPECT_EQ(d["allowed"], c.allowed) << c.latest;
        EXPECT_EQ(d["update_available"], c.available) << c.latest;
        EXPECT_EQ(d["force_update"], c.forced) << c.latest;
        EXPECT_EQ(d["message"], c.message);
        EXPECT_EQ(d["offline"], false);
        EXPECT_EQ(d["manifest"]["latest_version"], c.latest);
    }
    // A policy that does not verify.
    cli.server->set_config({{"policy", {{"payload", cli.payload("2.6.0", "2.0", false)}, {"corrupt_signature", true}}}});
    json d = cli.check();
    EXPECT_EQ(d["message"], "Không thể xác minh chính sách cập nhật: Chữ ký server không hợp lệ.");
    EXPECT_TRUE(d["manifest"].is_null());
    EXPECT_EQ(d["force_update"], true);

    // Offline: the policy cached by the first runs, and nothing for a fresh data folder.
    cli.serve(cli.payload("2.6.0", "2.0", false));
    cli.check();
    cli.server->stop();
    d = cli.check();
    EXPECT_EQ(d["offline"], true);
    EXPECT_EQ(d["allowed"], true);
    EXPECT_EQ(d["message"], "Có bản cập nhật mới.");
    d = cli.check("fresh");
    EXPECT_EQ(d["offline"], true);
    EXPECT_EQ(d["message"], "Cần Internet để kiểm tra phiên bản ứng dụng lần đầu.");
}

TEST(CliUpdate, DownloadPrintsTheStagingFolder) {
    Cli cli;
    const auto zip = cli.dir / "p.zip";
    test::make_zip(zip, json::array({{{"name", "SORVANA.exe"}, {"data", "MZ new version"}}}));
    auto p = cli.payload("2.6.0", "2.0", false);
    p["sha256"] = core::file_sha256(zip);
    p["size"] = std::filesystem::file_size(zip);
    cli.serve(p, {{"/pkg/p.zip", {{"file", zip.string()}}}});
    std::string out, err;
    ASSERT_EQ(cli.run(cli.dev_args("download"), &out, &err), 0) << err;
    const auto staging = cli.dir / "data" / "updates" / "stage-2.6.0";
    EXPECT_EQ(out, staging.string() + "\n");
    EXPECT_EQ(test::read_file(staging / "SORVANA.exe"), "MZ new version");
    EXPECT_TRUE(std::filesystem::exists(staging / ".cadenzo-update.json"));

    // A package that does not match its hash, and a policy that does not verify.
    p["sha256"] = std::string(64, '0');
    cli.serve(p, {{"/pkg/p.zip", {{"file", zip.string()}}}});
    EXPECT_EQ(cli.run(cli.dev_args("download"), &out, &err), 1);
    EXPECT_NE(err.find("Không thể xác minh gói cập nhật: SHA-256 không khớp."), std::string::npos) << err;
    cli.server->set_config({{"policy", {{"payload", p}, {"corrupt_signature", true}}}});
    EXPECT_EQ(cli.run(cli.dev_args("download"), &out, &err), 1);
    EXPECT_NE(err.find("Chữ ký server không hợp lệ."), std::string::npos) << err;
}

TEST(CliUpdate, DevelopmentTrustAnchorsNeedADataDir) {
    Cli cli;
    std::string out, err;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"update", "check", "--base-url", cli.server->base_url()},
             {"update", "check", "--public-key", cli.server->pki().public_key_b64},
             {"update", "download", "--ca-bundle", cli.server->pki().ca_pem.string()},
             {"update", "check", "--official-host", "localhost"},
         }) {
        EXPECT_EQ(cli.run(args, &out, &err), 2) << args[2];
        EXPECT_NE(err.find("--data-dir is required"), std::string::npos) << err;
    }
    EXPECT_TRUE(cli.server->requests().empty());
    EXPECT_EQ(cli.run({"update"}, &out, &err), 2);
    EXPECT_EQ(cli.run({"update", "install", "--data-dir", (cli.dir / "d").string()}, &out, &err), 2);
    EXPECT_EQ(cli.run({"update", "check", "--base-url"}, &out, &err), 2);
    EXPECT_EQ(cli.run({"update", "--help"}, &out, &err), 0);
    EXPECT_NE(out.find("--official-host"), std::string::npos);
    // Configuration errors are reported, not crashed on.
    auto args = cli.dev_args("check");
    args[3] = "http://127.0.0.1:1";
    EXPECT_EQ(cli.run(args, &out, &err), 1);
    EXPECT_NE(err.find("API_BASE_URL phải dùng HTTPS"), std::string::npos) << err;
    args = cli.dev_args("check");
    args[5] = "bm90IGEga2V5";
    EXPECT_EQ(cli.run(args, &out, &err), 1);
    EXPECT_NE(err.find("Khóa công khai của server không hợp lệ."), std::string::npos) << err;
}
