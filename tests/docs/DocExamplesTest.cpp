// The cmd examples of the documentation, run as a reader would run them: each
// block marked <!-- example: NAME --> in README.md or docs/*.md is written to a
// package folder beside the tool, the wrapper scripts of the release zip and
// an add-in, run with the system's cmd.exe against the stand-in, and its
// output, exit code, the add-in list afterwards and the run log it leaves
// compared with what the documentation promises.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/DocumentPages.h"
#include "support/Environment.h"
#include "support/Process.h"
#include "support/RunLogFile.h"
#include "support/StandInTest.h"
#include "support/SystemText.h"
#include "support/WindowFixture.h"

namespace addin::test {
namespace {

// Where the examples keep the tool and the add-in: one folder per version
// from the first release. The test's Wine prefix is its own, so the examples
// run with the very path the documentation prints.
const char vendorDir[] = "C:\\Program Files\\Contoso";
const char productDir[] = "C:\\Program Files\\Contoso\\Pricing";
const char appDir[] = "C:\\Program Files\\Contoso\\Pricing\\1.0";
const char addInPath[] = "C:\\Program Files\\Contoso\\Pricing\\1.0\\Pricing.xll";
// An upgrade puts 2.0 in a folder of its own beside 1.0's.
const char oldDir[] = "C:\\Program Files\\Contoso\\Pricing\\1.0";
const char newDir[] = "C:\\Program Files\\Contoso\\Pricing\\2.0";
const char oldAddInPath[] = "C:\\Program Files\\Contoso\\Pricing\\1.0\\Pricing.xll";
const char newAddInPath[] = "C:\\Program Files\\Contoso\\Pricing\\2.0\\Pricing.xll";
// The wrapper scripts, as the release zip holds them (Windows line ends).
const char* const wrappers[] = {"addin-install.cmd", "addin-uninstall.cmd"};

struct DocExample {
    std::string name;
    std::string file;  // the document, relative to the source folder
    int line = 0;      // of its opening fence
    std::string code;  // lines joined with CR LF, as a batch file has them
};

struct DocScan {
    std::vector<DocExample> examples;
    std::vector<std::string> unmarked;  // "file:line" of cmd blocks without a name
};

bool IsCmdFence(const std::string& line)
{
    return line == "```cmd" || line == "```bat" || line == "```batch";
}

std::string TrimRight(std::string text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

void ScanDocument(std::istream& in, const std::string& relative, DocScan& scan)
{
    const std::string markerStart = "<!-- example: ";
    const std::string markerEnd = " -->";
    std::string pending;  // the name of the next block
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = TrimRight(line);
        // Markers and fences may be indented under a list item; the block's
        // lines then carry the same indentation.
        const std::size_t indent = line.find_first_not_of(' ');
        const std::string bare = indent == std::string::npos ? std::string() : line.substr(indent);
        if (bare.rfind(markerStart, 0) == 0 && bare.size() > markerStart.size() + markerEnd.size() &&
            bare.compare(bare.size() - markerEnd.size(), markerEnd.size(), markerEnd) == 0) {
            pending = bare.substr(markerStart.size(), bare.size() - markerStart.size() - markerEnd.size());
            continue;
        }
        if (IsCmdFence(bare)) {
            DocExample example{pending, relative, number, ""};
            while (std::getline(in, line)) {
                ++number;
                line = TrimRight(line);
                const std::size_t start = line.find_first_not_of(' ');
                if (start != std::string::npos && line.compare(start, std::string::npos, "```") == 0) {
                    break;
                }
                example.code += line.substr(std::min({indent, start, line.size()})) + "\r\n";
            }
            if (pending.empty()) {
                scan.unmarked.push_back(relative + ":" + std::to_string(example.line));
            } else {
                scan.examples.push_back(example);
            }
            pending.clear();
            continue;
        }
        if (!line.empty()) {
            pending.clear();  // a name belongs to the block right below it
        }
    }
}


const DocScan& Scan()
{
    static const DocScan scan = [] {
        DocScan result;
        for (const std::string& document : DocumentPages()) {
            std::ifstream in(std::string(ADDIN_TOOL_SOURCE_DIR) + "/" + document, std::ios::binary);
            EXPECT_TRUE(in) << "cannot read " << document;
            ScanDocument(in, document, result);
        }
        return result;
    }();
    return scan;
}

// What the machine holds when an example starts.
enum class Folder {
    Installed,  // the tool, the wrappers and the add-in are in the application folder
    Missing,    // the application folder does not exist
    Versioned,  // each version's tool, wrappers and add-in in a folder of its own
    ToolOnly,   // the tool and the wrappers are in the application folder, the add-in is gone
};

enum class Listed {
    Nothing,       // the application lists no add-in
    PricingOn,     // it lists Pricing.xll, installed
    OldPricingOn,  // it lists version 1.0's Pricing.xll, installed
    Upgraded,      // it lists version 1.0 not installed and 2.0 installed
};

// Whether the user has the application open while the example runs.
enum class User {
    Closed,  // no instance runs: the tool starts its own
    Open,    // the user's own visible instance, which loaded the listed add-in
};

// What the machine must hold afterwards.
enum class After {
    Nothing,       // not checked beyond output, exit code and log
    PricingOn,     // Pricing.xll listed and installed
    PricingOff,    // Pricing.xll listed and not installed
    FilesInPlace,  // the tool, the wrappers and the add-in are in the application folder
    AddInGone,     // the tool and the wrappers are in the application folder, the add-in is not
    Upgraded,      // version 1.0 listed and not installed, 2.0 listed and installed
    OldOn,         // version 1.0 listed and installed, nothing else listed
    BothFolders,   // 1.0's files still in place and listed installed, 2.0's files beside them
};

// The lines the wrappers leave in the user's run log; none: no log is written.
struct LogExpected {
    int lines;
    const char* lastResult;    // the last line's result field
    const char* lastExitCode;  // and its exit code
    const char* reached;       // every line's way to the application
};

const LogExpected noLog{0, nullptr, nullptr, nullptr};

struct ExampleRun {
    const char* label;
    const char* example;  // the name in the documentation
    Folder folder;
    Listed listed;
    User user;
    bool addFails;        // the application refuses AddIns.Add
    const char* output;   // standard output, exactly
    DWORD exitCode;
    After after;
    LogExpected log;
    bool clearedBefore = false;  // the stale-entry cleanup already ran for this user
};

void PrintTo(const ExampleRun& run, std::ostream* out)
{
    *out << run.label;
}

const DWORD exitFailed = 0xFFFFFFFE;

// Stands for the line the tool prints when the application refuses
// AddIns.Add with E_FAIL: made from the system's text, which differs between
// Windows and Wine.
const char addRefused[] = "<the refused AddIns.Add's error line>";

std::string Expected(const char* text, const char* lineEnd)
{
    return text == addRefused ? "Error: " + ErrorText(E_FAIL) + lineEnd : std::string(text);
}

const ExampleRun runs[] = {
    {"ReadmeInstallAndTest", "readme-script", Folder::Installed, Listed::Nothing, User::Closed, false,
     "Pricing.xll is installed\r\n", 0, After::PricingOn, noLog},
    {"ReadmeInstallRefused", "readme-script", Folder::Installed, Listed::Nothing, User::Closed, true,
     "install failed\r\n", 1, After::Nothing, noLog},
    // xllCheck adds nothing and starts nothing; its exit code decides.
    {"CheckBeforeInstall", "check-before-install", Folder::Installed, Listed::Nothing, User::Closed, false,
     "Pricing.xll can be installed\r\n", 0, After::Nothing, noLog},
    {"InstallCommand", "install-command", Folder::Installed, Listed::Nothing, User::Closed, false,
     "Success", 0, After::PricingOn, {1, "Success", "0", "started"}},
    {"InstallCommandIntoTheUsersInstance", "install-command", Folder::Installed, Listed::Nothing, User::Open, false,
     "Success", 0, After::PricingOn, {1, "Success", "0", "runningObjectTable"}},
    {"InstallCommandRefused", "install-command", Folder::Installed, Listed::Nothing, User::Closed, true,
     addRefused, exitFailed, After::Nothing, {1, addRefused, "-2", "started"}},
    {"UninstallCommand", "uninstall-command", Folder::Installed, Listed::PricingOn, User::Closed, false,
     "Success", 0, After::PricingOff, {1, "Success", "0", "started"}},
    {"FilesInstall", "files-install", Folder::Missing, Listed::Nothing, User::Closed, false,
     "", 0, After::FilesInPlace, noLog},
    // A loaded add-in cannot be replaced: the files step fails while the user's instance holds it.
    {"FilesInstallOverALoadedAddIn", "files-install", Folder::Installed, Listed::PricingOn, User::Open, false,
     "", 1, After::PricingOn, noLog},
    // Leaves the tool for the stale-entry cleanup.
    {"FilesUninstall", "files-uninstall", Folder::Installed, Listed::Nothing, User::Closed, false,
     "", 0, After::AddInGone, noLog},
    {"PercentInBlockReadsTheOldCode", "percent-in-block", Folder::Installed, Listed::Nothing, User::Closed, false,
     "exit code 0\r\n", exitFailed, After::Nothing, noLog},
    {"DelayedExpansion", "delayed-expansion", Folder::Installed, Listed::Nothing, User::Closed, false,
     "Pricing.xll: installed\r\nRates.xll: install failed, exit code -2\r\n", 1, After::PricingOn, noLog},
    {"ErrorlevelPairSuccess", "errorlevel-pair", Folder::Installed, Listed::Nothing, User::Closed, false,
     "installed\r\n", 0, After::PricingOn, noLog},
    {"ErrorlevelPairFailure", "errorlevel-pair", Folder::Installed, Listed::Nothing, User::Closed, true,
     "install failed\r\n", 1, After::Nothing, noLog},
    {"LogonScript", "logon-script", Folder::Installed, Listed::Nothing, User::Closed, false,
     "", 0, After::PricingOn, {1, "Success", "0", "started"}},
    {"LogonScriptRefused", "logon-script", Folder::Installed, Listed::Nothing, User::Closed, true,
     "", exitFailed, After::Nothing, {1, addRefused, "-2", "started"}},
    {"LogonScriptWithoutTheTool", "logon-script", Folder::Missing, Listed::Nothing, User::Closed, false,
     "", 0, After::Nothing, noLog},
    // The guard: an add-in already installed is left alone, and the install is not run.
    {"LogonScriptAlreadyInstalled", "logon-script", Folder::Installed, Listed::PricingOn, User::Closed, false,
     "", 0, After::PricingOn, noLog},
    // Asks first, uninstalls only what is listed, and once per user.
    {"StaleEntryCleared", "stale-entry-cleanup", Folder::ToolOnly, Listed::PricingOn, User::Closed, false,
     "", 0, After::PricingOff, {1, "Success", "0", "started"}},
    {"StaleEntryNotListed", "stale-entry-cleanup", Folder::ToolOnly, Listed::Nothing, User::Closed, false,
     "", 0, After::Nothing, noLog},
    {"StaleEntryClearedBefore", "stale-entry-cleanup", Folder::ToolOnly, Listed::PricingOn, User::Closed, false,
     "", 0, After::PricingOn, noLog, true},
    {"StaleEntryCleanupWhileDeployed", "stale-entry-cleanup", Folder::Installed, Listed::PricingOn, User::Closed,
     false, "", 0, After::PricingOn, noLog},
    // 2.0's files go beside 1.0's, which the user's instance holds loaded.
    {"FilesInstallOfTheNextVersion", "files-install-2.0", Folder::Installed, Listed::PricingOn, User::Open, false,
     "", 0, After::BothFolders, noLog},
    // Installing 2.0 replaces 1.0, the add-in of the same file name.
    {"UpgradeWithTheApplicationClosed", "upgrade-command", Folder::Versioned, Listed::OldPricingOn, User::Closed,
     false, "Success", 0, After::Upgraded, {1, "Success", "0", "started"}},
    {"UpgradeWithTheApplicationOpen", "upgrade-command", Folder::Versioned, Listed::OldPricingOn, User::Open,
     false, "Success", 0, After::Upgraded, {1, "Success", "0", "runningObjectTable"}},
    {"UpgradeRefusedKeepsTheOldVersion", "upgrade-command", Folder::Versioned, Listed::OldPricingOn,
     User::Closed, true, addRefused, exitFailed, After::OldOn, {1, addRefused, "-2", "started"}},
    // After the upgrade, 1.0's full path answers "not installed" and 2.0's "installed".
    {"UpgradeCheck", "upgrade-check", Folder::Versioned, Listed::Upgraded, User::Closed, false,
     "Success: add in IS NOT installed (exit code -2)\r\nSuccess: add in IS installed (exit code 0)\r\n", 0,
     After::Upgraded, noLog},
    // 1.0's uninstall command, by its full path, leaves 2.0 installed.
    {"OldUninstallAfterTheUpgrade", "old-uninstall-command", Folder::Versioned, Listed::Upgraded, User::Closed,
     false, "Success", 0, After::Upgraded, {1, "Success", "0", "started"}},
};

TEST(DocExamples, ScanFindsNamedBlocksAndReportsUnnamedOnes)
{
    std::istringstream doc(
        "<!-- example: first -->\n"
        "```cmd\n"
        "@echo off\n"
        "\n"
        "echo one\n"
        "```\n"
        "<!-- example: detached -->\n"
        "Some text between the name and the block.\n"
        "```cmd\n"
        "echo unnamed\n"
        "```\n"
        "1. A step:\n"
        "   <!-- example: indented -->\n"
        "   ```bat\n"
        "   if 1==1 (\n"
        "       echo two\n"
        "   )\n"
        "   ```\n"
        "```powershell\n"
        "'not cmd'\n"
        "```\n");
    DocScan scan;
    ScanDocument(doc, "doc.md", scan);
    ASSERT_EQ(scan.examples.size(), 2u);
    EXPECT_EQ(scan.examples[0].name, "first");
    EXPECT_EQ(scan.examples[0].code, "@echo off\r\n\r\necho one\r\n");
    EXPECT_EQ(scan.examples[0].line, 2);
    EXPECT_EQ(scan.examples[1].name, "indented");
    EXPECT_EQ(scan.examples[1].code, "if 1==1 (\r\n    echo two\r\n)\r\n");
    EXPECT_EQ(scan.unmarked, std::vector<std::string>{"doc.md:9"});
}

TEST(DocExamples, EveryCmdBlockIsNamedOnceAndRun)
{
    const DocScan& scan = Scan();
    EXPECT_TRUE(scan.unmarked.empty()) << "cmd blocks without <!-- example: NAME -->: "
                                       << ::testing::PrintToString(scan.unmarked);
    std::set<std::string> names;
    for (const DocExample& example : scan.examples) {
        EXPECT_TRUE(names.insert(example.name).second)
            << "example " << example.name << " appears twice (" << example.file << ":" << example.line << ")";
    }
    std::set<std::string> run;
    for (const ExampleRun& r : runs) {
        run.insert(r.example);
        EXPECT_EQ(names.count(r.example), 1u) << "no example named " << r.example << " in the documentation";
    }
    for (const std::string& name : names) {
        EXPECT_EQ(run.count(name), 1u) << "example " << name << " is never run";
    }
}

std::string SystemCmd()
{
    char folder[MAX_PATH];
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    return std::string(folder, length) + "\\cmd.exe";
}

void CopyOrFail(const std::string& from, const std::string& to)
{
    ASSERT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE)) << from << " -> " << to << ": " << GetLastError();
}

