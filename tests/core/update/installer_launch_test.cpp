// The hand-off: the macOS replacement script (text, mode, and what it does when run), the
// Windows updater copy, status file and command line, the PowerShell signature check's
// decision, and the Linux build's refusal to start anything.
#include "core/update/installer_launch.h"
#include "core/update/installer_launch_internal.h"
#include "core/update/json_text.h"
#include "core/update/package_checks.h"
#include "core/update/package_checks_internal.h"
#include "core/update/update_errors.h"
#include "update_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace sorvana;

namespace {
// Hands back the text of the exception so that the exact wording shown to the user can be
// compared; a normal return yields a marker that matches none of those messages.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no failure>";
}
}  // namespace

TEST(MacosHandoff, ScriptQuotesEveryPath) {
    EXPECT_EQ(core::detail::shell_quote("plain"), "'plain'");
    // Inside single quotes the shell leaves $(...), backticks and double quotes alone, so just the
    // single quote needs work: the string is closed, a quote is added within double quotes, and
    // the string is opened again. it's becomes 'it'"'"'s'.
    EXPECT_EQ(core::detail::shell_quote("it's $(rm -rf ~) `x` \"q\""), "'it'\"'\"'s $(rm -rf ~) `x` \"q\"'");
    // The order matters. The old backup goes first, because mv would otherwise place the running
    // bundle inside that existing folder. The running bundle then makes room for the new one,
    // which takes over its name, so Belota.app ends up as SORVANA.app and the installed path stays
    // the same.
    EXPECT_EQ(core::detail::macos_install_script("/Apps/SORVANA.backup.app", "/Apps/SORVANA.app", "/u/stage-2.6.0/Belota.app"),
              "#!/bin/sh\n"
              "sleep 2\n"
              "rm -rf '/Apps/SORVANA.backup.app'\n"
              "mv '/Apps/SORVANA.app' '/Apps/SORVANA.backup.app'\n"
              "mv '/u/stage-2.6.0/Belota.app' '/Apps/SORVANA.app'\n"
              "open '/Apps/SORVANA.app'\n");
}

TEST(MacosHandoff, PreparedScriptSwapsTheBundlesWhenRun) {
    test::TempDir dir;
    // Awkward names: blanks, a single quote, shell syntax and Vietnamese.
    const auto apps = dir / "Ứng dụng của Bob's $(touch pwned)";
    const auto running = apps / "SORVANA.app";
    test::write_file(running / "Contents/MacOS/SORVANA", "old");
    // A backup from an earlier update already exists. Its stale file must vanish, which shows that
    // the backup is replaced and not merged.
    test::write_file(apps / "SORVANA.backup.app/stale", "older");
    const auto staging = dir / "updates dir" / "stage-2.6.0";
    test::write_file(staging / "Belota.app/Contents/MacOS/Belota", "new");
    const auto root = dir / "updates dir";

    // Receives the running executable, not the bundle, and has to find SORVANA.app two folders
    // further up. In the staging folder it must find the new bundle even under another name.
    const auto handoff = core::detail::prepare_macos_installer(root, running / "Contents/MacOS/SORVANA", staging);
    const auto script = root / core::MACOS_SCRIPT_NAME;
    EXPECT_EQ(handoff.program, "/bin/sh");
    // The script's path is one argument of /bin/sh and is not parsed as shell text, so the blank
    // in "updates dir" needs no quoting here.
    EXPECT_EQ(handoff.args, std::vector<std::string>{script.string()});
    struct stat st {};
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    // Just the owner may read, change or run the script, which will replace an installed program.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(test::read_file(script),
              core::detail::macos_install_script(apps / "SORVANA.backup.app", running, staging / "Belota.app"));

    // Run it with stand-ins for sleep and open.
    const auto bin = dir / "bin";
    test::write_file(bin / "sleep", "#!/bin/sh\nexit 0\n");
    test::write_file(bin / "open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$OPENED\"\n");
    std::filesystem::permissions(bin / "sleep", std::filesystem::perms::owner_all);
    std::filesystem::permissions(bin / "open", std::filesystem::perms::owner_all);
    qputenv("PATH", QByteArray::fromStdString(bin.string() + ":" + qgetenv("PATH").toStdString()));
    qputenv("OPENED", QByteArray::fromStdString((dir / "opened").string()));
    std::string out, err;
    EXPECT_EQ(test::run_program("/bin/sh", {script.string()}, &out, &err), 0) << err;
    EXPECT_EQ(test::read_file(running / "Contents/MacOS/Belota"), "new");
    EXPECT_EQ(test::read_file(apps / "SORVANA.backup.app/Contents/MacOS/SORVANA"), "old");
    EXPECT_FALSE(std::filesystem::exists(apps / "SORVANA.backup.app/stale"));
    // The new bundle was moved, not copied, so it is gone from the staging folder.
    EXPECT_FALSE(std::filesystem::exists(staging / "Belota.app"));
    EXPECT_EQ(test::read_file(dir / "opened"), running.string());
    // The folder name contains $(touch pwned). If the shell had expanded it, the file would have
    // appeared in the working directory of the script; the check below covers the directory the
    // tests run in.
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

