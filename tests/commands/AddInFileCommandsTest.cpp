// xllInstall refuses an add-in file the application would not load, before
// the application is started or attached, and finds only regular files on a
// disk. Against the stand-in, which loads XLLs as the application does.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/Environment.h"
#include "support/Process.h"
#include "support/RunLogFile.h"
#include "support/StandInTest.h"
#include "support/SystemText.h"
#include "windows/Handles.h"

namespace addin::test {
namespace {

const DWORD exitSuccess = 0;
const DWORD exitFailed = 0xFFFFFFFE;

const char fromInternet[] = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.com/addins.zip\r\n";

class AddInFileCommands : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        dir = ScratchDir("addin-file-commands");
    }

    void TearDown() override
    {
        if (user != nullptr) {
            StopUserInstance(user);
        }
        StandInTest::TearDown();
    }

    // A fresh file at dir\name, copied from the build or written, unmarked.
    std::string Make(const std::string& name, const std::string& builtFile, const char* text = nullptr)
    {
        const std::string path = dir + "\\" + name;
        DeleteFileA((path + ":Zone.Identifier").c_str());
        if (text != nullptr) {
            WriteFile(path, text);
        } else if (!CopyFileA((BinDir() + "\\" + builtFile).c_str(), path.c_str(), FALSE)) {
            ADD_FAILURE() << "cannot copy " << builtFile;
        }
        return path;
    }

    HANDLE user = nullptr;  // the user's instance while it runs
    std::string dir;
};

struct RefusalCase {
    const char* label;
    const char* name;
    const char* builtFile;  // null: text content
    bool marked;
    const char* line;  // before and after the argument
    const char* lineEnd;
};

void PrintTo(const RefusalCase& c, std::ostream* out)
{
    *out << c.label;
}

const RefusalCase refusals[] = {
    {"X86DemoAgainst64Bit", "Demo32.xll", "Demo-x86.xll", false, "Error: add-in '", "' is 32-bit and Excel is 64-bit"},
    {"MarkedDemo", "Demo.xll", "Demo.xll", true, "Error: file '", "' came from the internet; unblock it first"},
    {"MarkedX86Demo", "Demo32.xll", "Demo-x86.xll", true, "Error: file '", "' came from the internet; unblock it first"},
    {"MarkedXlam", "Macros.xlam", nullptr, true, "Error: file '", "' came from the internet; unblock it first"},
    {"TextNamedXll", "Page.XLL", nullptr, false, "Error: file '", "' is not a Windows DLL"},
    {"ExecutableNamedXll", "Program.xll", "empty-program.exe", false, "Error: file '", "' is not a Windows DLL"},
};

class RefusedFile : public AddInFileCommands, public testing::WithParamInterface<RefusalCase> {
protected:
    void SetUp() override
    {
        AddInFileCommands::SetUp();
        // The x86 demo add-in is built only where a 32-bit MinGW compiler is at hand.
        if (!ADDIN_TESTS_X86_DEMO && GetParam().builtFile != nullptr
            && std::string(GetParam().builtFile) == "Demo-x86.xll") {
            GTEST_SKIP() << "this build has no 32-bit demo add-in";
        }
    }

    std::string MakeCase()
    {
        const RefusalCase& c = GetParam();
        const std::string path = Make(c.name, c.builtFile ? c.builtFile : "", c.builtFile ? nullptr : "<html>404</html>");
        if (c.marked) {
            WriteFile(path + ":Zone.Identifier", fromInternet);
        }
        return path;
    }

    void ExpectRefused(const ProcessResult& run, const std::string& path)
    {
        EXPECT_EQ(run.output, GetParam().line + path + GetParam().lineEnd);
        EXPECT_EQ(run.exitCode, exitFailed);
        EXPECT_EQ(run.errorOutput, "");
        EXPECT_TRUE(ReadState().addIns.empty()) << "nothing may be added";
    }
};

