// The service client against the local HTTPS test server: request line and headers, error
// mapping, certificate checks and unreachable services.
#include "core/base/app_info.h"
#include "core/base/data_dir.h"
#include "core/update/api_client.h"
#include "core/update/base64.h"
#include "core/update/update_setup.h"
#include "update_fixtures.h"

#include <QRegularExpression>
#include <sys/stat.h>
#include <gtest/gtest.h>

using namespace sorvana;
using nlohmann::json;

namespace {
// Runs f and hands back the exception of type E for a closer look at its message. Another
// exception, or none, is recorded as a failure and then thrown on, because there is no E to
// return; that ends the calling test.
template <typename E>
E caught(const std::function<void()>& f) {
    try {
        // The handler for E has to stay ahead of the one for std::exception: handlers are tried in
        // order, and the general one would take an E derived from it.
        f();
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other exception: " << e.what();
        throw;
    }
    ADD_FAILURE() << "no exception";
    throw std::runtime_error("no exception");
}
}  // namespace

TEST(ApiClient, RefusesAnInsecureOrUnusableConfiguration) {
    test::TempDir dir;
    const auto ca = core::bundled_ca_path();
    for (const std::string url : {"http://api.example.org", "HTTP://api.example.org", "ftp://x", "api.example.org",
                                  "https://", "", "https:///path"}) {
        EXPECT_THROW(core::ApiClient(url, 12, ca), core::ConfigurationError) << url;
    }
    // The scheme is recognised in capitals but kept as written. The three trailing slashes go,
    // since request paths such as "/api/app/version" bring their own.
    core::ApiClient ok("HTTPS://api.example.org///", 12, ca);
    EXPECT_EQ(ok.base_url(), "HTTPS://api.example.org");
    // The context holds the text of the certificates, not the path of the file they came from.
    EXPECT_NE(ok.tls_context().ca_bundle_pem.find("BEGIN CERTIFICATE"), std::string::npos);
    // An empty bundle and a missing one both fail in the constructor, before a request is made.
    test::write_file(dir / "empty.pem", "");
    EXPECT_THROW(core::ApiClient("https://api.example.org", 12, dir / "empty.pem"), core::ConfigurationError);
    EXPECT_THROW(core::ApiClient("https://api.example.org", 12, dir / "missing.pem"), core::ConfigurationError);
}

TEST(ApiClient, RefusesCredentialsAndMalformedUrlsAsSuch) {
    const auto ca = core::bundled_ca_path();
    // User information would travel as Basic authentication; the message never repeats it.
    for (const std::string url : {"https://u:p@api.example.org", "https://u@api.example.org:8443/v1"}) {
        const auto e = caught<core::ConfigurationError>([&] { core::ApiClient(url, 12, ca); });
        // Comparing the whole text proves that no part of the URL is in it, unlike the message for
        // malformed URLs below, which ends with the URL.
        EXPECT_STREQ(e.what(), "API_BASE_URL không được chứa tên người dùng hoặc mật khẩu.") << url;
    }
    // The ports are above 65535, zero, empty and not a number. A query or a fragment is refused as
    // well, since the request path is appended to this URL.
    for (const std::string url : {"https://api.example.org:99999", "https://api.example.org:0", "https://api.example.org:",
                                  "https://api.example.org:44a", "https://api.example.org/?x=1", "https://api.example.org#f"}) {
        const auto e = caught<core::ConfigurationError>([&] { core::ApiClient(url, 12, ca); });
        EXPECT_EQ(std::string(e.what()), "API_BASE_URL không hợp lệ: " + url) << url;
    }
    // The highest port and a base path are accepted, which marks the other side of the limits
    // above.
    EXPECT_NO_THROW(core::ApiClient("https://api.example.org:65535/base", 12, ca));
}

