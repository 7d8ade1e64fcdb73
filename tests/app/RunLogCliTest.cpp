// The run log as an installer's log collector reads it: one whole line per
// run, fields that parse back, and a log that cannot be written changing
// nothing of the run but one line on standard error.
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "commands/RunLog.h"
#include "support/Environment.h"
#include "support/Process.h"
#include "support/RunLogFile.h"
#include "support/SystemText.h"
#include "windows/Handles.h"
#include "windows/Text.h"

namespace addin::test {
namespace {

const DWORD exitSuccess = 0;
const DWORD exitFailed = 0xFFFFFFFE;
const DWORD exitUsage = 0xFFFFFFFF;
const char logVariable[] = "ADDIN_TOOL_LOG";

// A fresh log path in its own folder.
std::string FreshLogPath(const std::string& name)
{
    const std::string path = ScratchDir("runlog") + "\\" + name + ".log";
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
    return path;
}

// Now as the log writes it, to the second, without the offset.
std::string LocalSecond()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return text;
}

// The account's bare name.
std::string OwnBareUserName()
{
    wchar_t name[257];
    DWORD size = 257;
    return GetUserNameW(name, &size) ? ToUtf8(name) : std::string();
}

// DOMAIN\user, or the bare name where the system cannot give that form.
std::string OwnUserName()
{
    wchar_t name[512];
    ULONG size = 512;
    if (GetUserNameExW(NameSamCompatible, name, &size) && name[0] != 0) {
        return ToUtf8(name);
    }
    return OwnBareUserName();
}

std::string OwnElevation()
{
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        return "null";
    }
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    const BOOL got = GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size);
    return !got ? "null" : elevation.TokenIsElevated ? "true" : "false";
}

struct LoggedCase {
    const char* label;
    std::vector<std::string> arguments;
    const char* output;  // nullptr: the usage text
    DWORD exitCode;
    const char* result;  // the log's result field
};

void PrintTo(const LoggedCase& c, std::ostream* out)
{
    *out << c.label;
}

std::string UsageOutput()
{
    const std::string p = "addin-tool";
    return "\r\nUsage: \r\n\t" + p + " xllInstall <addInPath> => Installs Excel add-in\r\n\t" + p +
           " xllUninstall <addInName> => Uninstalls Excel add-in\r\n\t" + p +
           " xllTest <addInName> => Is Excel add-in installed\r\n\t" + p +
           " xllCheck <addInPath> => Checks whether Excel add-in can be installed\r\n\t" + p +
           " xlQuit => Attempts to close all Excel instances\r\n\t" + p + " xlTest => Counts open excel instances";
}

// Stands for --help's text in a case's expected output.
const char helpOutput[] = "<the help text>";

class LoggedRun : public testing::TestWithParam<LoggedCase> {};