TEST(MacosHandoff, MissingBundles) {
    test::TempDir dir;
    test::write_file(dir / "stage/SORVANA.app/Contents/MacOS/SORVANA", "new");
    test::write_file(dir / "bin/SORVANA", "old");
    // The staged bundle is fine here, but the running program does not lie inside an .app folder,
    // so there is nothing that could be replaced.
    EXPECT_EQ(failure([&] { core::detail::prepare_macos_installer(dir / "u", dir / "bin/SORVANA", dir / "stage"); }),
              "Không xác định được SORVANA.app đang chạy.");
    test::write_file(dir / "X.app/Contents/MacOS/SORVANA", "old");
    // The reverse case: the running bundle is found, but the staging folder holds none.
    EXPECT_EQ(failure([&] { core::detail::prepare_macos_installer(dir / "u", dir / "X.app/Contents/MacOS/SORVANA", dir / "empty"); }),
              "Không tìm thấy SORVANA.app trong gói cập nhật.");
    // Both failures come before the script is written, so no half-prepared installer is left to be
    // started by mistake.
    EXPECT_FALSE(std::filesystem::exists(dir / "u" / core::MACOS_SCRIPT_NAME));
}

TEST(WindowsHandoff, CopiesTheUpdaterWritesTheStatusAndBuildsTheCommandLine) {
    test::TempDir dir;
    const auto install = dir / "Program Files" / "SORVANA";
    test::write_file(install / "SORVANA.exe", "app");
    // The updater ships under an alternative name here; its copy in the update folder still gets
    // the standard name.
    test::write_file(install / "BelotaUpdater.exe", "updater v1");
    const auto root = dir / "data" / "updates";
    const auto staging = root / "stage-2.6.0";
    test::write_file(root / core::UPDATER_LOG_NAME, "old log");
    const auto handoff = core::detail::prepare_windows_installer(root, install / "SORVANA.exe", staging, 4242, "2.5.1");

    EXPECT_EQ(handoff.program, root / "SORVANAUpdater.exe");
    EXPECT_EQ(test::read_file(root / "SORVANAUpdater.exe"), "updater v1");
    // The copy keeps the modification time of the original.
    EXPECT_EQ(std::filesystem::last_write_time(root / "SORVANAUpdater.exe"),
              std::filesystem::last_write_time(install / "BelotaUpdater.exe"));
    // The copy runs from the update folder. Windows does not let the file of a running program be
    // overwritten, so an updater running inside the install folder would stand in its own way.
    EXPECT_EQ(handoff.working_dir, root);
    EXPECT_FALSE(std::filesystem::exists(root / core::UPDATER_LOG_NAME));
    // Options and values alternate. The backup folder lies next to the install folder with
    // ".backup" added: "Program Files/SORVANA" gives "Program Files/SORVANA.backup". The extra
    // parentheses keep the preprocessor from splitting the braces at their commas.
    EXPECT_EQ(handoff.args,
              (std::vector<std::string>{"--parent-pid", "4242", "--staging", staging.string(), "--install-dir",
                                        install.string(), "--backup-dir", (dir / "Program Files" / "SORVANA.backup").string(),
                                        "--log-path", (root / "updater.log").string(), "--status-path",
                                        (root / "updater-status.json").string()}));
    EXPECT_EQ(test::read_file(root / core::UPDATER_STATUS_NAME),
              "{\"status\": \"pending\", \"staging\": \"" + staging.string() + "\", \"current_version\": \"2.5.1\"}");

    // The preferred name wins; an updater of an earlier attempt is replaced.
    test::write_file(install / "SORVANAUpdater.exe", "updater v2");
    // Both updater names now exist in the install folder. The staging path holds quotes and
    // Vietnamese letters to exercise the escaping in the status file, and it need not exist for
    // this step.
    core::detail::prepare_windows_installer(root, install / "SORVANA.exe", dir / "Thư mục \"mới\"", 1, "2.5.1");
    EXPECT_EQ(test::read_file(root / "SORVANAUpdater.exe"), "updater v2");
    EXPECT_EQ(test::read_file(root / core::UPDATER_STATUS_NAME),
              "{\"status\": \"pending\", \"staging\": \"" + dir.path().string() +
                  "/Th\\u01b0 m\\u1ee5c \\\"m\\u1edbi\\\"\", \"current_version\": \"2.5.1\"}");

    std::filesystem::remove(install / "SORVANAUpdater.exe");
    std::filesystem::remove(install / "BelotaUpdater.exe");
    test::write_file(install / "updater.exe", "not one of ours");
    // The copy from the earlier runs is still in the update folder, yet it does not stand in for
    // the missing original, and a file called updater.exe is not accepted either.
    EXPECT_EQ(failure([&] { core::detail::prepare_windows_installer(root, install / "SORVANA.exe", staging, 1, "2.5.1"); }),
              "Thiếu SORVANAUpdater.exe trong bản cài đặt.");
}

