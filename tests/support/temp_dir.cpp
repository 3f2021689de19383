#include "support/temp_dir.h"

#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sorvana::test {

TempDir::TempDir(const std::string& prefix) {
    QTemporaryDir dir(QDir::tempPath() + "/" + QString::fromStdString(prefix) + "XXXXXX");
    if (!dir.isValid()) throw std::runtime_error("cannot create a temporary folder");
    dir.setAutoRemove(false);
    path_ = std::filesystem::path(dir.path().toStdString());
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::operator/(const std::string& utf8_name) const {
    return path_ / std::filesystem::u8path(utf8_name);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int run_program(const std::string& program, const std::vector<std::string>& args, std::string* out,
                std::string* err) {
    QProcess p;
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    p.start(QString::fromStdString(program), list);
    if (!p.waitForStarted(30000)) return -1;
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (out) *out = p.readAllStandardOutput().toStdString();
    if (err) *err = p.readAllStandardError().toStdString();
    if (p.exitStatus() != QProcess::NormalExit) return -2;
    return p.exitCode();
}

std::string python3_program() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

}  // namespace sorvana::test