TEST_P(LoggedRun, AppendsOneLineWhoseFieldsParseBack)
{
    const LoggedCase& c = GetParam();
    const std::string log = FreshLogPath(c.label);
    const ScopedEnvironmentVariable setting(logVariable, log.c_str());
    const std::string commandLine = CommandLine(ToolPath(), c.arguments);

    const std::string before = LocalSecond();
    const ProcessResult run = RunFullCommandLine(ToolPath(), commandLine);
    const std::string after = LocalSecond();
    ASSERT_TRUE(run.finished);
    if (c.output == helpOutput) {
        // The help text begins with the usage text (its whole text is
        // pinned by the command-line tests) and is logged as the usage.
        EXPECT_EQ(run.output.substr(0, UsageOutput().size()), UsageOutput());
        EXPECT_GT(run.output.size(), UsageOutput().size());
    } else {
        EXPECT_EQ(run.output, c.output != nullptr ? std::string(c.output) : UsageOutput());
    }
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.errorOutput, "");

    const std::vector<std::string> lines = ReadRunLogLines(log);
    ASSERT_EQ(lines.size(), 1u) << ReadWholeFile(log);
    const std::optional<RunLogFields> fields = ParseRunLogLine(lines[0]);
    ASSERT_TRUE(fields.has_value()) << lines[0];
    const std::vector<std::string> names = {"time", "version", "user", "session", "elevated", "commandLine",
                                            "reached", "busyRetries", "result", "exitCode", "durationMs"};
    EXPECT_EQ(fields->size(), names.size());
    for (const std::string& name : names) {
        ASSERT_EQ(fields->count(name), 1u) << name << " missing: " << lines[0];
    }

    const std::string& time = fields->at("time");
    ASSERT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)"))) << time;
    EXPECT_GE(time.substr(0, 19), before);
    EXPECT_LE(time.substr(0, 19), after);
    EXPECT_EQ(fields->at("version"), ADDIN_TOOL_EXPECTED_VERSION);
    EXPECT_EQ(fields->at("user"), OwnUserName());
    const std::string bare = OwnBareUserName();
    const std::string& user = fields->at("user");
    EXPECT_TRUE(user == bare || (user.size() > bare.size() + 1 && user.compare(user.size() - bare.size() - 1,
                                                                                std::string::npos, "\\" + bare) == 0))
        << user << " is neither " << bare << " nor DOMAIN\\" << bare;
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(fields->at("session"), std::to_string(session));
    EXPECT_EQ(fields->at("elevated"), OwnElevation());
    EXPECT_EQ(fields->at("commandLine"), commandLine);
    EXPECT_EQ(fields->at("reached"), "none");
    EXPECT_EQ(fields->at("busyRetries"), "0");
    EXPECT_EQ(fields->at("result"), c.result);
    EXPECT_EQ(fields->at("exitCode"), std::to_string(static_cast<int>(c.exitCode)));
    const long durationMs = std::stol(fields->at("durationMs"));
    EXPECT_GE(durationMs, 0);
    EXPECT_LE(durationMs, static_cast<long>(run.seconds * 1000) + 50);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LoggedRun,
    testing::Values(
        LoggedCase{"Usage", {}, nullptr, exitUsage, "usage"},
        LoggedCase{"UnknownWord", {"xlStart"}, nullptr, exitUsage, "usage"},
        LoggedCase{"Help", {"--help"}, helpOutput, exitSuccess, "usage"},
        LoggedCase{"Version", {"--version"}, "addin-tool " ADDIN_TOOL_EXPECTED_VERSION "\r\n", exitSuccess,
                   "addin-tool " ADDIN_TOOL_EXPECTED_VERSION "\n"},
        LoggedCase{"WindowCount", {"xlTest"}, "Success: Excel count is 0", exitFailed, "Success: Excel count is 0"},
        LoggedCase{"WindowQuit", {"XLQUIT"}, "Success: 0 quit requests sent", exitSuccess,
                   "Success: 0 quit requests sent"},
        LoggedCase{"AddInFileMissing", {"xllInstall", "no such\t\"file\".xll"},
                   // The echo shows a control character as '?'.
                   "Error: file 'no such?\"file\".xll' not found", exitFailed,
                   "Error: file 'no such?\"file\".xll' not found"},
        LoggedCase{"NonAsciiArgument", {"xllInstall", "C:\\\xc3\xa9t\xc3\xa9\\\xe5\xb1\xb1.xll"},
                   "Error: file 'C:\\\xc3\xa9t\xc3\xa9\\\xe5\xb1\xb1.xll' not found", exitFailed,
                   "Error: file 'C:\\\xc3\xa9t\xc3\xa9\\\xe5\xb1\xb1.xll' not found"}),
    [](const testing::TestParamInfo<LoggedCase>& info) { return std::string(info.param.label); });

TEST(RunLog, AppendsAfterWhatTheFileHolds)
{
    const std::string log = FreshLogPath("appends");
    WriteFile(log, "earlier line\r\n");
    const ScopedEnvironmentVariable setting(logVariable, log.c_str());
    ASSERT_EQ(RunTool({"--version"}).exitCode, exitSuccess);
    ASSERT_EQ(RunTool({"xlTest"}).exitCode, exitFailed);
    const std::vector<std::string> lines = ReadRunLogLines(log);
    ASSERT_EQ(lines.size(), 3u) << ReadWholeFile(log);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_EQ(ParseRunLogLine(lines[1]).value_or(RunLogFields())["exitCode"], "0");
    EXPECT_EQ(ParseRunLogLine(lines[2]).value_or(RunLogFields())["exitCode"], "-2");
}

TEST(RunLog, NothingIsWrittenWhenTheSettingIsEmpty)
{
    const ScopedEnvironmentVariable setting(logVariable, "");
    const ProcessResult run = RunTool({"--version"});
    EXPECT_EQ(run.output, "addin-tool " ADDIN_TOOL_EXPECTED_VERSION "\r\n");
    EXPECT_EQ(run.errorOutput, "");
}