// The music sign lies above U+FFFF, so it takes two escapes: 0x1D11E - 0x10000 = 0xD11E, which
// splits into d834 and dd1e. The slash stays as it is, while 0x7f is escaped like the other
// non-printable characters.
TEST(WindowsHandoff, StatusJsonEscapesLikePython) {
    // Python's json.dumps({"a": "𝄞\x7f\x01\"\\/é"}), and an invalid byte as U+FFFD.
    EXPECT_EQ(core::detail::ascii_json_object({{"a", "𝄞\x7f\x01\"\\/é"}}),
              "{\"a\": \"\\ud834\\udd1e\\u007f\\u0001\\\"\\\\/\\u00e9\"}");
    // 0xff cannot occur in UTF-8, and 0xc3 announces a second byte that never comes; each becomes
    // one replacement character. The literal is split because the b would otherwise be read as
    // another digit of the hex escape.
    EXPECT_EQ(core::detail::ascii_json_string("a\xff" "b\xc3"), "\"a\\ufffdb\\ufffd\"");
}

TEST(WindowsHandoff, CommandLineQuoting) {
    // The program's path is quoted in any case, while arguments get quotes only when they need
    // them: the two options and the number stay bare.
    EXPECT_EQ(core::detail::windows_command_line("C:\\Users\\An\\AppData\\Local\\Brightfold\\Cadenzo Lite\\updates\\SORVANAUpdater.exe",
                                          {"--parent-pid", "4242", "--staging",
                                           "C:\\Users\\An\\AppData\\Local\\Brightfold\\Cadenzo Lite\\updates\\stage-2.6.0"}),
              "\"C:\\Users\\An\\AppData\\Local\\Brightfold\\Cadenzo Lite\\updates\\SORVANAUpdater.exe\" --parent-pid 4242 "
              "--staging \"C:\\Users\\An\\AppData\\Local\\Brightfold\\Cadenzo Lite\\updates\\stage-2.6.0\"");
    // The C runtime's rules: backslashes are literal unless they precede a quote.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "a\\\\\\\"b"},
        {"tab\there", "\"tab\there\""},
        {"Cadenzo Lite\\Thư mục", "\"Cadenzo Lite\\Thư mục\""},
    };
    // "C:\my dir\" needs quotes for its blank, so its last backslash is doubled or it would escape
    // the closing quote; "C:\dir\" has no blank and stays unchanged. In a\"b the backslash is
    // doubled and the quote escaped, giving a\\\"b. An empty argument must become a pair of
    // quotes, or it would vanish from the line.
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(core::detail::windows_command_line("p.exe", {arg}), "\"p.exe\" " + quoted) << arg;
}

