#include "support/audio_daemon.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <memory>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sorvana::test {

namespace {

QString server_address(const std::string& runtime_dir) {
    return "unix:" + QString::fromStdString(runtime_dir) + "/native";
}

QProcessEnvironment client_environment(const std::string& runtime_dir) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", server_address(runtime_dir));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_dir));
    return env;
}

}  // namespace

AudioDaemon& AudioDaemon::instance() {
    static AudioDaemon daemon;
    return daemon;
}

AudioDaemon::AudioDaemon() {
#ifdef _WIN32
    failure_ = "PulseAudio is a Linux service";
#else
    const QString program = QStandardPaths::findExecutable("pulseaudio");
    if (program.isEmpty() || QStandardPaths::findExecutable("pactl").isEmpty()) {
        failure_ = "pulseaudio or pactl is not installed (scripts/install-deps.sh installs them)";
        return;
    }
    auto* dir = new QTemporaryDir(QDir::tempPath() + "/sorvana-pulse-XXXXXX");  // lives as long as the process
    dir->setAutoRemove(false);
    if (!dir->isValid()) {
        failure_ = "cannot make a runtime folder";
        return;
    }
    runtime_dir_ = dir->path().toStdString();
    QFile::setPermissions(dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // A forked child (not QProcess): the daemon must outlive any event loop and be killed at exit.
    const std::string socket = "socket=" + runtime_dir_ + "/native";
    const std::string sink = std::string("sink_name=") + SINK + " sink_properties=\"device.description='" +
                             SINK_DESCRIPTION + "'\"";
    const std::string native = "module-native-protocol-unix auth-anonymous=1 " + socket;
    const std::string null_sink = "module-null-sink " + sink;
    const std::string log = runtime_dir_ + "/daemon.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Dies with the test process, and holds none of its pipes (a runner waiting for the
        // test's output would otherwise wait for the daemon too).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(log_fd >= 0 ? log_fd : null_fd, 2);
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
        ::setenv("HOME", runtime_dir_.c_str(), 1);  // its cookie and state stay private
        const std::string load_native = "--load=" + native, load_sink = "--load=" + null_sink;
        const std::string exe = program.toStdString();
        ::execl(exe.c_str(), exe.c_str(), "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                "--system=no", "--disallow-exit", "--log-target=stderr", load_native.c_str(), load_sink.c_str(),
                static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    if (pid < 0) {
        failure_ = "fork failed";
        return;
    }
    pid_ = pid;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid_ = -1;
            QFile f(QString::fromStdString(log));
            f.open(QIODevice::ReadOnly);
            failure_ = "the daemon exited: " + f.readAll().right(400).toStdString();
            return;
        }
        if (pactl({"info"}) == 0) {
            running_ = true;
            break;
        }
        QThread::msleep(100);
    }
    if (!running_) {
        failure_ = "the daemon did not answer within 20 s";
        return;
    }
    // Qt Multimedia, created after this, finds the daemon through these.
    ::setenv("PULSE_SERVER", server_address(runtime_dir_).toUtf8().constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
#endif
}

AudioDaemon::~AudioDaemon() {
#ifndef _WIN32
    if (pid_ > 0) {
        ::kill(static_cast<pid_t>(pid_), SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(static_cast<pid_t>(pid_), nullptr, WNOHANG) == pid_) return;
            QThread::msleep(20);
        }
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
    }
#endif
}

int AudioDaemon::pactl(const std::vector<std::string>& args, std::string* out) const {
    QProcess p;
    p.setProcessEnvironment(client_environment(runtime_dir_));
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    p.start("pactl", list);
    if (!p.waitForStarted(10000) || !p.waitForFinished(20000)) return -1;
    if (out) *out = p.readAllStandardOutput().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

int AudioDaemon::load_sink(const std::string& name, const std::string& description) const {
    std::string out;
    if (pactl({"load-module", "module-null-sink", "sink_name=" + name,
               "sink_properties=\"device.description='" + description + "'\""},
              &out) != 0) {
        return -1;
    }
    bool ok = false;
    const int index = QString::fromStdString(out).trimmed().toInt(&ok);
    return ok ? index : -1;
}

bool AudioDaemon::unload_module(int index) const { return pactl({"unload-module", std::to_string(index)}) == 0; }

int AudioDaemon::monitor_peak(const std::string& sink, int ms) const {
    QProcess p;
    p.setProcessEnvironment(client_environment(runtime_dir_));
    p.start("parec", {"--raw", "--format=s16le", "--channels=1", "--rate=8000", "-d", QString::fromStdString(sink + ".monitor")});
    if (!p.waitForStarted(10000)) return -1;
    QByteArray data;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        p.waitForReadyRead(50);
        data += p.readAllStandardOutput();
    }
    p.kill();
    p.waitForFinished(5000);
    data += p.readAllStandardOutput();
    int peak = 0;
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        const auto v = static_cast<qint16>(static_cast<quint8>(data[i]) | (static_cast<quint8>(data[i + 1]) << 8));
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
}

}  // namespace sorvana::test