// Removes a folder and everything in it; a folder that is not there is fine.
void RemoveTree(const std::string& folder)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

void RemoveAppFolder()
{
    RemoveTree(vendorDir);
}

bool FileExists(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The wrapper as the build packs it into the release zip.
std::string PackagedWrapper(const char* name)
{
    return std::string(ADDIN_TOOL_PACKAGING_DIR) + "/" + name;
}

// A folder with the tool and the wrappers, as the release zip holds them.
void PlaceTool(const std::string& folder)
{
    CopyOrFail(ToolPath(), folder + "\\addin-tool.exe");
    for (const char* wrapper : wrappers) {
        CopyOrFail(PackagedWrapper(wrapper), folder + "\\" + wrapper);
    }
}

// The folder the examples' %LOCALAPPDATA% names: the child inherits this
// process's environment.
std::string LocalAppData()
{
    char value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::string(value, length) : std::string();
}

// The stale-entry cleanup's mark that it has run for this user.
std::string ClearedMark()
{
    return LocalAppData() + "\\addin-tool\\pricing-1.0-cleared";
}

class DocExampleRun : public StandInTest, public ::testing::WithParamInterface<ExampleRun> {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        // A log the wrappers do not set must not come from the test's own environment.
        SetEnvironmentVariableA("ADDIN_TOOL_LOG", nullptr);
    }

    void TearDown() override
    {
        if (user != nullptr) {
            StopUserInstance(user);
            user = nullptr;
        }
        RemoveAppFolder();
        StandInTest::TearDown();
    }

    HANDLE user = nullptr;  // the user's own instance while it runs
};