TEST(Authenticode, DecisionOnPowerShellOutput) {
    struct Case {
        int exit_code;
        std::string output;
        bool accepted;
    };
    // Acceptance needs exit code 0, the exact word Valid, and a thumbprint that matches once
    // blanks are removed and letters are raised: "ab cd ef" becomes ABCDEF. A longer thumbprint, a
    // missing one, a third field or a lower-case "valid" is refused.
    const std::vector<Case> cases = {
        {0, "Valid|ab cd ef", true},      {0, "  Valid|ABCDEF\r\n", true}, {0, "Valid|AB\tCD EF\n", true},
        {1, "Valid|ABCDEF", false},       {0, "NotSigned|ABCDEF", false},  {0, "HashMismatch|ABCDEF", false},
        {0, "valid|ABCDEF", false},       {0, "Valid|ABCDEF00", false},    {0, "Valid", false},
        {0, "", false},                   {0, "Valid|", false},            {0, "Valid|ABCDEF|x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::detail::accept_authenticode_output(c.exit_code, c.output, "ABCDEF"), c.accepted) << c.output;
    // Two empty thumbprints are equal as text but must not count as a match, or a file without a
    // signer could pass.
    EXPECT_FALSE(core::detail::accept_authenticode_output(0, "Valid|", ""));

    // The path never enters the script text or the argument list.
    const std::filesystem::path exe = "C:/stage/'; Remove-Item -Recurse C:/ #/SORVANA.exe";
    // The path contains a quote and a command. It travels in an environment variable, so
    // PowerShell never parses it as code, and -LiteralPath keeps wildcard characters in it from
    // being expanded.
    const auto command = core::detail::authenticode_command(exe);
    EXPECT_EQ(command.args.size(), 4u);
    EXPECT_EQ(command.args[0], "-NoProfile");
    EXPECT_EQ(command.args[1], "-NonInteractive");
    EXPECT_EQ(command.args[2], "-Command");
    EXPECT_EQ(command.args[3],
              "$s=Get-AuthenticodeSignature -LiteralPath $env:SORVANA_SIGNED_FILE;"
              "Write-Output ($s.Status.ToString() + '|' + $s.SignerCertificate.Thumbprint)");
    EXPECT_EQ(command.environment,
              (std::vector<std::pair<std::string, std::string>>{{"SORVANA_SIGNED_FILE", exe.string()}}));
    // Here there is no PowerShell: the check cannot run, which fails the update.
    EXPECT_THROW(core::verify_authenticode("/nonexistent/SORVANA.exe", "ABCDEF"), core::UserError);
}

TEST(SignatureTool, RunsWithEnvironmentAndTimeLimit) {
    // With sh -c the argument after the script becomes $0 and the next one $1, hence the extra
    // "sh". The blank and the quote show that neither arguments nor environment pass through
    // another round of shell parsing.
    auto run = core::detail::run_tool({"/bin/sh", {"-c", "printf '%s|%s' \"$SORVANA_SIGNED_FILE\" \"$1\"", "sh", "arg 1"},
                                {{"SORVANA_SIGNED_FILE", "/a b/c'd"}}},
                               20000);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "/a b/c'd|arg 1");
    // A tool that ends with an error code has still run properly; the code is passed on for the
    // caller to judge.
    run = core::detail::run_tool({"/bin/sh", {"-c", "exit 3"}, {}}, 20000);
    EXPECT_EQ(run.exit_code, 3);
    // The limit is in milliseconds: 300 against a sleep of 30 seconds. started without finished
    // marks a timeout, and a missing program, tested next, does not even set started.
    run = core::detail::run_tool({"/bin/sh", {"-c", "sleep 30"}, {}}, 300);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.finished);
    run = core::detail::run_tool({"/nonexistent/tool", {}, {}}, 20000);
    EXPECT_FALSE(run.started);
}

TEST(Handoff, StartsDetachedInANewSession) {
    test::TempDir dir;
    const auto marker = dir / "started";
    // The shell reports its folder, its session number (field 6 of /proc/PID/stat) and its process
    // number. It writes to a temporary name and renames the file afterwards, so the marker never
    // appears half-written.
    const long long pid = core::detail::start_detached(
        {"/bin/sh", {"-c", "echo \"$(pwd)|$(cut -d' ' -f6 /proc/$$/stat)|$$\" > started.tmp && mv started.tmp started"},
         dir.path()});
    // This must stop the test, because waitpid gives 0 and negative numbers a different meaning
    // and would wait for other children.
    ASSERT_GT(pid, 0);
    // Waits up to 600 * 50 ms = 30 seconds for the marker and goes on as soon as it exists.
    for (int i = 0; i < 600 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, 0);
    const std::string text = test::read_file(marker);
    // The session number equals the process number, so the shell leads a session of its own and is
    // not tied to the one that started it. It also shows that the returned number belongs to the
    // program itself and not to a helper in between.
    EXPECT_EQ(text, dir.path().string() + "|" + std::to_string(pid) + "|" + std::to_string(pid) + "\n");
    // A program that cannot be started must raise an error in the caller; otherwise the
    // application might quit in the belief that an updater is running.
    EXPECT_THROW(core::detail::start_detached({"/nonexistent/updater", {}, {}}), core::UserError);
}

TEST(Handoff, LinuxBuildReportsThatItCannotInstall) {
    test::UpdateFixture f;
    auto service = f.service();
    const auto staging = service.update_root() / "stage-2.6.0";
    std::filesystem::create_directories(staging);
    // The message ends with the staging folder, so the user can find the verified and unpacked
    // files and install them by hand.
    const std::string message = failure([&] { service.launch_installer(staging); });
    EXPECT_EQ(message, "Bản SORVANA cho Linux không tự cài đặt bản cập nhật. Gói đã được xác minh và giải nén tại: " +
                           staging.string());
    // Nothing was prepared for a Windows updater.
    EXPECT_FALSE(std::filesystem::exists(service.update_root() / core::UPDATER_STATUS_NAME));
    EXPECT_FALSE(std::filesystem::exists(service.update_root() / core::UPDATER_COPY_NAME));
}
