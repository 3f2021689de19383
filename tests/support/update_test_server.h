// A local HTTPS stand-in for the update service (tests/support/update_test_server.py) with a
// test CA, a server certificate for localhost/127.0.0.1 and an Ed25519 signing key, all made
// by the openssl program when the server is created. The server listens on a free port of
// 127.0.0.1 and is stopped by stop() or the destructor. Test thread only.
#pragma once

#include <nlohmann/json.hpp>

#include <QProcess>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sorvana::test {

struct TestPki {
    // Creates every file below `dir`. Throws std::runtime_error when openssl fails.
    explicit TestPki(const std::filesystem::path& dir);
    std::filesystem::path ca_pem;        // the CA that signed the server certificate
    std::filesystem::path other_ca_pem;  // an unrelated CA
    std::filesystem::path server_cert, server_key;
    std::filesystem::path signing_key;   // Ed25519, PEM
    std::string public_key_b64;          // its raw 32-byte public key, standard Base64
};

class UpdateTestServer {
public:
    explicit UpdateTestServer(const std::filesystem::path& dir);
    ~UpdateTestServer();
    UpdateTestServer(const UpdateTestServer&) = delete;
    UpdateTestServer& operator=(const UpdateTestServer&) = delete;

    // Replaces the behaviour (see the script's header); ordered so payload keys keep their order.
    void set_config(const nlohmann::ordered_json& config);
    int port() const { return port_; }
    std::string base_url() const;                        // https://127.0.0.1:PORT
    std::string url(const std::string& path) const;      // https://localhost:PORT/path
    std::string official_host() const;                   // localhost:PORT
    const TestPki& pki() const { return pki_; }
    // Every request so far: {"path", "query", "headers": {lower-case name: value}}.
    std::vector<nlohmann::json> requests() const;
    // Ends the server; later requests are refused (no network).
    void stop();

private:
    std::filesystem::path dir_;
    TestPki pki_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
};

// A standard-library python3 one-liner runner for fixtures: runs `code` with `args`, returns
// its standard output; throws std::runtime_error (with standard error) on a non-zero exit.
std::string run_python(const std::string& code, const std::vector<std::string>& args = {});

// Writes a zip with Python's zipfile. Each entry: {"name", "data"?, "mode"? (full st_mode),
// "link"? (symbolic-link target), "file"? (data read from that file)}; "stored": true keeps data
// uncompressed.
void make_zip(const std::filesystem::path& path, const nlohmann::json& entries);

// Random bytes, the same for the same seed.
std::string pseudo_random_bytes(size_t n, unsigned seed);

}  // namespace sorvana::test