TEST(ApiClient, CaBundleMustBeASmallRegularFile) {
    test::TempDir dir;
    const std::string url = "https://api.example.org";
    struct Case {
        std::filesystem::path path;
        std::string message;
    };
    // A sparse file beyond the limit, a FIFO nobody writes to, a device that never ends, a folder.
    const auto big = dir / "big.pem";
    // Starting from a working bundle leaves the size as the one ground for refusal: 17 << 20 is
    // 17825792 bytes, 1 MB over the limit.
    std::filesystem::copy_file(core::bundled_ca_path(), big);
    std::filesystem::resize_file(big, 17u << 20);
    const auto fifo = dir / "fifo.pem";
    // A blocking open of a FIFO for reading waits for a writer. A client that opened the path
    // before checking its type would hang this test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<Case> cases = {
        {big, "Bộ chứng chỉ CA quá lớn (giới hạn 16 MB): " + big.string()},
        {fifo, "Bộ chứng chỉ CA không phải là tệp thường: " + fifo.string()},
        {"/dev/zero", "Bộ chứng chỉ CA không phải là tệp thường: /dev/zero"},
        {dir.path(), "Bộ chứng chỉ CA không phải là tệp thường: " + dir.path().string()},
    };
    for (const auto& c : cases) {
        const auto e = caught<core::ConfigurationError>([&] { core::ApiClient(url, 12, c.path); });
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

TEST(ApiClient, FormEncoding) {
    // The pairs keep the order they are given in; sorting would put arch before platform.
    EXPECT_EQ(core::form_encode({{"app", "harvella-lite"}, {"platform", "windows"}, {"arch", "x64"}, {"channel", "stable"}}),
              "app=harvella-lite&platform=windows&arch=x64&channel=stable");
    // A space becomes a plus sign, & = and / are escaped, and é becomes its two UTF-8 bytes. The
    // marks ~ . _ - stay, and an empty value keeps its equals sign.
    EXPECT_EQ(core::form_encode({{"q", "a b&c=d/é~._-"}, {"k y", ""}}), "q=a+b%26c%3Dd%2F%C3%A9~._-&k+y=");
}

TEST(ApiClient, SendsTheRequestAndReturnsTheObject) {
    test::UpdateFixture f;
    // The signature "s" could not verify, yet the object is returned: the client parses the answer
    // and leaves signatures to its caller.
    f.server->set_config({{"policy", {{"body", R"({"payload": {"x": "Tiếng Việt"}, "signature": "s"})"}}}});
    const json answer = f.client().get("/api/app/version", {{"app", "harvella-lite"}, {"platform", "windows"},
                                                            {"arch", "x64"}, {"channel", "stable"}});
    EXPECT_EQ(answer["payload"]["x"], "Tiếng Việt");
    const auto requests = f.server->requests();
    // Exactly one request: the client neither probes the service first nor repeats a call that
    // succeeded.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/api/app/version");
    EXPECT_EQ(requests[0]["query"], "app=harvella-lite&platform=windows&arch=x64&channel=stable");
    const json& h = requests[0]["headers"];
    EXPECT_EQ(h["accept"], "application/json");
    EXPECT_EQ(h["content-type"], "application/json");
    EXPECT_EQ(h["user-agent"], "HarvellaLite");
    // A GET carries no body, so the length may be absent or "0". h is const, and operator[] on a
    // const object needs an existing key, hence contains() first.
    EXPECT_FALSE(h.contains("content-length") && h["content-length"] != "0");
}

TEST(ApiClient, MapsServiceErrors) {
    test::UpdateFixture f;
    struct Case {
        nlohmann::ordered_json policy;
        // The service's own message is used when there is one. An empty message, a body that is no
        // JSON object or one that is not UTF-8 falls back to the status, as in "HTTP 404".
        std::string message;
        // Empty when the body is at fault rather than the status.
        std::optional<int> status;
        // A numeric code is turned into text, 17 into "17"; without a code the text is empty.
        std::string code;
    };
    // The redirect leads to an address where nothing is expected to answer, so following it would
    // end as a network error instead of HTTP 302. The two oversized bodies are 5242880 spaces
    // each.
    const std::vector<Case> cases = {
        {{{"status", 500}, {"body", R"({"message": "Bảo trì hệ thống", "code": "maintenance"})"}},
         "Bảo trì hệ thống", 500, "maintenance"},
        {{{"status", 500}, {"body", "<html>Internal error</html>"}, {"content_type", "text/html"}},
         "Server trả về HTTP 500.", 500, ""},
        {{{"status", 404}, {"body", R"({"message": "", "code": 17})"}}, "Server trả về HTTP 404.", 404, "17"},
        {{{"status", 503}, {"body", R"(["not", "an", "object"])"}}, "Server trả về HTTP 503.", 503, ""},
        {{{"status", 403}, {"body", "\u00ff\u00fe{}"}, {"body_encoding", "latin-1"}}, "Server trả về HTTP 403.", 403, ""},
        {{{"redirect", "https://127.0.0.1:1/elsewhere"}}, "Server trả về HTTP 302.", 302, ""},
        {{{"body", "not json"}}, "Server trả về dữ liệu không hợp lệ.", std::nullopt, ""},
        {{{"body", ""}}, "Server trả về dữ liệu không hợp lệ.", std::nullopt, ""},
        {{{"body", "[1, 2]"}}, "Server trả về dữ liệu không đúng cấu trúc.", std::nullopt, ""},
        {{{"body", "\"text\""}}, "Server trả về dữ liệu không đúng cấu trúc.", std::nullopt, ""},
        // Answers beyond the size limit: an error status is still reported as such.
        {{{"status", 500}, {"body", std::string(5 << 20, ' ')}}, "Server trả về HTTP 500.", 500, ""},
        {{{"body", std::string(5 << 20, ' ')}}, "Server trả về dữ liệu không hợp lệ.", std::nullopt, ""},
    };
    // One client takes all the cases in turn, so an answer it rejects must not spoil the next
    // request.
    const auto client = f.client();
    for (const auto& c : cases) {
        f.server->set_config({{"policy", c.policy}});
        // NetworkUnavailable is caught first, so a lost connection is named as such and not
        // compared as an answer from the service.
        try {
            client.get("/api/app/version");
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const core::NetworkUnavailable&) {
            ADD_FAILURE() << "network error instead of " << c.message;
        } catch (const core::ApiError& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.status_code(), c.status) << c.message;
            EXPECT_EQ(e.code(), c.code) << c.message;
        }
    }
}

