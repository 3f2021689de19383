#include "core/update/installer_launch.h"
#include "core/update/installer_launch_internal.h"

#include "core/models/track_result.h"
#include "core/models/user_messages.h"
#include "core/update/json_text.h"
#include "core/update/package_checks.h"
#include "core/update/update_errors.h"
#include "core/update/update_service.h"

#include <QCoreApplication>
#include <QString>
#include <fstream>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace sorvana::core {

namespace {
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("Cannot write " + path.string());
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

namespace detail {

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\"'\"'";
        else out += c;
    }
    return out + "'";
}

std::string macos_install_script(const std::filesystem::path& backup, const std::filesystem::path& running_bundle,
                                  const std::filesystem::path& new_bundle) {
    const std::string b = shell_quote(path_text(backup));
    const std::string r = shell_quote(path_text(running_bundle));
    const std::string n = shell_quote(path_text(new_bundle));
    return "#!/bin/sh\n"
           "sleep 2\n"
           "rm -rf " + b + "\n"
           "mv " + r + " " + b + "\n"
           "mv " + n + " " + r + "\n"
           "open " + r + "\n";
}

Handoff prepare_macos_installer(const std::filesystem::path& update_root, const std::filesystem::path& executable,
                                 const std::filesystem::path& staging) {
    std::filesystem::path running;
    for (auto p = executable.parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path()) {
        if (ends_with(path_text(p.filename()), ".app")) {
            running = p;
            break;
        }
    }
    if (running.empty()) throw UserError(messages::RUNNING_BUNDLE_UNKNOWN);
    std::filesystem::path fresh;
    std::error_code ec;
    for (const char* name : MACOS_APP_BUNDLES) {
        if (std::filesystem::is_directory(staging / name, ec)) {
            fresh = staging / name;
            break;
        }
    }
    if (fresh.empty()) throw UserError(messages::BUNDLE_MISSING_IN_PACKAGE);
    const std::string name = path_text(running.filename());
    const auto backup = running.parent_path() / path_from_text(name.substr(0, name.size() - 4) + ".backup.app");

    std::filesystem::create_directories(update_root);
    const auto script = update_root / MACOS_SCRIPT_NAME;
    write_text(script, macos_install_script(backup, running, fresh));
    std::filesystem::permissions(script, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return {"/bin/sh", {path_text(script)}, {}};
}

Handoff prepare_windows_installer(const std::filesystem::path& update_root, const std::filesystem::path& executable,
                                   const std::filesystem::path& staging, long long parent_pid,
                                   const std::string& current_version) {
    std::filesystem::create_directories(update_root);
    const auto install_dir = executable.parent_path();
    std::filesystem::path updater;
    std::error_code ec;
    for (const char* name : WINDOWS_UPDATER_EXECUTABLES) {
        if (std::filesystem::is_regular_file(install_dir / name, ec)) {
            updater = install_dir / name;
            break;
        }
    }
    if (updater.empty()) throw UserError(messages::UPDATER_MISSING);

    // The copy runs, so the installation folder holds no running program while it is replaced.
    const auto copy = update_root / UPDATER_COPY_NAME;
    std::filesystem::copy_file(updater, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(updater));

    const auto backup = install_dir.parent_path() / path_from_text(path_text(install_dir.filename()) + ".backup");
    const auto log = update_root / UPDATER_LOG_NAME;
    const auto status = update_root / UPDATER_STATUS_NAME;
    std::filesystem::remove(log);
    write_text(status, detail::ascii_json_object({{"status", "pending"},
                                                  {"staging", path_text(staging)},
                                                  {"current_version", current_version}}));
    return {copy,
            {"--parent-pid", std::to_string(parent_pid), "--staging", path_text(staging), "--install-dir",
             path_text(install_dir), "--backup-dir", path_text(backup), "--log-path", path_text(log), "--status-path",
             path_text(status)},
            update_root};
}

std::string windows_command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::string line = "\"" + path_text(program) + "\"";
    for (const auto& arg : args) {
        line += ' ';
        const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
        if (quote) line += '"';
        size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
            } else if (c == '"') {
                line.append(backslashes * 2 + 1, '\\');
                line += '"';
                backslashes = 0;
            } else {
                line.append(backslashes, '\\');
                backslashes = 0;
                line += c;
            }
        }
        // Backslashes before the closing quote are doubled so that it stays a quote.
        line.append(quote ? backslashes * 2 : backslashes, '\\');
        if (quote) line += '"';
    }
    return line;
}

std::filesystem::path running_executable() {
    if (QCoreApplication::instance()) {
        const std::string file = QCoreApplication::applicationFilePath().toStdString();
        if (!file.empty()) return std::filesystem::canonical(path_from_text(file));
    }
#ifdef __linux__
    return std::filesystem::canonical("/proc/self/exe");
#else
    throw UserError(messages::RUNNING_PROGRAM_UNKNOWN);
#endif
}

long long start_detached(const Handoff& handoff) {
#ifdef _WIN32
    std::wstring command = QString::fromStdString(windows_command_line(handoff.program, handoff.args)).toStdWString();
    const std::wstring program = handoff.program.wstring();
    const std::wstring cwd = handoff.working_dir.wstring();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
        throw UserError(messages::cannot_start(path_text(handoff.program.filename())));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<long long>(pi.dwProcessId);
#else
    std::vector<std::string> argv_text{path_text(handoff.program)};
    argv_text.insert(argv_text.end(), handoff.args.begin(), handoff.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    short flags = POSIX_SPAWN_SETSID;
#ifdef __APPLE__
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;  // no descriptor beyond the three above
#else
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    const std::string cwd = path_text(handoff.working_dir);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw UserError(messages::cannot_start(path_text(handoff.program.filename())));
    return static_cast<long long>(pid);
#endif
}

}  // namespace detail

void UpdateService::launch_installer(const std::filesystem::path& staging) {
#if defined(_WIN32) || defined(__APPLE__)
    const auto executable = detail::running_executable();
    if (platform_ == "macos") {
        detail::start_detached(detail::prepare_macos_installer(update_root_, executable, staging));
    } else {
        detail::start_detached(detail::prepare_windows_installer(update_root_, executable, staging,
                                                   static_cast<long long>(QCoreApplication::applicationPid()),
                                                   current_version_));
    }
#else
    // No updater exists for Linux: never start a Windows one here.
    throw UserError(messages::no_installer_on_linux(path_text(staging)));
#endif
}

}  // namespace sorvana::core
