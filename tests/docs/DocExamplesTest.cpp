// The cmd examples of the documentation, run as a reader would run them: each
// block marked <!-- example: NAME --> in README.md or docs/*.md is written to a
// package folder beside the tool and an add-in, run with the system's
// cmd.exe against the stand-in, and its output and exit code compared with
// what the documentation promises.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/RunLogFile.h"
#include "support/StandInTest.h"

namespace addin::test {
namespace {

// Where the examples keep the tool and the add-in. The test's Wine prefix is
// its own, so the examples run with the very path the documentation prints.
const char appDir[] = "C:\\Program Files\\Contoso\\Pricing";
const char vendorDir[] = "C:\\Program Files\\Contoso";
const char addInPath[] = "C:\\Program Files\\Contoso\\Pricing\\Pricing.xll";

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

std::vector<std::string> Documents()
{
    std::vector<std::string> documents{"README.md"};
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((std::string(ADDIN_TOOL_SOURCE_DIR) + "/docs/*.md").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            documents.push_back(std::string("docs/") + found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return documents;
}

const DocScan& Scan()
{
    static const DocScan scan = [] {
        DocScan result;
        for (const std::string& document : Documents()) {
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
    Installed,  // the tool and the add-in are in the application folder
    Missing,    // the application folder does not exist
};

enum class Listed {
    Nothing,       // the application lists no add-in
    PricingOn,     // it lists Pricing.xll, installed
};

// What the machine must hold afterwards.
enum class After {
    Nothing,          // not checked beyond output and exit code
    PricingOn,        // Pricing.xll listed and installed
    PricingOff,       // Pricing.xll listed and not installed
    FilesInPlace,     // the tool and the add-in are in the application folder
    FolderGone,       // the application folder is gone
    PricingOnLogged,  // Pricing.xll installed, and one line in the user's run log says so
};

struct ExampleRun {
    const char* label;
    const char* example;  // the name in the documentation
    Folder folder;
    Listed listed;
    bool addFails;        // the application refuses AddIns.Add
    const char* output;   // standard output, exactly
    DWORD exitCode;
    After after;
};

void PrintTo(const ExampleRun& run, std::ostream* out)
{
    *out << run.label;
}

const DWORD exitFailed = 0xFFFFFFFE;

const ExampleRun runs[] = {
    {"ReadmeInstallAndTest", "readme-script", Folder::Installed, Listed::Nothing, false,
     "Pricing.xll is installed\r\n", 0, After::PricingOn},
    {"ReadmeInstallRefused", "readme-script", Folder::Installed, Listed::Nothing, true,
     "install failed\r\n", 1, After::Nothing},
    {"InstallCommand", "install-command", Folder::Installed, Listed::Nothing, false,
     "Success", 0, After::PricingOn},
    {"UninstallCommand", "uninstall-command", Folder::Installed, Listed::PricingOn, false,
     "Success", 0, After::PricingOff},
    {"FilesInstall", "files-install", Folder::Missing, Listed::Nothing, false,
     "", 0, After::FilesInPlace},
    {"FilesUninstall", "files-uninstall", Folder::Installed, Listed::Nothing, false,
     "", 0, After::FolderGone},
    {"PercentInBlockReadsTheOldCode", "percent-in-block", Folder::Installed, Listed::Nothing, false,
     "exit code 0\r\n", exitFailed, After::Nothing},
    {"DelayedExpansion", "delayed-expansion", Folder::Installed, Listed::Nothing, false,
     "Pricing.xll: installed\r\nRates.xll: install failed, exit code -2\r\n", 1, After::PricingOn},
    {"ErrorlevelPairSuccess", "errorlevel-pair", Folder::Installed, Listed::Nothing, false,
     "installed\r\n", 0, After::PricingOn},
    {"ErrorlevelPairFailure", "errorlevel-pair", Folder::Installed, Listed::Nothing, true,
     "install failed\r\n", 1, After::Nothing},
    {"LogonScript", "logon-script", Folder::Installed, Listed::Nothing, false,
     "", 0, After::PricingOnLogged},
    {"LogonScriptWithoutTheTool", "logon-script", Folder::Missing, Listed::Nothing, false,
     "", 0, After::Nothing},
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

void RemoveAppFolder()
{
    DeleteFileA((std::string(appDir) + "\\addin-tool.exe").c_str());
    DeleteFileA(addInPath);
    RemoveDirectoryA(appDir);
    RemoveDirectoryA(vendorDir);
}

bool FileExists(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The folder the examples' %LOCALAPPDATA% names: the child inherits this
// process's environment.
std::string LocalAppData()
{
    char value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::string(value, length) : std::string();
}

class DocExampleRun : public StandInTest, public ::testing::WithParamInterface<ExampleRun> {
protected:
    void TearDown() override
    {
        RemoveAppFolder();
        StandInTest::TearDown();
    }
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

    // The package a deployment system hands over: the script, the tool and
    // the add-in in one folder.
    const std::string package = ScratchDir("doc-package");
    CopyOrFail(ToolPath(), package + "\\addin-tool.exe");
    WriteAddIn(package + "\\Pricing.xll");
    const std::string script = package + "\\" + run.example + ".cmd";
    WriteFile(script, example->code);

    RemoveAppFolder();
    if (run.folder == Folder::Installed) {
        CreateDirectoryA(vendorDir, nullptr);
        CreateDirectoryA(appDir, nullptr);
        CopyOrFail(ToolPath(), std::string(appDir) + "\\addin-tool.exe");
        WriteAddIn(addInPath);
    }
    StandInState state;
    if (run.listed == Listed::PricingOn) {
        state.addIns.push_back({addInPath, true});
    }
    if (run.addFails) {
        state.failures.emplace_back("AddIns.Add", E_FAIL);
    }
    WriteState(state);
    const std::string userLog = LocalAppData() + "\\Contoso\\addin-tool.log";
    DeleteFileA(userLog.c_str());

    const ProcessResult result =
        RunFullCommandLine(SystemCmd(), "cmd.exe /d /q /c " + QuoteArgument(script), 120000, package);
    ASSERT_TRUE(result.finished) << example->file << ":" << example->line;
    EXPECT_EQ(result.output, run.output) << example->file << ":" << example->line;
    EXPECT_EQ(result.exitCode, run.exitCode) << example->file << ":" << example->line;
    FinalJournal();  // a started instance has ended

    const StandInState now = ReadState();
    switch (run.after) {
    case After::Nothing:
        break;
    case After::PricingOn:
    case After::PricingOff:
    case After::PricingOnLogged:
        ASSERT_EQ(now.addIns.size(), 1u);
        EXPECT_EQ(now.addIns[0].fullName, addInPath);
        EXPECT_EQ(now.addIns[0].installed, run.after != After::PricingOff);
        if (run.after == After::PricingOnLogged) {
            const std::vector<std::string> lines = ReadRunLogLines(userLog);
            ASSERT_EQ(lines.size(), 1u) << userLog;
            const std::optional<RunLogFields> fields = ParseRunLogLine(lines[0]);
            ASSERT_TRUE(fields.has_value()) << lines[0];
            EXPECT_EQ(fields->at("result"), "Success");
            EXPECT_EQ(fields->at("exitCode"), "0");
        }
        break;
    case After::FilesInPlace:
        EXPECT_TRUE(FileExists(std::string(appDir) + "\\addin-tool.exe"));
        EXPECT_TRUE(FileExists(addInPath));
        break;
    case After::FolderGone:
        EXPECT_EQ(GetFileAttributesA(appDir), INVALID_FILE_ATTRIBUTES);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, DocExampleRun, ::testing::ValuesIn(runs),
                         [](const ::testing::TestParamInfo<ExampleRun>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace addin::test