TEST(ApiClient, UnreachableUntrustedOrSlowServiceIsNetworkUnavailable) {
    test::UpdateFixture f;
    // The client accepts this body, so the failures below come from the connection and not from
    // the answer.
    f.server->set_config({{"policy", {{"body", "{}"}}}});
    // A certificate from another CA, and a host name the certificate does not name.
    core::ApiClient other_ca(f.server->base_url(), 12, f.server->pki().other_ca_pem);
    // The message names the host without the port or the TLS reason.
    EXPECT_EQ(caught<core::NetworkUnavailable>([&] { other_ca.get("/api/app/version"); }).message(),
              "Không kết nối được tới 127.0.0.1.");
    // The bundled authorities do not include the test server's own, so its certificate is refused
    // with them too.
    core::ApiClient system_store(f.server->base_url(), 12, core::bundled_ca_path());
    EXPECT_THROW(system_store.get("/api/app/version"), core::NetworkUnavailable);
    core::ApiClient wrong_name("https://127.0.0.2:" + std::to_string(f.server->port()), 12, f.server->pki().ca_pem);
    EXPECT_THROW(wrong_name.get("/api/app/version"), core::NetworkUnavailable);
    // The counter-check: with the matching authority and name the same server answers.
    EXPECT_NO_THROW(f.client().get("/api/app/version"));

    // An answer slower than the timeout.
    f.server->set_config({{"policy", {{"stall_seconds", 8}, {"body", "{}"}}}});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(f.client(1).get("/api/app/version"), core::NetworkUnavailable);
    // The answer would take 8 seconds and the timeout is 1, so finishing within 7 shows that the
    // timeout ended the call, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(7));

    // No server at all.
    f.server->stop();
    core::ApiClient named("https://LocalHost:" + std::to_string(f.server->port()), 12, f.server->pki().ca_pem);
    // The host is reported in lower case, whatever its spelling in the URL.
    EXPECT_EQ(caught<core::NetworkUnavailable>([&] { named.get("/api/app/version"); }).message(),
              "Không kết nối được tới localhost.");
}

TEST(SecurityConfig, BuildSettingsAndTheDevelopmentEndpointOverride) {
    EXPECT_EQ(core::update_platform(), "windows");  // every system but macOS
    EXPECT_EQ(core::update_arch(), "x64");
    EXPECT_EQ(std::string(core::APP_ID), "harvella-lite");
    EXPECT_EQ(std::string(core::UPDATE_CHANNEL), "stable");
    EXPECT_EQ(core::NETWORK_TIMEOUT_SECONDS, 12);
    // Every compiled host has the shape of a host name or host:port: a broken cache declaration
    // once turned its own description into "official hosts".
    const QRegularExpression host_shape(R"(^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*(:[0-9]+)?$)");
    // With an empty list the loop below would pass without checking a host.
    ASSERT_FALSE(core::official_update_hosts().empty());
    for (const auto& host : core::official_update_hosts())
        EXPECT_TRUE(host_shape.match(QString::fromStdString(host)).hasMatch()) << host;
    // A key that does not decode becomes an empty string, so the one comparison covers bad base64
    // and a wrong length.
    EXPECT_EQ(core::decode_base64_strict(core::SERVER_PUBLIC_KEY_B64).value_or("").size(), 32u);
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    EXPECT_EQ(core::built_in_api_base_url().rfind("https://", 0), 0u);
    EXPECT_NO_THROW(core::SignatureVerifier{core::SERVER_PUBLIC_KEY_B64});
    EXPECT_NO_THROW(core::ApiClient(core::built_in_api_base_url(), 12, core::bundled_ca_path()));
    // The skip returns from the test, so a packaged build still runs the checks above it.
    if (core::is_packaged()) GTEST_SKIP() << "the override is for development runs only";
    // The variable belongs to the whole process and must be removed again, or later tests would
    // see this address. The check in between is an EXPECT, which lets the removal run even when it
    // fails.
    qputenv(core::API_BASE_URL_ENV, "https://dev.example.org:8443//");
    EXPECT_EQ(core::api_base_url(), "https://dev.example.org:8443");
    qunsetenv(core::API_BASE_URL_ENV);
    // The built-in address is back at once, so the override is read on each call and not
    // remembered.
    EXPECT_EQ(core::api_base_url(), core::built_in_api_base_url());
}

TEST(SecurityConfig, DataFoldersStayInTheTestLocation) {
    // Test mode (set by the test runner) keeps every test away from the user's own folder.
    const auto data = core::user_data_dir();
    EXPECT_EQ(data.filename(), "Cadenzo Lite");
    // Qt's test mode puts this folder into the path. Without it the tests would write to the
    // user's real data.
    EXPECT_NE(data.string().find(".qttest"), std::string::npos) << data;
    EXPECT_EQ(core::security_dir(data), data / "security");
    EXPECT_EQ(core::updates_dir(data), data / "updates");
    // The default setup has to use the same folder, or a service built from it would leave the
    // test location.
    EXPECT_EQ(core::default_update_setup().data_dir, data);
}