TEST(RunLog, BlanksAfterThePathAsCmdLeavesThemAreDropped)
{
    const std::string log = FreshLogPath("blank");
    const ScopedEnvironmentVariable setting(logVariable, (log + " ").c_str());
    const ProcessResult run = RunTool({"--version"});
    EXPECT_EQ(run.errorOutput, "");
    EXPECT_EQ(ReadRunLogLines(log).size(), 1u);
}

struct UnwritableCase {
    const char* label;
    std::string (*prepare)();  // makes the unwritable path
    DWORD error;               // why it cannot be opened
};

void PrintTo(const UnwritableCase& c, std::ostream* out)
{
    *out << c.label;
}

class UnwritableLog : public testing::TestWithParam<UnwritableCase> {};

// The read-only attribute holds on Windows; Wine maps it to the file's mode
// bits, which do not stop root.
bool ReadOnlyHolds(const std::string& path)
{
    const UniqueHandle file(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !file;
}

// Another program holds the file open without sharing it for writing.
class Holder {
public:
    explicit Holder(const std::string& path)
        : file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr))
    {
    }
private:
    UniqueHandle file;
};

std::unique_ptr<Holder> lockedLog;

TEST_P(UnwritableLog, LeavesOutputAndExitCodeAndOneLineOnStandardError)
{
    const std::string log = GetParam().prepare();
    if (GetParam().error == ERROR_ACCESS_DENIED && log.find("read-only") != std::string::npos &&
        !ReadOnlyHolds(log)) {
        GTEST_SKIP() << "this system lets the tests write to a read-only file (Wine run as root)";
    }
    std::string reason = SystemTextOneLine(GetParam().error);
    if (reason.empty()) {
        reason = "no description available";
    }
    // Shown on one line: each control character as '?', and so each
    // character a reader may take as a line end (U+0085, U+2028, U+2029).
    std::string shown;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(log[i]);
        if (log.compare(i, 2, "\xc2\x85") == 0 || log.compare(i, 3, "\xe2\x80\xa8") == 0 ||
            log.compare(i, 3, "\xe2\x80\xa9") == 0) {
            shown += '?';
            i += c == 0xc2 ? 1 : 2;
        } else {
            shown += c < 0x20 || c == 0x7F ? '?' : log[i];
        }
    }
    const std::string warning = "Warning: run log '" + shown + "' not written: CreateFileW failed with error " +
                                std::to_string(GetParam().error) + ": " + reason + "\r\n";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"xlTest"}, std::vector<std::string>{}}) {
        ProcessResult plain;
        {
            const ScopedEnvironmentVariable none(logVariable, nullptr);
            plain = RunTool(arguments);
        }
        const ScopedEnvironmentVariable setting(logVariable, log.c_str());
        const ProcessResult logged = RunTool(arguments);
        ASSERT_TRUE(logged.finished);
        EXPECT_EQ(logged.output, plain.output);
        EXPECT_EQ(logged.exitCode, plain.exitCode);
        EXPECT_EQ(logged.errorOutput, warning);
    }
    lockedLog.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnwritableLog,
    testing::Values(
        UnwritableCase{"MissingFolder", [] { return ScratchDir("runlog") + "\\no such folder\\run.log"; },
                       ERROR_PATH_NOT_FOUND},
        UnwritableCase{"ReadOnlyFile",
                       [] {
                           const std::string path = FreshLogPath("read-only");
                           WriteFile(path, "kept\r\n");
                           SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
                           return path;
                       },
                       ERROR_ACCESS_DENIED},
        UnwritableCase{"Folder", [] { return ScratchDir("runlog"); }, ERROR_ACCESS_DENIED},
        UnwritableCase{"HeldWithoutSharing",
                       [] {
                           const std::string path = FreshLogPath("held");
                           lockedLog = std::make_unique<Holder>(path);
                           return path;
                       },
                       ERROR_SHARING_VIOLATION},
        // A wrapper that passes a line feed, and one that read the path from
        // a file with CR LF line ends.
        UnwritableCase{"LineFeedInName", [] { return FreshLogPath("line") + "\nfeed.log"; }, ERROR_INVALID_NAME},
        UnwritableCase{"TrailingCarriageReturn", [] { return FreshLogPath("cr") + "\r"; }, ERROR_INVALID_NAME},
        // Line ends to readers that split by Unicode's rules (Python's
        // splitlines): U+2028, U+0085 and U+2029.
        UnwritableCase{"LineSeparatorInName",
                       [] { return ScratchDir("runlog") + "\\no such\xe2\x80\xa8" "folder\\run.log"; },
                       ERROR_PATH_NOT_FOUND},
        UnwritableCase{"NextLineAndParagraphSeparatorInName",
                       [] { return ScratchDir("runlog") + "\\no\xc2\x85such\xe2\x80\xa9" "folder\\run.log"; },
                       ERROR_PATH_NOT_FOUND}),
    [](const testing::TestParamInfo<UnwritableCase>& info) { return std::string(info.param.label); });