TEST_P(DocExampleRun, PrintsWhatTheDocumentationSays)
{
    const ExampleRun& run = GetParam();
    const DocExample* example = nullptr;
    for (const DocExample& candidate : Scan().examples) {
        if (candidate.name == run.example) {
            example = &candidate;
        }
    }
    ASSERT_NE(example, nullptr) << "no example named " << run.example;

    // The package a deployment system hands over: the script, the tool, the
    // wrappers and the add-in in one folder.
    const std::string package = ScratchDir("doc-package");
    PlaceTool(package);
    WriteAddIn(package + "\\Pricing.xll");
    const std::string script = package + "\\" + run.example + ".cmd";
    WriteFile(script, example->code);

    RemoveAppFolder();
    if (run.folder == Folder::Installed || run.folder == Folder::ToolOnly) {
        CreateDirectoryA(vendorDir, nullptr);
        CreateDirectoryA(productDir, nullptr);
        CreateDirectoryA(appDir, nullptr);
        PlaceTool(appDir);
        if (run.folder == Folder::Installed) {
            WriteAddIn(addInPath);
        }
    } else if (run.folder == Folder::Versioned) {
        CreateDirectoryA(vendorDir, nullptr);
        CreateDirectoryA(productDir, nullptr);
        CreateDirectoryA(appDir, nullptr);
        CreateDirectoryA(oldDir, nullptr);
        CreateDirectoryA(newDir, nullptr);
        PlaceTool(oldDir);
        WriteAddIn(oldAddInPath);
        PlaceTool(newDir);
        WriteAddIn(newAddInPath);
    }
    ASSERT_FALSE(run.addFails && run.user == User::Open) << "a failure is read when the instance starts";
    ASSERT_FALSE(run.listed == Listed::Upgraded && run.user == User::Open) << "the user's instance installs one";
    StandInState state;
    if (run.listed == Listed::PricingOn && run.user == User::Closed) {
        state.addIns.push_back({addInPath, true});
    }
    if (run.addFails) {
        state.failures.emplace_back("AddIns.Add", E_FAIL);
    }
    const std::string userLog = LocalAppData() + "\\addin-tool\\addin-tool.log";
    DeleteFileA(userLog.c_str());
    DeleteFileA(ClearedMark().c_str());
    if (run.clearedBefore) {
        CreateDirectoryA((LocalAppData() + "\\addin-tool").c_str(), nullptr);
        WriteFile(ClearedMark(), "cleared\r\n");
    }
    if (run.user == User::Open) {
        // The user's instance loads the add-in it installs, as the application does.
        WriteState(state);
        user = StartUserInstance();
        ASSERT_NE(user, nullptr);
        if (run.listed != Listed::Nothing) {
            const char* listed = run.listed == Listed::PricingOn ? addInPath : oldAddInPath;
            const ProcessResult installed = RunTool({"xllInstall", listed});
            ASSERT_EQ(installed.output, "Success");
            ASSERT_EQ(CountLines(ReadLoads(), "load " + std::string(listed)), 1)
                << "the user's instance did not load the add-in";
        }
    } else {
        if (run.listed == Listed::OldPricingOn) {
            state.addIns.push_back({oldAddInPath, true});
        }
        if (run.listed == Listed::Upgraded) {
            state.addIns.push_back({oldAddInPath, false});
            state.addIns.push_back({newAddInPath, true});
        }
        WriteState(state);
    }
    ClearJournal();

    const ProcessResult result =
        RunFullCommandLine(SystemCmd(), "cmd.exe /d /q /c " + QuoteArgument(script), 120000, package);
    ASSERT_TRUE(result.finished) << example->file << ":" << example->line;
    EXPECT_EQ(result.output, Expected(run.output, "\r\n")) << example->file << ":" << example->line;
    EXPECT_EQ(result.exitCode, run.exitCode) << example->file << ":" << example->line;

    const StandInState now = ReadState();
    if (run.user == User::Open) {
        // Still the user's: never asked to quit, and it closes as the user closes it.
        EXPECT_EQ(WaitForSingleObject(user, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the user's instance ended";
        EXPECT_TRUE(StopUserInstance(user)) << "the user's instance would not close";
        user = nullptr;
        const std::vector<std::string> journal = FinalJournal();
        EXPECT_EQ(CountLines(journal, "start mode=com"), 0) << "an instance was started beside the user's";
        EXPECT_EQ(CountLines(journal, "Application.Quit method"), 0) << "the user's instance was asked to quit";
        if (run.after == After::Upgraded) {
            // The change was made in the user's instance: it let go of 1.0 and runs 2.0.
            const std::vector<std::string> loads = ReadLoads();
            EXPECT_EQ(CountLines(loads, "unload " + std::string(oldAddInPath)), 1);
            EXPECT_EQ(CountLines(loads, "load " + std::string(newAddInPath)), 1);
        }
    } else {
        FinalJournal();  // a started instance has ended
    }

    auto expectListed = [&](const std::vector<StandInAddIn>& expected) {
        ASSERT_EQ(now.addIns.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(now.addIns[i].fullName, expected[i].fullName);
            EXPECT_EQ(now.addIns[i].installed, expected[i].installed) << expected[i].fullName;
        }
    };
    switch (run.after) {
    case After::Nothing:
        break;
    case After::PricingOn:
        expectListed({{addInPath, true}});
        break;
    case After::PricingOff:
        expectListed({{addInPath, false}});
        break;
    case After::Upgraded:
        expectListed({{oldAddInPath, false}, {newAddInPath, true}});
        break;
    case After::OldOn:
        expectListed({{oldAddInPath, true}});
        break;
    case After::FilesInPlace:
        EXPECT_TRUE(FileExists(std::string(appDir) + "\\addin-tool.exe"));
        EXPECT_TRUE(FileExists(addInPath));
        for (const char* wrapper : wrappers) {
            EXPECT_TRUE(FileExists(std::string(appDir) + "\\" + wrapper)) << wrapper;
        }
        break;
    case After::BothFolders:
        expectListed({{oldAddInPath, true}});
        for (const char* dir : {oldDir, newDir}) {
            EXPECT_TRUE(FileExists(std::string(dir) + "\\Pricing.xll")) << dir;
            EXPECT_TRUE(FileExists(std::string(dir) + "\\addin-tool.exe")) << dir;
            for (const char* wrapper : wrappers) {
                EXPECT_TRUE(FileExists(std::string(dir) + "\\" + wrapper)) << dir << " " << wrapper;
            }
        }
        break;
    case After::AddInGone:
        EXPECT_TRUE(FileExists(std::string(appDir) + "\\addin-tool.exe"));
        EXPECT_FALSE(FileExists(addInPath));
        for (const char* wrapper : wrappers) {
            EXPECT_TRUE(FileExists(std::string(appDir) + "\\" + wrapper)) << wrapper;
        }
        break;
    }

    // The cleanup leaves its mark once it has an answer, and only then.
    if (run.example == std::string("stale-entry-cleanup") && run.folder == Folder::ToolOnly) {
        EXPECT_TRUE(FileExists(ClearedMark())) << "the cleanup would run again at the next logon";
    } else if (!run.clearedBefore) {
        EXPECT_FALSE(FileExists(ClearedMark()));
    }
    DeleteFileA(ClearedMark().c_str());

    if (run.log.lines == 0) {
        EXPECT_FALSE(FileExists(userLog)) << "a run log was written: " << userLog;
        return;
    }
    const std::vector<std::string> lines = ReadRunLogLines(userLog);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(run.log.lines)) << userLog;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<RunLogFields> fields = ParseRunLogLine(lines[i]);
        ASSERT_TRUE(fields.has_value()) << lines[i];
        EXPECT_EQ(fields->at("reached"), run.log.reached) << lines[i];
        if (i + 1 < lines.size()) {
            EXPECT_EQ(fields->at("result"), "Success") << lines[i];
        } else {
            EXPECT_EQ(fields->at("result"), Expected(run.log.lastResult, "\n"));
            EXPECT_EQ(fields->at("exitCode"), run.log.lastExitCode);
        }
    }
}