TEST_P(RefusedFile, NothingIsStarted)
{
    const std::string path = MakeCase();
    ExpectRefused(RunTool({"xllInstall", path}), path);
    EXPECT_TRUE(ReadJournal().empty()) << "the application must not be started";
}

TEST_P(RefusedFile, ARunningInstanceIsLeftUntouched)
{
    const std::string path = MakeCase();
    user = StartUserInstance();
    ASSERT_NE(user, nullptr);
    ExpectRefused(RunTool({"xllInstall", path}), path);
    EXPECT_TRUE(StopUserInstance(user)) << "the user's instance would not close";
    user = nullptr;
    EXPECT_EQ(FinalJournal(), (std::vector<std::string>{"start mode=user", "exit held=0 reason=close"}));
    EXPECT_TRUE(ReadLoads().empty());
}

// xllCheck is xllInstall stopped before the application: the same line,
// and no instance reached, running or not.
TEST_P(RefusedFile, XllCheckGivesTheSameLineAndReachesNothing)
{
    const std::string path = MakeCase();
    ExpectRefused(RunTool({"xllCheck", path}), path);
    EXPECT_TRUE(ReadJournal().empty()) << "the application must not be started";
    user = StartUserInstance();
    ASSERT_NE(user, nullptr);
    ExpectRefused(RunTool({"xllCheck", path}), path);
    EXPECT_TRUE(StopUserInstance(user));
    user = nullptr;
    EXPECT_EQ(FinalJournal(), (std::vector<std::string>{"start mode=user", "exit held=0 reason=close"}));
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFile, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.label); });

TEST_F(AddInFileCommands, DemoIsLoadedWhenInstalledAndUnloadedWhenUninstalled)
{
    const std::string path = Make("Demo.xll", "Demo.xll");
    // An intranet or trusted-site mark is no reason to refuse.
    WriteFile(path + ":Zone.Identifier", "[ZoneTransfer]\r\nZoneId=1\r\n");

    // Started by the tool: loaded once installed.
    ProcessResult run = RunTool({"xllInstall", path});
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    const std::vector<std::string> ended = FinalJournal();
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended.back(), "exit held=0 reason=quit");
    EXPECT_EQ(ReadLoads(), (std::vector<std::string>{"load " + path, "xlAutoOpen " + path}));

    // The user's instance: the same process loads it and then unloads it.
    WriteState(StandInState());
    ClearJournal();
    ClearLoads();
    user = StartUserInstance();
    ASSERT_NE(user, nullptr);
    run = RunTool({"xllInstall", path});
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(ReadLoads(), (std::vector<std::string>{"load " + path, "xlAutoOpen " + path}));
    run = RunTool({"xllUninstall", "demo.xll"});
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    EXPECT_EQ(ReadLoads(), (std::vector<std::string>{"load " + path, "xlAutoOpen " + path, "xlAutoClose " + path,
                                                     "unload " + path}));
    EXPECT_TRUE(StopUserInstance(user));
    user = nullptr;
}

// The hazard the checks keep users from: an add-in that passes them all but
// cannot load puts up the application's prompt, which answers no call. The
// run's time limit still ends the run.
TEST_F(AddInFileCommands, AnAddInThatCannotLoadHoldsTheApplicationUntilTheTimeLimit)
{
    const std::string path = Make("Broken.xll", "unloadable.xll");
    StandInState state;
    // The limit leaves a launched install time to spare under load; the
    // prompt stays up far longer.
    state.promptSeconds = 60;
    WriteState(state);
    const ScopedEnvironmentVariable limit("ADDIN_TOOL_CALL_TIMEOUT", "10");

    const ProcessResult run = RunTool({"xllInstall", path});
    EXPECT_EQ(run.output, "Error: " + ErrorText(RPC_E_TIMEOUT) + "\r\n");
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_LT(run.seconds, 40.0) << "ended by the time limit, not by the prompt";
    const std::vector<std::string> journal = ReadJournal();
    EXPECT_EQ(CountLines(journal, "prompt " + path), 1);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "prompt " + path) << "the prompt holds every later call";
    EXPECT_TRUE(ReadLoads().empty());
}

