// `sorvana-cli update check|download` against the local HTTPS test server: each decision kind
// as JSON, the staged package, and the rule that development trust anchors need --data-dir.
#include "core/update/package_checks.h"
#include "support/temp_dir.h"
#include "support/update_decision_cases.h"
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
    // The decision printed by `update check`; the exit status is 0 only with a verified policy.
    json check(const std::string& data = "data", int status = 0) const {
        std::string out, err;
        EXPECT_EQ(run(dev_args("check", data), &out, &err), status) << err;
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
    for (const auto& c : test::update_decision_cases()) {
        if (c.installed != test::E2E_INSTALLED_VERSION) continue;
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
    // Checks that obtain no verified policy print their decision and exit with 1.
    const std::string prefix = "Không thể xác minh chính sách cập nhật: ";
    const std::vector<std::pair<nlohmann::ordered_json, std::string>> failures = {
        {{{"payload", cli.payload("2.6.0", "2.0", false)}, {"corrupt_signature", true}}, "Chữ ký server không hợp lệ."},
        {{{"body", "{not json"}}, "Server trả về dữ liệu không hợp lệ."},
        {{{"status", 500}, {"body", "<html/>"}, {"content_type", "text/html"}}, "Server trả về HTTP 500."},
        {{{"body", R"({"payload":{"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}}"}},
         "Server trả về dữ liệu không hợp lệ."},
    };
    json d;
    for (const auto& [policy, reason] : failures) {
        cli.server->set_config({{"policy", policy}});
        d = cli.check("data", 1);
        EXPECT_EQ(d["message"], prefix + reason);
        EXPECT_TRUE(d["manifest"].is_null());
        EXPECT_EQ(d["force_update"], true);
    }

    // Offline: the policy cached by the first runs, and nothing for a fresh data folder.
    cli.serve(cli.payload("2.6.0", "2.0", false));
    cli.check();
    cli.server->stop();
    d = cli.check();
    EXPECT_EQ(d["offline"], true);
    EXPECT_EQ(d["allowed"], true);
    EXPECT_EQ(d["message"], "Có bản cập nhật mới.");
    d = cli.check("fresh", 1);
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
    for (const auto& help : std::vector<std::vector<std::string>>{
             {"update", "--help"}, {"update", "check", "--help"}, {"update", "download", "-h"}}) {
        out.clear();
        EXPECT_EQ(cli.run(help, &out, &err), 0) << help[1];
        EXPECT_NE(out.find("--official-host"), std::string::npos) << help[1];
    }
    // Configuration errors are reported, not crashed on.
    auto args = cli.dev_args("check");
    args[3] = "http://127.0.0.1:1";
    EXPECT_EQ(cli.run(args, &out, &err), 1);
    EXPECT_NE(err.find("API_BASE_URL phải dùng HTTPS"), std::string::npos) << err;
    // A malformed URL is reported as such (not as "offline"), and credentials are refused
    // before anything is sent.
    args = cli.dev_args("check");
    args[3] = "https://127.0.0.1:99999";
    EXPECT_EQ(cli.run(args, &out, &err), 1);
    EXPECT_NE(err.find("API_BASE_URL không hợp lệ: https://127.0.0.1:99999"), std::string::npos) << err;
    args[3] = "https://user:secret@127.0.0.1:" + std::to_string(cli.server->port());
    EXPECT_EQ(cli.run(args, &out, &err), 1);
    EXPECT_NE(err.find("không được chứa tên người dùng hoặc mật khẩu"), std::string::npos) << err;
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;
    EXPECT_TRUE(cli.server->requests().empty());
    // Files named on the command line: regular files of a bounded size only.
    args = cli.dev_args("check");
    args[7] = "/dev/zero";
    EXPECT_EQ(cli.run(args, &out, &err), 1);
    EXPECT_NE(err.find("Bộ chứng chỉ CA không phải là tệp thường: /dev/zero"), std::string::npos) << err;
    args = cli.dev_args("check");
    args[5] = "bm90IGEga2V5";
    EXPECT_EQ(cli.run(args, &out, &err), 1);
    EXPECT_NE(err.find("Khóa công khai của server không hợp lệ."), std::string::npos) << err;
}