// The wrappers are what the release zip ships and the recipes run: a missing
// argument gets their usage line and -1, like the tool's own usage text.
class DocWrapper : public StandInTest {};

TEST_F(DocWrapper, WithoutAnArgumentPrintsItsUsage)
{
    const std::string package = ScratchDir("doc-wrappers");
    PlaceTool(package);
    for (const char* wrapper : wrappers) {
        const ProcessResult result = RunFullCommandLine(
            SystemCmd(), "cmd.exe /d /q /c " + QuoteArgument(package + "\\" + wrapper), 60000, package);
        ASSERT_TRUE(result.finished) << wrapper;
        const std::string name = wrapper;
        const std::string argument = name == "addin-install.cmd" ? "addInPath" : "addInName";
        EXPECT_EQ(result.output, "usage: " + name + " " + argument + " [logFile]\r\n");
        EXPECT_EQ(result.exitCode, 0xFFFFFFFFu) << wrapper;
        EXPECT_TRUE(ReadJournal().empty()) << wrapper << " reached the application";
    }
}

// What the application does while a wrapper runs.
enum class Excel {
    Closed,      // nothing runs: the tool starts its own
    Busy,        // the user's instance refuses every call past the busy limit
    Hung,        // a main window that answers nothing
    AddRefused,  // a started instance refuses AddIns.Add
};