struct EchoCase {
    const char* label;
    std::string name;
    std::string shown;
};

TEST_F(AddInFileCommands, XllCheckPassesAGoodAddInAndReachesNothing)
{
    const std::string path = Make("Demo.xll", "Demo.xll");
    const std::string xlam = Make("Macros.xlam", "", "PK");
    for (const std::string& good : {path, xlam}) {
        const ProcessResult run = RunTool({"xllCheck", good});
        EXPECT_EQ(run.output, "Success: add-in '" + good + "' can be installed");
        EXPECT_EQ(run.exitCode, exitSuccess);
        EXPECT_EQ(run.errorOutput, "");
    }
    EXPECT_TRUE(ReadJournal().empty()) << "the application must not be started";

    // A user's running instance is not reached either.
    user = StartUserInstance();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(RunTool({"xllCheck", path}).output, "Success: add-in '" + path + "' can be installed");
    EXPECT_TRUE(StopUserInstance(user));
    user = nullptr;
    EXPECT_EQ(FinalJournal(), (std::vector<std::string>{"start mode=user", "exit held=0 reason=close"}));
    EXPECT_TRUE(ReadState().addIns.empty());
    EXPECT_TRUE(ReadLoads().empty());
}

TEST_F(AddInFileCommands, XllCheckFindsNoFileWhereXllInstallFindsNone)
{
    for (const std::string& argument : {dir + "\\missing.xll", dir, std::string("NUL"), std::string()}) {
        const ProcessResult run = RunTool({"xllCheck", argument});
        EXPECT_EQ(run.output, "Error: file '" + argument + "' not found") << argument;
        EXPECT_EQ(run.exitCode, exitFailed) << argument;
    }
    EXPECT_TRUE(ReadJournal().empty());
}

TEST_F(AddInFileCommands, ControlCharactersAreEchoedAsQuestionMarks)
{
    const EchoCase cases[] = {
        {"CR", "a\rb.xll", "a?b.xll"},
        {"LF", "a\nb.xll", "a?b.xll"},
        {"CR LF at the end, as read from a CRLF file", "missing.xll\r\n", "missing.xll??"},
        {"TAB", "a\tb.xll", "a?b.xll"},
        {"DEL", "a\x7F" "b.xll", "a?b.xll"},
        {"ESC", "a\x1B[31mb.xll", "a?[31mb.xll"},
        {"printable and UTF-8 kept", "caf\xC3\xA9 ~!.xll", "caf\xC3\xA9 ~!.xll"},
    };
    for (const EchoCase& c : cases) {
        const ProcessResult run = RunTool({"xllInstall", dir + "\\" + c.name});
        EXPECT_EQ(run.output, "Error: file '" + dir + "\\" + c.shown + "' not found") << c.label;
        EXPECT_EQ(run.exitCode, exitFailed) << c.label;
    }
    EXPECT_TRUE(ReadJournal().empty());
}

TEST_F(AddInFileCommands, DevicesAndOtherNonFilesAreNotFound)
{
    const std::string path = Make("real.xll", "Demo.xll");
    const std::vector<std::string> arguments = {
        "CON", "NUL", "COM1", "LPT1", "AUX", "PRN", "CONIN$", "C:\\NUL", dir + "\\NUL.xll", "nul.xll",
        "\\\\.\\CON", "\\\\.\\pipe\\addin", "\\??\\" + path, dir, ""};
    for (const std::string& argument : arguments) {
        const ProcessResult run = RunTool({"xllInstall", argument});
        EXPECT_EQ(run.output, "Error: file '" + argument + "' not found") << argument;
        EXPECT_EQ(run.exitCode, exitFailed) << argument;
        EXPECT_EQ(run.errorOutput, "") << argument;
    }
    EXPECT_TRUE(ReadJournal().empty()) << "the application must not be started";
}

