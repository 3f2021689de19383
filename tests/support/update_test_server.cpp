#include "support/update_test_server.h"

#include "support/temp_dir.h"

#include <QByteArray>
#include <QStringList>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace sorvana::test {

namespace {
std::string text(const std::filesystem::path& p) { return p.string(); }

void openssl(const std::vector<std::string>& args) {
    std::string out, err;
    if (run_program("openssl", args, &out, &err) != 0)
        throw std::runtime_error("openssl " + args.front() + " failed: " + err);
}

void make_ca(const std::filesystem::path& dir, const std::string& stem, const std::string& name) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             text(dir / (stem + ".key")), "-out", text(dir / (stem + ".pem")), "-days", "3", "-subj", "/CN=" + name,
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}
}  // namespace

TestPki::TestPki(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    make_ca(dir, "ca", "Sorvana Test CA");
    make_ca(dir, "other-ca", "Unrelated Test CA");
    ca_pem = dir / "ca.pem";
    other_ca_pem = dir / "other-ca.pem";
    server_key = dir / "server.key";
    server_cert = dir / "server.pem";
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", text(server_key),
             "-out", text(dir / "server.csr"), "-subj", "/CN=localhost"});
    write_file(dir / "server.ext",
               "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
               "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    openssl({"x509", "-req", "-in", text(dir / "server.csr"), "-CA", text(ca_pem), "-CAkey", text(dir / "ca.key"),
             "-CAcreateserial", "-out", text(server_cert), "-days", "3", "-extfile", text(dir / "server.ext")});
    signing_key = dir / "signing.key";
    openssl({"genpkey", "-algorithm", "ed25519", "-out", text(signing_key)});
    openssl({"pkey", "-in", text(signing_key), "-pubout", "-outform", "DER", "-out", text(dir / "signing.pub.der")});
    const std::string der = read_file(dir / "signing.pub.der");
    if (der.size() < 32) throw std::runtime_error("unexpected Ed25519 public key");
    const QByteArray raw = QByteArray::fromStdString(der.substr(der.size() - 32));
    public_key_b64 = raw.toBase64().toStdString();
}

UpdateTestServer::UpdateTestServer(const std::filesystem::path& dir) : dir_(dir), pki_(dir / "pki") {
    // Requests to the loopback server must not go through a proxy of the environment.
    qputenv("NO_PROXY", "127.0.0.1,localhost");
    qputenv("no_proxy", "127.0.0.1,localhost");
    set_config(nlohmann::ordered_json::object());
    process_ = std::make_unique<QProcess>();
    process_->setStandardErrorFile(QString::fromStdString(text(dir_ / "server.err")));
    const std::string script = std::string(SORVANA_SOURCE_ROOT_FOR_TESTS) + "/tests/support/update_test_server.py";
    process_->start(QString::fromStdString(python3_program()), {QString::fromStdString(script), "--cert", QString::fromStdString(text(pki_.server_cert)),
                                "--key", QString::fromStdString(text(pki_.server_key)), "--signing-key",
                                QString::fromStdString(text(pki_.signing_key)), "--config",
                                QString::fromStdString(text(dir_ / "config.json")), "--log",
                                QString::fromStdString(text(dir_ / "requests.jsonl"))});
    if (!process_->waitForStarted(30000)) throw std::runtime_error("cannot start python3");
    QByteArray line;
    while (!line.contains('\n')) {
        if (!process_->waitForReadyRead(30000)) {
            stop();
            throw std::runtime_error("update test server did not start: " + read_file(dir_ / "server.err"));
        }
        line += process_->readAllStandardOutput();
    }
    const QByteArray first = line.left(line.indexOf('\n')).trimmed();
    if (!first.startsWith("PORT ")) throw std::runtime_error("unexpected server output: " + first.toStdString());
    port_ = first.mid(5).toInt();
}

UpdateTestServer::~UpdateTestServer() { stop(); }

void UpdateTestServer::stop() {
    if (!process_) return;
    process_->closeWriteChannel();
    if (!process_->waitForFinished(10000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    process_.reset();
}

void UpdateTestServer::set_config(const nlohmann::ordered_json& config) {
    // Written whole and renamed, so a request never reads half a file.
    write_file(dir_ / "config.json.tmp", config.dump());
    std::filesystem::rename(dir_ / "config.json.tmp", dir_ / "config.json");
}

std::string UpdateTestServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
std::string UpdateTestServer::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
}
std::string UpdateTestServer::official_host() const { return "localhost:" + std::to_string(port_); }

std::vector<nlohmann::json> UpdateTestServer::requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(dir_ / "requests.jsonl"));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

std::string run_python(const std::string& code, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-c", code};
    all.insert(all.end(), args.begin(), args.end());
    std::string out, err;
    if (run_program(python3_program(), all, &out, &err) != 0) throw std::runtime_error("python3 failed: " + err);
    return out;
}

void make_zip(const std::filesystem::path& path, const nlohmann::json& entries) {
    static const char* code = R"PY(
import json, sys, zipfile
entries = json.loads(open(sys.argv[2], encoding="utf-8").read())
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for e in entries:
        info = zipfile.ZipInfo(e["name"], (2026, 1, 2, 3, 4, 6))
        info.create_system = 3
        info.compress_type = zipfile.ZIP_STORED if e.get("stored") else zipfile.ZIP_DEFLATED
        data = open(e["file"], "rb").read() if "file" in e else e.get("data", "").encode("latin-1")
        mode = e.get("mode", 0o40755 if e["name"].endswith("/") else 0o100644)
        if "link" in e:
            mode, data = 0o120777, e["link"].encode("utf-8")
        info.external_attr = mode << 16
        z.writestr(info, data)
)PY";
    // Entry data travel as latin-1 text so that any byte survives JSON.
    nlohmann::json copy = entries;
    for (auto& e : copy) {
        if (!e.contains("data")) continue;
        const std::string bytes = e["data"].get<std::string>();
        std::string latin;
        for (unsigned char c : bytes) {
            if (c < 0x80) {
                latin += static_cast<char>(c);
            } else {
                latin += static_cast<char>(0xC0 | (c >> 6));
                latin += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        e["data"] = latin;
    }
    const auto spec = path.parent_path() / (path.filename().string() + ".json");
    write_file(spec, copy.dump());
    run_python(code, {path.string(), spec.string()});
    std::filesystem::remove(spec);
}

std::string pseudo_random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

}  // namespace sorvana::test