struct WrapperCase {
    const char* label;
    const char* wrapper;
    const char* argument;  // "" : the add-in's full path
    Excel excel;
    const char* callersCode;  // ADDIN_TOOL_RETRY_CODE as the caller set it; null: unset
    const char* output;       // standard output; addRefused, busyRefused as in the examples
    DWORD exitCode;
};

void PrintTo(const WrapperCase& c, std::ostream* out)
{
    *out << c.label;
}

// Stands for the busy refusal's line, made from the system's text.
const char busyRefused[] = "<the busy refusal's error line>";
const char notResponding[] =
    "Error: Excel is open but not responding; wait until it responds or close it, then run this again\r\n";

// Each class of result line, through both wrappers: only what waiting cures
// becomes 1618, the code deployment agents retry; everything else keeps
// the tool's own code.
const WrapperCase wrapperCases[] = {
    {"InstallSucceeds", "addin-install.cmd", "", Excel::Closed, nullptr, "Success", 0},
    {"InstallBusyIsRetried", "addin-install.cmd", "", Excel::Busy, nullptr, busyRefused, 1618},
    {"InstallNotRespondingIsRetried", "addin-install.cmd", "", Excel::Hung, nullptr, notResponding, 1618},
    {"InstallRefusedCallFails", "addin-install.cmd", "", Excel::AddRefused, nullptr, addRefused, exitFailed},
    {"InstallMissingFileFails", "addin-install.cmd", "C:\\Program Files\\Contoso\\Missing.xll", Excel::Closed,
     nullptr, "Error: file 'C:\\Program Files\\Contoso\\Missing.xll' not found", exitFailed},
    {"InstallCallersOwnCode", "addin-install.cmd", "", Excel::Busy, "75", busyRefused, 75},
    {"InstallCallerTurnedItOff", "addin-install.cmd", "", Excel::Hung, "off", notResponding, exitFailed},
    {"UninstallSucceeds", "addin-uninstall.cmd", "", Excel::Closed, nullptr, "Success", 0},
    {"UninstallByNameSucceeds", "addin-uninstall.cmd", "Pricing.xll", Excel::Closed, nullptr, "Success", 0},
    {"UninstallBusyIsRetried", "addin-uninstall.cmd", "", Excel::Busy, nullptr, busyRefused, 1618},
    {"UninstallNotRespondingIsRetried", "addin-uninstall.cmd", "Pricing.xll", Excel::Hung, nullptr, notResponding,
     1618},
};