TEST_F(AddInFileCommands, LongPathsAreFoundAndHandedOverWhole)
{
    for (const size_t length : {259u, 261u, 1000u}) {
        std::wstring path = WideFromCodePage(dir) + L"\\long" + std::to_wstring(length);
        CreateDirectoryW(path.c_str(), nullptr);
        while (path.size() + 1 + 200 + 1 + 8 < length) {
            path += L"\\" + std::wstring(200, L'd');
            CreateDirectoryW(path.c_str(), nullptr);
        }
        path += L"\\" + std::wstring(length - path.size() - 1 - 5, L'f') + L".xlam";
        ASSERT_EQ(path.size(), length);
        // The wide function: the ANSI ones stop at 260 characters under Wine.
        ASSERT_TRUE(UniqueHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)))
            << length;
        WriteState(StandInState());
        ClearJournal();
        const ProcessResult run = RunTool({"xllInstall", ToUtf8(path)});
        EXPECT_EQ(run.output, "Success") << length;
        EXPECT_EQ(run.exitCode, exitSuccess) << length;
        EXPECT_EQ(CountLines(FinalJournal(), "AddIns.Add method \"" + ToUtf8(path) + "\" true"), 1) << length;
    }
}

// ---- The DLLs an add-in imports ----

std::string ReadAll(const std::string& path)
{
    std::string bytes;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    CloseHandle(file);
    return bytes;
}

// With no application registered, xllInstall fails on connecting, and
// xllCheck, which would otherwise say "can be installed", fails the same.
TEST_F(AddInFileCommands, XllCheckFailsAsXllInstallDoesWithNoApplicationRegistered)
{
    const std::string path = Make("Demo.xll", "Demo.xll");
    ASSERT_TRUE(UnregisterStandIn());
    CLSID unused;
    const HRESULT hr = CLSIDFromProgID(L"Excel.Application", &unused);
    ASSERT_TRUE(FAILED(hr));
    for (const char* command : {"xllCheck", "xllInstall"}) {
        const ProcessResult run = RunTool({command, path});
        EXPECT_EQ(run.output, "Error: " + ErrorText(hr) + "\r\n") << command;
        EXPECT_EQ(run.exitCode, exitFailed) << command;
        EXPECT_EQ(run.errorOutput, "") << command;
    }
    EXPECT_TRUE(ReadJournal().empty());
}

