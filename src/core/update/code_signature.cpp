#include "core/update/package_checks.h"
#include "core/update/package_checks_internal.h"

#include "core/models/track_result.h"
#include "core/models/user_messages.h"
#include "core/text/plain_text.h"
#include "core/update/update_errors.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <cctype>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace sorvana::core {

namespace {
std::string powershell_program() {
#ifdef _WIN32
    // The system copy, never one found first on PATH or in the working folder.
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n > 0 && n < MAX_PATH)
        return path_text(std::filesystem::path(dir) / "WindowsPowerShell" / "v1.0" / "powershell.exe");
#endif
    return "powershell.exe";
}
}  // namespace

namespace detail {

ToolCommand authenticode_command(const std::filesystem::path& executable) {
    ToolCommand c;
    c.program = powershell_program();
    c.args = {"-NoProfile", "-NonInteractive", "-Command",
              std::string("$s=Get-AuthenticodeSignature -LiteralPath $env:") + AUTHENTICODE_PATH_ENV +
                  ";Write-Output ($s.Status.ToString() + '|' + $s.SignerCertificate.Thumbprint)"};
    c.environment = {{AUTHENTICODE_PATH_ENV, path_text(executable)}};
    return c;
}

bool accept_authenticode_output(int exit_code, const std::string& output, const std::string& expected_thumbprint) {
    if (exit_code != 0 || expected_thumbprint.empty()) return false;
    const std::string text = trimmed_ascii(output);
    const size_t bar = text.find('|');
    if (bar == std::string::npos) return false;
    if (text.substr(0, bar) != "Valid") return false;
    return ascii_upper(without_ascii_space(text.substr(bar + 1))) == expected_thumbprint;
}

ToolRun run_tool(const ToolCommand& command, int timeout_ms) {
    QProcess process;
    QStringList args;
    for (const auto& a : command.args) args << QString::fromStdString(a);
    if (!command.environment.empty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [k, v] : command.environment) env.insert(QString::fromStdString(k), QString::fromStdString(v));
        process.setProcessEnvironment(env);
    }
#ifdef _WIN32
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
        a->flags |= CREATE_NO_WINDOW;
        a->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        a->startupInfo->wShowWindow = SW_HIDE;
    });
#endif
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QString::fromStdString(command.program), args);
    ToolRun run;
    if (!process.waitForStarted(timeout_ms)) return run;
    run.started = true;
    process.closeWriteChannel();
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(2000);
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exit_code = run.finished ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput().toStdString();
    return run;
}

}  // namespace detail

void verify_authenticode(const std::filesystem::path& executable, const std::string& expected_thumbprint) {
    const detail::ToolCommand command = detail::authenticode_command(executable);
    const detail::ToolRun run = detail::run_tool(command, SIGNATURE_CHECK_TIMEOUT_MS);
    if (!run.started) throw UserError(messages::POWERSHELL_NOT_STARTED);
    if (!run.finished) throw UserError(messages::AUTHENTICODE_TIMEOUT);
    if (!detail::accept_authenticode_output(run.exit_code, run.output, expected_thumbprint))
        throw InvalidValueError("Chữ ký số Authenticode của SORVANA.exe không hợp lệ.");
}

void verify_macos_signature(const std::filesystem::path& bundle) {
    const detail::ToolRun run = detail::run_tool(
        {"/usr/bin/codesign", {"--verify", "--deep", "--strict", path_text(bundle)}, {}}, SIGNATURE_CHECK_TIMEOUT_MS);
    if (!run.started) throw UserError(messages::CODESIGN_NOT_STARTED);
    if (!run.finished) throw UserError(messages::CODESIGN_TIMEOUT);
    if (run.exit_code != 0) throw InvalidValueError("Chữ ký macOS của SORVANA.app không hợp lệ.");
}

}  // namespace sorvana::core