class DocWrapperCode : public StandInTest, public ::testing::WithParamInterface<WrapperCase> {
protected:
    void TearDown() override
    {
        if (user != nullptr) {
            StopUserInstance(user);
            user = nullptr;
        }
        RemoveAppFolder();
        StandInTest::TearDown();
    }

    HANDLE user = nullptr;  // the user's busy instance while it runs
};

TEST_P(DocWrapperCode, EndsWithTheCodeTheEnginesRead)
{
    const WrapperCase& c = GetParam();
    const ScopedEnvironmentVariable log("ADDIN_TOOL_LOG", nullptr);
    const ScopedEnvironmentVariable code("ADDIN_TOOL_RETRY_CODE", c.callersCode);
    const ScopedEnvironmentVariable limit("ADDIN_TOOL_BUSY_TIMEOUT", "1");
    RemoveAppFolder();
    CreateDirectoryA(vendorDir, nullptr);
    CreateDirectoryA(productDir, nullptr);
    CreateDirectoryA(appDir, nullptr);
    PlaceTool(appDir);
    WriteAddIn(addInPath);

    // The uninstalls find the add-in installed; the installs add it.
    StandInState state;
    if (std::string(c.wrapper) == "addin-uninstall.cmd") {
        state.addIns.push_back({addInPath, true});
    }
    if (c.excel == Excel::AddRefused) {
        state.failures.emplace_back("AddIns.Add", E_FAIL);
    }
    if (c.excel == Excel::Busy) {
        state.outOfTable = true;
        state.busyMs = 30000;
    }
    WriteState(state);
    if (c.excel == Excel::Busy) {
        user = StartUserInstance();
        ASSERT_NE(user, nullptr);
    }
    std::unique_ptr<WindowFixture> hung;
    if (c.excel == Excel::Hung) {
        hung = std::make_unique<WindowFixture>(std::vector<std::string>{"hung:XLMAIN"});
        ASSERT_EQ(hung->Failure(), "");
    }
    const std::string userLog = LocalAppData() + "\\addin-tool\\addin-tool.log";
    DeleteFileA(userLog.c_str());

    const std::string argument = *c.argument != '\0' ? c.argument : addInPath;
    const ProcessResult result = RunFullCommandLine(
        SystemCmd(),
        "cmd.exe /d /q /c \"" + QuoteArgument(std::string(appDir) + "\\" + c.wrapper) + " " + QuoteArgument(argument) +
            "\"",
        120000, appDir);
    ASSERT_TRUE(result.finished);
    const std::string expected = c.output == busyRefused ? "Error: " + ErrorText(RPC_E_CALL_REJECTED) + "\r\n"
                                                         : Expected(c.output, "\r\n");
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.exitCode, c.exitCode);

    // The log keeps the code the run ended with.
    const std::vector<std::string> lines = ReadRunLogLines(userLog);
    ASSERT_EQ(lines.size(), 1u) << userLog;
    const std::optional<RunLogFields> fields = ParseRunLogLine(lines[0]);
    ASSERT_TRUE(fields.has_value()) << lines[0];
    EXPECT_EQ(fields->at("exitCode"), std::to_string(static_cast<int>(c.exitCode))) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Lines, DocWrapperCode, ::testing::ValuesIn(wrapperCases),
                         [](const ::testing::TestParamInfo<WrapperCase>& info) {
                             return std::string(info.param.label);
                         });

INSTANTIATE_TEST_SUITE_P(Examples, DocExampleRun, ::testing::ValuesIn(runs),
                         [](const ::testing::TestParamInfo<ExampleRun>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace addin::test