// The user's Path value longer than any process environment holds (50,000
// folders, 1.1 MB) is not listed folder by folder: the dependency check
// stops, refuses nothing, and the log says so, for xllCheck as for
// xllInstall.
TEST_F(AddInFileCommands, AUserPathLongerThanAnEnvironmentStopsTheDependencyCheck)
{
    const std::string path = Make("Demo.xll", "Demo.xll");
    std::wstring folders;
    for (int i = 0; i < 50000; ++i) {
        folders += L"C:\\addin-tool-path-" + std::to_wstring(100000 + i) + L";";
    }
    UniqueKey environment;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                            environment.put()),
              ERROR_SUCCESS);
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    std::vector<BYTE> previous;
    const bool had = RegQueryValueExW(environment.get(), L"Path", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS;
    if (had) {
        previous.resize(bytes);
        RegQueryValueExW(environment.get(), L"Path", nullptr, &type, previous.data(), &bytes);
    }
    ASSERT_EQ(RegSetValueExW(environment.get(), L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(folders.c_str()),
                             static_cast<DWORD>((folders.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    const std::string log = dir + "\\long path.log";
    DeleteFileA(log.c_str());
    std::vector<ProcessResult> runs;
    {
        const ScopedEnvironmentVariable logged("ADDIN_TOOL_LOG", log.c_str());
        runs.push_back(RunTool({"xllCheck", path}));
        runs.push_back(RunTool({"xllInstall", path}));
    }
    if (had) {
        RegSetValueExW(environment.get(), L"Path", 0, type, previous.data(), static_cast<DWORD>(previous.size()));
    } else {
        RegDeleteValueW(environment.get(), L"Path");
    }
    EXPECT_EQ(runs[0].output, "Success: add-in '" + path + "' can be installed");
    EXPECT_EQ(runs[1].output, "Success");
    const std::vector<std::string> lines = ReadRunLogLines(log);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        std::optional<RunLogFields> fields = ParseRunLogLine(line);
        ASSERT_TRUE(fields.has_value()) << line;
        EXPECT_EQ((*fields)["dependencyCheck"], "stopped") << line;
    }
}

struct DependentCase {
    const char* label;
    std::vector<const char*> beside;  // the add-in's DLLs placed beside it
    const char* renamedImport;         // its import of its own DLL renamed to this; null: as built
    const char* missing;               // the name the refusal gives; null: installed
};

void PrintTo(const DependentCase& c, std::ostream* out)
{
    *out << c.label;
}

const DependentCase dependentCases[] = {
    {"DllsBeside", {"addin-test-dependency.dll", "addin-test-leaf.dll"}, nullptr, nullptr},
    {"DllMissing", {}, nullptr, "addin-test-dependency.dll"},
    {"ItsDllsDllMissing", {"addin-test-dependency.dll"}, nullptr, "addin-test-leaf.dll"},
    {"AControlCharacterInTheName", {}, "addin-\x01test.dll", "addin-?test.dll"},
};

class DependentAddIn : public AddInFileCommands, public testing::WithParamInterface<DependentCase> {
protected:
    // The case's add-in in dir\folderName, with the DLLs it places beside
    // it; empty when it could not be made.
    std::string MakeCase(const std::string& folderName)
    {
        const DependentCase& c = GetParam();
        const std::string folder = dir + "\\" + folderName;
        CreateDirectoryA(folder.c_str(), nullptr);
        const std::string path = folder + "\\Dependent.xll";
        for (const char* name : {"addin-test-dependency.dll", "addin-test-leaf.dll"}) {
            DeleteFileA((folder + "\\" + name).c_str());
        }
        for (const char* name : c.beside) {
            if (!CopyFileA((BinDir() + "\\dependencies\\" + name).c_str(), (folder + "\\" + name).c_str(), FALSE)) {
                ADD_FAILURE() << "cannot copy " << name;
                return {};
            }
        }
        std::string image = ReadAll(BinDir() + "\\Dependent.xll");
        if (c.renamedImport != nullptr) {
            const std::string from = std::string("addin-test-dependency.dll") + '\0';
            const size_t at = image.find(from);
            if (at == std::string::npos) {
                ADD_FAILURE() << "the import to rename is not in the image";
                return {};
            }
            const std::string to = c.renamedImport;
            image.replace(at, from.size(), to + std::string(from.size() - to.size(), '\0'));
        }
        WriteFile(path, image);
        return path;
    }
};

// Against the stand-in, which loads the add-in as the application does and
// so finds its DLLs beside it or not at all.
TEST_P(DependentAddIn, IsInstalledOnlyWhenItsDllsAreFound)
{
    const DependentCase& c = GetParam();
    const std::string path = MakeCase(c.label);
    ASSERT_FALSE(path.empty());

    const ProcessResult run = RunTool({"xllInstall", path});
    if (c.missing == nullptr) {
        EXPECT_EQ(run.output, "Success");
        EXPECT_EQ(run.exitCode, exitSuccess);
        const std::vector<std::string> ended = FinalJournal();
        ASSERT_FALSE(ended.empty());
        EXPECT_EQ(ended.back(), "exit held=0 reason=quit");
        EXPECT_EQ(ReadLoads(), (std::vector<std::string>{"load " + path, "xlAutoOpen " + path}));
    } else {
        EXPECT_EQ(run.output, "Error: add-in '" + path + "' needs '" + c.missing + "', which was not found");
        EXPECT_EQ(run.exitCode, exitFailed);
        EXPECT_EQ(run.errorOutput, "");
        EXPECT_TRUE(ReadJournal().empty()) << "the application must not be started";
        EXPECT_TRUE(ReadState().addIns.empty()) << "nothing may be added";
    }
}

TEST_P(DependentAddIn, XllCheckAnswersAsXllInstallWould)
{
    const DependentCase& c = GetParam();
    const std::string path = MakeCase(std::string("check ") + c.label);
    ASSERT_FALSE(path.empty());

    const ProcessResult run = RunTool({"xllCheck", path});
    if (c.missing == nullptr) {
        EXPECT_EQ(run.output, "Success: add-in '" + path + "' can be installed");
        EXPECT_EQ(run.exitCode, exitSuccess);
    } else {
        EXPECT_EQ(run.output, "Error: add-in '" + path + "' needs '" + c.missing + "', which was not found");
        EXPECT_EQ(run.exitCode, exitFailed);
    }
    EXPECT_TRUE(ReadJournal().empty()) << "the application must not be started";
}

INSTANTIATE_TEST_SUITE_P(Dlls, DependentAddIn, testing::ValuesIn(dependentCases),
                         [](const testing::TestParamInfo<DependentCase>& info) { return std::string(info.param.label); });

// What the check keeps users from, shown with the check turned off: the
// application cannot load the add-in without its DLL and puts up its
// prompt, which answers no call; only the run's time limit ends the run,
// and the instance it started is ended with it.
TEST_F(AddInFileCommands, TurnedOffTheMissingDllHoldsTheApplicationUntilTheTimeLimit)
{
    const std::string folder = dir + "\\check turned off";
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string path = folder + "\\Dependent.xll";
    DeleteFileA((folder + "\\addin-test-dependency.dll").c_str());
    ASSERT_TRUE(CopyFileA((BinDir() + "\\Dependent.xll").c_str(), path.c_str(), FALSE));
    StandInState state;
    // The prompt outlasts the limit, then goes by itself.
    state.promptSeconds = 20;
    WriteState(state);
    const std::string log = dir + "\\check turned off.log";
    DeleteFileA(log.c_str());
    const ScopedEnvironmentVariable limit("ADDIN_TOOL_CALL_TIMEOUT", "10");
    const ScopedEnvironmentVariable off("ADDIN_TOOL_DEPENDENCY_CHECK", "0");
    const ScopedEnvironmentVariable logged("ADDIN_TOOL_LOG", log.c_str());

    const ProcessResult run = RunTool({"xllInstall", path});
    EXPECT_EQ(run.output, "Error: " + ErrorText(RPC_E_TIMEOUT) + "\r\n");
    EXPECT_EQ(run.exitCode, exitFailed);
    const std::vector<std::string> journal = ReadJournal();
    EXPECT_EQ(CountLines(journal, "prompt " + path), 1);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "prompt " + path) << "the prompt holds every later call";
    EXPECT_TRUE(ReadLoads().empty());
    const std::vector<std::string> lines = ReadRunLogLines(log);
    ASSERT_EQ(lines.size(), 1u);
    std::optional<RunLogFields> fields = ParseRunLogLine(lines[0]);
    ASSERT_TRUE(fields.has_value()) << lines[0];
    EXPECT_EQ((*fields)["dependencyCheck"], "false") << lines[0];

    const DWORD pid = JournalPid(journal);
    ASSERT_NE(pid, 0u);
    const bool ended = WaitProcessExit(pid, 5000);
    EXPECT_TRUE(ended) << "no stand-in process may be left: the started instance is ended with the run";
    if (!ended) {
        // Left to end by itself: after its prompt, once idle.
        EXPECT_TRUE(WaitProcessExit(pid, 180000)) << "the stand-in did not end by itself";
    }
}

}  // namespace
}  // namespace addin::test