TEST(RunLog, ReadOnlyFileIsLeftAsItWas)
{
    const std::string path = FreshLogPath("read-only-kept");
    WriteFile(path, "kept\r\n");
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    if (!ReadOnlyHolds(path)) {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "this system lets the tests write to a read-only file (Wine run as root)";
    }
    const ScopedEnvironmentVariable setting(logVariable, path.c_str());
    RunTool({"--version"});
    EXPECT_EQ(ReadWholeFile(path), "kept\r\n");
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The same log as another run may spell it.
std::string AsGiven(const std::string& path)
{
    return path;
}

std::string WithSlashes(const std::string& path)
{
    std::string slashed = path;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return slashed;
}

std::string InOtherCase(const std::string& path)
{
    std::wstring wide = WideFromCodePage(path);
    CharLowerBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    return ToUtf8(wide);
}

// Through a folder and back up.
std::string ThroughParent(const std::string& path)
{
    const std::size_t name = path.rfind('\\');
    return path.substr(0, name) + "\\..\\" + path.substr(path.rfind('\\', name - 1) + 1);
}

// The log as a run opens it.
UniqueHandle OpenLikeARun(const std::string& path)
{
    return UniqueHandle(CreateFileW(WideFromCodePage(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Every path that reaches the file names one turn; another file another.
TEST(RunLog, TurnIsNamedAfterTheFileNotItsSpelling)
{
    const std::string log = FreshLogPath("turn-name");
    const UniqueHandle file = OpenLikeARun(log);
    ASSERT_TRUE(file.valid()) << ErrorDescription(GetLastError());
    const std::wstring name = RunLogAppendLockName(file.get());
    ASSERT_FALSE(name.empty());
    const std::string link = FreshLogPath("turn-name-link");
    const bool linked = CreateHardLinkA(link.c_str(), log.c_str(), nullptr) != 0;
    for (const std::string& spelling :
         {WithSlashes(log), InOtherCase(log), ThroughParent(log), linked ? link : log}) {
        const UniqueHandle other = OpenLikeARun(spelling);
        ASSERT_TRUE(other.valid()) << spelling << ": " << ErrorDescription(GetLastError());
        EXPECT_EQ(RunLogAppendLockName(other.get()), name) << spelling;
    }
    const UniqueHandle another = OpenLikeARun(FreshLogPath("turn-name-other"));
    ASSERT_TRUE(another.valid());
    EXPECT_NE(RunLogAppendLockName(another.get()), name);
}

struct ConcurrentCase {
    const char* label;
    std::vector<std::string (*)(const std::string&)> spellings;  // the runs take them in turn
};

void PrintTo(const ConcurrentCase& c, std::ostream* out)
{
    *out << c.label;
}

class ConcurrentRuns : public testing::TestWithParam<ConcurrentCase> {};

TEST_P(ConcurrentRuns, EachLandWhole)
{
    const std::string log = FreshLogPath(std::string("concurrent-") + GetParam().label);
    // Long lines, so that a write split in two would show.
    std::vector<std::string> commandLines;
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (char letter = 'a'; letter < 'a' + 8; ++letter) {
        commandLines.push_back(CommandLine(ToolPath(), {"xllInstall", std::string(4000, letter) + ".xll"}));
    }
    const auto& spellings = GetParam().spellings;
    for (std::size_t i = 0; i < commandLines.size(); ++i) {
        const ScopedEnvironmentVariable setting(logVariable, spellings[i % spellings.size()](log).c_str());
        runs.push_back(std::make_unique<ChildProcess>(ToolPath(), commandLines[i]));
        ASSERT_TRUE(runs.back()->Started());
    }
    for (const std::unique_ptr<ChildProcess>& run : runs) {
        const ProcessResult result = run->Finish(60000);
        EXPECT_EQ(result.exitCode, exitFailed);
        EXPECT_EQ(result.errorOutput, "");
    }
    const std::vector<std::string> lines = ReadRunLogLines(log);
    ASSERT_EQ(lines.size(), commandLines.size());
    std::vector<std::string> logged;
    for (const std::string& line : lines) {
        const std::optional<RunLogFields> fields = ParseRunLogLine(line);
        ASSERT_TRUE(fields.has_value()) << line.substr(0, 200);
        logged.push_back(fields->at("commandLine"));
    }
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, commandLines);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, ConcurrentRuns,
    testing::Values(ConcurrentCase{"OneSpelling", {&AsGiven}},
                    ConcurrentCase{"BackslashesAndSlashes", {&AsGiven, &WithSlashes}}),
    [](const testing::TestParamInfo<ConcurrentCase>& info) { return std::string(info.param.label); });

// Runs take turns on the log. A run whose turn is held waits for it, and
// writes once it comes, whatever spelling of the path either side used; a
// run whose turn does not come within its 2 s (another holds it, stuck)
// still writes its line, then, and ends.
struct HeldTurnCase {
    const char* label;
    std::string (*spelling)(const std::string&);  // the run's path to the log
    bool released;  // let go while the run waits; otherwise held past its end
};

void PrintTo(const HeldTurnCase& c, std::ostream* out)
{
    *out << c.label;
}

class HeldTurn : public testing::TestWithParam<HeldTurnCase> {};

TEST_P(HeldTurn, IsWaitedForWithinTheRunsTwoSeconds)
{
    const HeldTurnCase& c = GetParam();
    const std::string log = FreshLogPath(std::string("turn-") + c.label);
    const UniqueHandle file = OpenLikeARun(log);
    ASSERT_TRUE(file.valid()) << ErrorDescription(GetLastError());
    const UniqueHandle held(CreateMutexW(nullptr, TRUE, RunLogAppendLockName(file.get()).c_str()));
    ASSERT_TRUE(held.valid());
    const std::string holderLine = "the holder's line";
    ProcessResult result;
    {
        const ScopedEnvironmentVariable setting(logVariable, c.spelling(log).c_str());
        ChildProcess run(ToolPath(), CommandLine(ToolPath(), {"xllInstall", "missing-turn.xll"}));
        ASSERT_TRUE(run.Started());
        if (c.released) {
            // The result line is flushed before the log line is written: once
            // it is out, the run is at its turn.
            for (int waited = 0; run.Output().empty() && !run.Wait(20) && waited < 30000; waited += 20) {
            }
            EXPECT_FALSE(run.Wait(300)) << "the run ended while its turn was held";
            const std::string line = holderLine + "\r\n";
            DWORD written = 0;
            ASSERT_TRUE(::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr));
            ReleaseMutex(held.get());
        }
        result = run.Finish(60000);
        if (!c.released) {
            ReleaseMutex(held.get());
        }
    }
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, exitFailed);
    EXPECT_EQ(result.errorOutput, "");
    const std::vector<std::string> lines = ReadRunLogLines(log);
    if (c.released) {
        ASSERT_EQ(lines.size(), 2u) << ReadWholeFile(log);
        EXPECT_EQ(lines[0], holderLine) << "the run wrote before its turn came";
        EXPECT_TRUE(ParseRunLogLine(lines[1]).has_value()) << lines[1].substr(0, 200);
    } else {
        EXPECT_GE(result.seconds, 2.0) << "the run did not wait for its turn";
        ASSERT_EQ(lines.size(), 1u) << ReadWholeFile(log);
        EXPECT_TRUE(ParseRunLogLine(lines[0]).has_value()) << lines[0].substr(0, 200);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldTurn,
    testing::Values(HeldTurnCase{"ReleasedWhileTheRunWaits", &AsGiven, true},
                    HeldTurnCase{"ReleasedWhileTheRunWaitsThroughSlashes", &WithSlashes, true},
                    HeldTurnCase{"ReleasedWhileTheRunWaitsThroughAnotherCase", &InOtherCase, true},
                    HeldTurnCase{"NeverReleased", &AsGiven, false}),
    [](const testing::TestParamInfo<HeldTurnCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace addin::test
