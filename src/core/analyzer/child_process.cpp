// POSIX: fork/exec with the child in its own process group, its output read through pipes with
// poll() against one deadline; on Linux the child also dies with the thread that started it
// (PR_SET_PDEATHSIG), so a killed analysis never leaves a decoder running. Windows: QProcess.
#include "core/analyzer/child_process_internal.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#ifdef _WIN32
#include <QProcess>
#include <QStringList>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

namespace sorvana::core::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps at most `cap` bytes of a stream; the rest is read and dropped so the child never blocks.
void keep_head(std::string& kept, const char* data, std::size_t n, std::size_t cap) {
    if (kept.size() < cap) kept.append(data, std::min(n, cap - kept.size()));
}

}  // namespace

#ifndef _WIN32

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

void make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
}

// Kills the child's whole process group and reaps the child unless it was reaped already.
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid) : pid_(pid) {}
    ~ChildGuard() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    // Waits for the child to end; returns its wait status.
    void kill_group() const { ::kill(-pid_, SIGKILL); }
    void forget() { pid_ = 0; }

private:
    pid_t pid_;
};

}  // namespace

ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ChildLimits& limits) {
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    Fd out_r, out_w, err_r, err_w;
    make_pipe(out_r, out_w);
    make_pipe(err_r, err_w);
    Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null_in.get() < 0) throw std::runtime_error("cannot open /dev/null");

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setpgid(0, 0);
#ifdef __linux__
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
#endif
        ::dup2(null_in.get(), 0);
        ::dup2(out_w.get(), 1);
        ::dup2(err_w.get(), 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also here: no race with the child's own call
    ChildGuard guard(pid);
    out_w.reset();
    err_w.reset();
    null_in.reset();

    ChildResult result;
    result.started = true;
    const auto deadline = Clock::now() + limits.time_limit;
    std::vector<char> buffer(64 * 1024);
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            guard.kill_group();
            result.timed_out = true;
            break;
        }
        pollfd fds[2] = {{out_open ? out_r.get() : -1, POLLIN, 0}, {err_open ? err_r.get() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                (i == 0 ? out_open : err_open) = false;
                continue;
            }
            if (i == 0) keep_head(result.out, buffer.data(), static_cast<std::size_t>(n), limits.stdout_cap);
            else keep_head(result.err, buffer.data(), static_cast<std::size_t>(n), limits.stderr_cap);
        }
    }
    // Closed pipes do not mean the child has ended: a grandchild may hold them, or the child may
    // linger. The deadline covers the wait as well.
    if (!result.timed_out) {
        for (;;) {
            siginfo_t info{};
            // WNOWAIT leaves the zombie in place, so the group id cannot be reused before the kill.
            const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if (r < 0 && errno != EINTR) throw std::runtime_error("waitid failed");
            if (r == 0 && info.si_pid == pid) {
                guard.kill_group();  // nothing of the group outlives the run
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                guard.forget();
                result.exited = WIFEXITED(status);
                result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
                break;
            }
            if (Clock::now() >= deadline) {
                guard.kill_group();
                result.timed_out = true;
                break;
            }
            ::poll(nullptr, 0, 20);
        }
    }
    return result;
}

#else

ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ChildLimits& limits) {
    QStringList list;
    for (const std::string& a : args) list << QString::fromStdString(a);
    QProcess process;
    process.setProgram(QString::fromStdWString(program.wstring()));
    process.setArguments(list);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
        a->flags |= 0x08000000;  // CREATE_NO_WINDOW
    });
    ChildResult result;
    process.start();
    result.started = process.waitForStarted(-1);
    if (!result.started) return result;
    const auto deadline = Clock::now() + limits.time_limit;
    auto drain = [&] {
        const QByteArray o = process.readAllStandardOutput();
        keep_head(result.out, o.constData(), static_cast<std::size_t>(o.size()), limits.stdout_cap);
        const QByteArray e = process.readAllStandardError();
        keep_head(result.err, e.constData(), static_cast<std::size_t>(e.size()), limits.stderr_cap);
    };
    while (!process.waitForFinished(100)) {
        drain();
        if (Clock::now() >= deadline) {
            process.kill();
            process.waitForFinished(-1);
            result.timed_out = true;
            return result;
        }
    }
    drain();
    result.exited = process.exitStatus() == QProcess::NormalExit;
    result.exit_code = result.exited ? process.exitCode() : -1;
    return result;
}

#endif

}  // namespace sorvana::core::detail
