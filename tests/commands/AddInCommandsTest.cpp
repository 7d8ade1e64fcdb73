#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "support/Environment.h"
#include "support/Process.h"
#include "support/RunLogFile.h"
#include "support/StandInTest.h"
#include "support/SystemText.h"

namespace addin::test {
namespace {

const DWORD exitSuccess = 0;
const DWORD exitFailed = 0xFFFFFFFE;

class AddInCommands : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        dir = ScratchDir("addins");
        addInPath = dir + "\\demo.xll";
        WriteAddIn(addInPath);
    }

    static StandInState ListedAddIn(const std::string& fullName, bool installed)
    {
        StandInState state;
        state.addIns.push_back({fullName, installed});
        return state;
    }

    // A started instance was asked to quit exactly once, released everything
    // and has ended.
    static void ExpectStartedInstanceQuit(const std::vector<std::string>& journal)
    {
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.front(), "start mode=com");
        EXPECT_EQ(CountLines(journal, "Application.Quit method"), 1);
        EXPECT_EQ(CountLines(journal, "Workbooks.Add get"), 1);
        EXPECT_EQ(journal.back(), "exit held=0 reason=quit");
    }

    std::string dir;
    std::string addInPath;
};

TEST_F(AddInCommands, InstallTestUninstallTest)
{
    // Each xllTest here asks a started instance, not the list the one before wrote.
    const ScopedEnvironmentVariable detect("ADDIN_TOOL_DETECT", "automation");
    ProcessResult run = RunTool({"xllInstall", addInPath});
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    EXPECT_EQ(run.errorOutput, "");
    std::vector<std::string> journal = FinalJournal();
    ExpectStartedInstanceQuit(journal);
    EXPECT_EQ(CountLines(journal, "AddIns.Add method \"" + addInPath + "\" true"), 1);
    ASSERT_EQ(ReadState().addIns.size(), 1u);
    EXPECT_TRUE(ReadState().addIns[0].installed);

    struct Step {
        std::vector<std::string> arguments;
        const char* output;
        DWORD exitCode;
    };
    const Step steps[] = {
        {{"xllTest", addInPath}, "Success: add in IS installed", exitSuccess},
        {{"xllTest", "DEMO.XLL"}, "Success: add in IS installed", exitSuccess},
        {{"xllUninstall", "demo.xll"}, "Success", exitSuccess},
        {{"xllTest", addInPath}, "Success: add in IS NOT installed", exitFailed},
    };
    for (const Step& step : steps) {
        ClearJournal();
        run = RunTool(step.arguments);
        EXPECT_EQ(run.output, step.output) << step.arguments[0] << " " << step.arguments[1];
        EXPECT_EQ(run.exitCode, step.exitCode) << step.arguments[0] << " " << step.arguments[1];
        EXPECT_EQ(run.errorOutput, "") << step.arguments[0] << " " << step.arguments[1];
        journal = FinalJournal();
        ExpectStartedInstanceQuit(journal);
        EXPECT_FALSE(HasLinePrefix(journal, "AddIns.Add ")) << "only xllInstall may add";
    }
    ASSERT_EQ(ReadState().addIns.size(), 1u);
    EXPECT_FALSE(ReadState().addIns[0].installed);
}

struct NotFoundCase {
    const char* label;
    const char* relative;  // under the scratch folder; "" for the folder itself
};

void PrintTo(const NotFoundCase& c, std::ostream* out)
{
    *out << c.label;
}

class InstallOfNoFile : public AddInCommands, public testing::WithParamInterface<NotFoundCase> {};

TEST_P(InstallOfNoFile, IsRefusedWithoutStartingTheApplication)
{
    std::string path = dir;
    if (*GetParam().relative != '\0') {
        path += "\\";
        path += GetParam().relative;
    }
    const ProcessResult run = RunTool({"xllInstall", path});
    EXPECT_EQ(run.output, "Error: file '" + path + "' not found");
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_EQ(run.errorOutput, "");
    EXPECT_TRUE(ReadJournal().empty()) << "the application must not be started";
}

INSTANTIATE_TEST_SUITE_P(Paths, InstallOfNoFile,
                         testing::Values(NotFoundCase{"MissingFile", "missing.xll"},
                                         NotFoundCase{"Directory", ""},
                                         NotFoundCase{"DirectoryWithSlash", "sub\\"}),
                         [](const testing::TestParamInfo<NotFoundCase>& info) { return std::string(info.param.label); });

// A bare name is the file in the current folder, not a listed add-in of that
// name in another folder: that one is replaced, not installed.
TEST_F(AddInCommands, BareFileNameIsTheFileHereNotAListedOneOfThatName)
{
    WriteState(ListedAddIn("C:\\Elsewhere\\demo.xll", true));
    const ProcessResult run = RunTool({"xllInstall", "demo.xll"}, 60000, dir);
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    EXPECT_EQ(run.errorOutput, "");
    const std::vector<std::string> journal = FinalJournal();
    ExpectStartedInstanceQuit(journal);
    EXPECT_EQ(CountLines(journal, "AddIns.Add method \"" + addInPath + "\" true"), 1);
    const StandInState after = ReadState();
    ASSERT_EQ(after.addIns.size(), 2u);
    EXPECT_EQ(after.addIns[0].fullName, "C:\\Elsewhere\\demo.xll");
    EXPECT_FALSE(after.addIns[0].installed);
    EXPECT_EQ(after.addIns[1].fullName, addInPath);
    EXPECT_TRUE(after.addIns[1].installed);
}

TEST_F(AddInCommands, RelativePathIsAddedAsTheFileTheToolFound)
{
    CreateDirectoryA((dir + "\\sub").c_str(), nullptr);
    WriteAddIn(dir + "\\sub\\relative.xll");
    const ProcessResult run = RunTool({"xllInstall", "sub\\relative.xll"}, 60000, dir);
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    EXPECT_EQ(run.errorOutput, "");
    const std::vector<std::string> journal = FinalJournal();
    ExpectStartedInstanceQuit(journal);
    EXPECT_EQ(CountLines(journal, "AddIns.Add method \"" + dir + "\\sub\\relative.xll\" true"), 1);
    ASSERT_EQ(ReadState().addIns.size(), 1u);
    EXPECT_EQ(ReadState().addIns[0].fullName, dir + "\\sub\\relative.xll");
}

struct UnicodePathCase {
    const char* label;
    const wchar_t* folder;  // made in the scratch folder
    const wchar_t* file;    // made in that folder
};

void PrintTo(const UnicodePathCase& c, std::ostream* out)
{
    *out << c.label;
}

// Paths in other scripts than ASCII, each with letters outside code page 1252
// (Western systems). The application must get the file's exact UTF-16 path,
// which the stand-in journals and keeps in UTF-8.
class UnicodePath : public AddInCommands, public testing::WithParamInterface<UnicodePathCase> {
protected:
    void SetUp() override
    {
        AddInCommands::SetUp();
        // The paths go to the tool through this program's own code page.
        ASSERT_EQ(GetACP(), static_cast<UINT>(CP_UTF8)) << "the test program lacks the tool's manifest";
        const std::wstring wideFolder = WideFromCodePage(dir) + L"\\" + GetParam().folder;
        const std::wstring wideFile = wideFolder + L"\\" + GetParam().file;
        CreateDirectoryW(wideFolder.c_str(), nullptr);
        folder = ToUtf8(wideFolder);
        fileName = ToUtf8(GetParam().file);
        path = ToUtf8(wideFile);
        WriteAddIn(path);
        ASSERT_NE(GetFileAttributesW(wideFile.c_str()), INVALID_FILE_ATTRIBUTES) << "not made at its UTF-16 path";
    }

    std::string folder;
    std::string fileName;
    std::string path;
};

TEST_P(UnicodePath, InstallTestUninstall)
{
    // Each xllTest here asks a started instance, not the list the one before wrote.
    const ScopedEnvironmentVariable detect("ADDIN_TOOL_DETECT", "automation");
    ProcessResult run = RunTool({"xllInstall", path});
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    std::vector<std::string> journal = FinalJournal();
    ExpectStartedInstanceQuit(journal);
    EXPECT_EQ(CountLines(journal, "AddIns.Add method \"" + path + "\" true"), 1);
    ASSERT_EQ(ReadState().addIns.size(), 1u);
    EXPECT_EQ(ReadState().addIns[0].fullName, path);
    EXPECT_TRUE(ReadState().addIns[0].installed);

    struct Step {
        std::vector<std::string> arguments;
        const char* output;
        DWORD exitCode;
        bool installedAfter;
    };
    const Step steps[] = {
        {{"xllTest", path}, "Success: add in IS installed", exitSuccess, true},
        {{"xllTest", fileName}, "Success: add in IS installed", exitSuccess, true},
        {{"xllUninstall", fileName}, "Success", exitSuccess, false},
        {{"xllTest", path}, "Success: add in IS NOT installed", exitFailed, false},
        {{"xllInstall", path}, "Success", exitSuccess, true},
        {{"xllUninstall", path}, "Success", exitSuccess, false},
    };
    for (const Step& step : steps) {
        ClearJournal();
        run = RunTool(step.arguments);
        EXPECT_EQ(run.output, step.output) << step.arguments[0] << " " << step.arguments[1];
        EXPECT_EQ(run.exitCode, step.exitCode) << step.arguments[0] << " " << step.arguments[1];
        journal = FinalJournal();
        ExpectStartedInstanceQuit(journal);
        EXPECT_FALSE(HasLinePrefix(journal, "AddIns.Add ")) << "listed already";
        const StandInState state = ReadState();
        ASSERT_EQ(state.addIns.size(), 1u);
        EXPECT_EQ(state.addIns[0].fullName, path);
        EXPECT_EQ(state.addIns[0].installed, step.installedAfter) << step.arguments[0] << " " << step.arguments[1];
    }
}

TEST_P(UnicodePath, RelativePathInAUnicodeFolderIsAddedWhole)
{
    const ProcessResult run = RunTool({"xllInstall", fileName}, 60000, folder);
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    const std::vector<std::string> journal = FinalJournal();
    ExpectStartedInstanceQuit(journal);
    EXPECT_EQ(CountLines(journal, "AddIns.Add method \"" + path + "\" true"), 1);
    ASSERT_EQ(ReadState().addIns.size(), 1u);
    EXPECT_EQ(ReadState().addIns[0].fullName, path);
}

TEST_P(UnicodePath, MissingFileIsEchoedInUtf8)
{
    const std::string missing = folder + "\\missing-" + fileName;
    const ProcessResult run = RunTool({"xllInstall", missing});
    EXPECT_EQ(run.output, "Error: file '" + missing + "' not found");
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_TRUE(ReadJournal().empty()) << "the application must not be started";
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, UnicodePath,
    testing::Values(UnicodePathCase{"Cyrillic", L"Надстройки", L"Отчёт.xll"},
                    UnicodePathCase{"Cjk", L"插件", L"報告書.xll"},
                    UnicodePathCase{"AccentedLatin", L"Données-Łódź", L"Příliš-Ørsted.xll"},
                    UnicodePathCase{"OutsideTheBasicPlane", L"𝄞-Noten", L"𠀋.xll"}),
    [](const testing::TestParamInfo<UnicodePathCase>& info) { return std::string(info.param.label); });

TEST_F(AddInCommands, UninstallOfAnUnlistedNameSucceedsWithoutChange)
{
    WriteState(ListedAddIn("C:\\AddIns\\other.xll", true));
    const ProcessResult run = RunTool({"xllUninstall", "absent.xll"});
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    EXPECT_EQ(run.errorOutput, "");
    const std::vector<std::string> journal = FinalJournal();
    ExpectStartedInstanceQuit(journal);
    EXPECT_FALSE(HasLinePrefix(journal, "AddIn.Installed put"));
    EXPECT_TRUE(ReadState().addIns.at(0).installed);
}

TEST_F(AddInCommands, ReadBackThatDiffersFromThePutFails)
{
    StandInState state = ListedAddIn(addInPath, false);
    state.ignoreInstalledPut = true;
    WriteState(state);
    ProcessResult run = RunTool({"xllInstall", addInPath});
    EXPECT_EQ(run.output, "Error: install failed");
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_EQ(run.errorOutput, "");
    ExpectStartedInstanceQuit(FinalJournal());

    state.addIns[0].installed = true;
    WriteState(state);
    ClearJournal();
    run = RunTool({"xllUninstall", addInPath});
    EXPECT_EQ(run.output, "Error: uninstall failed");
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_EQ(run.errorOutput, "");
    ExpectStartedInstanceQuit(FinalJournal());
}

// ---- Two versions of one add-in ----------------------------------------------

enum class Version { V1, V2 };
// V1Spelled: 1.0's path with slashes and its letters in upper case. The
// others: a version's path with a blank or a dot after it (which Windows
// drops), its 8.3 path (folders and file), with slashes, or its file name in
// the other case of every letter (CharUpper: outside ASCII too).
enum class Argument {
    Name,
    V1Path,
    V2Path,
    V1Spelled,
    V1TrailingBlank,
    V2TrailingBlank,
    V2TrailingDot,
    V1Short,
    V2Short,
    V2Slashes,
    V1OtherCase,
};

bool NamesV1(Argument argument)
{
    return argument == Argument::V1Path || argument == Argument::V1Spelled || argument == Argument::V1TrailingBlank ||
           argument == Argument::V1Short || argument == Argument::V1OtherCase;
}

struct TwoVersionsCase {
    const char* label;
    bool v2First;       // Excel's list order
    bool v1Installed;
    bool v2Listed;
    bool v2Installed;
    const char* command;
    Argument argument;
    bool ignorePuts;    // Installed puts change nothing
    bool addByName;     // Add gives the listed add-in of that file name
    const char* output;
    bool v1After;
    bool v2After;       // when listed after the run
    bool logsReplaced;  // the run log names the other version as replaced
    const wchar_t* fileName = L"Pricing.xll";  // of both versions
    const wchar_t* v2FileName = nullptr;       // 2.0's, where it differs (in case)
    bool v2Removed = false;                    // 2.0's file is gone; it stays listed
    bool v1ListedShort = false;                // 1.0 listed by its 8.3 path, as an add by it left it
};

void PrintTo(const TwoVersionsCase& c, std::ostream* out)
{
    *out << c.label;
}

class TwoVersions : public AddInCommands, public testing::WithParamInterface<TwoVersionsCase> {
protected:
    void SetUp() override
    {
        AddInCommands::SetUp();
        const TwoVersionsCase& c = GetParam();
        // A folder of its own for each case, with a long name (so it has an
        // 8.3 name where the file system makes them), and nothing left by
        // another case: a file of another case's spelling would keep its.
        const std::wstring base = WideFromCodePage(dir) + L"\\" + WideFromCodePage(c.label) + L" Add-ins";
        CreateDirectoryW(base.c_str(), nullptr);
        const std::wstring versions[] = {base + L"\\1.0", base + L"\\2.0"};
        const std::wstring files[] = {versions[0] + L"\\" + c.fileName,
                                      versions[1] + L"\\" + (c.v2FileName != nullptr ? c.v2FileName : c.fileName)};
        for (int i = 0; i < 2; ++i) {
            CreateDirectoryW(versions[i].c_str(), nullptr);
            // Whatever spelling an earlier run left, the file is made anew in this one.
            DeleteFileW(files[i].c_str());
            WriteAddIn(ToUtf8(files[i]));
        }
        v1 = ToUtf8(files[0]);
        v2 = ToUtf8(files[1]);
        v1Listed = v1;
        if (c.v1ListedShort) {
            v1Listed = ToUtf8(ShortPath(files[0]));
        }
        if (c.v2Removed) {
            DeleteFileW(files[1].c_str());
        }
    }

    static std::wstring ShortPath(const std::wstring& path)
    {
        wchar_t shortPath[MAX_PATH] = {};
        const DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
        return length > 0 && length < MAX_PATH ? std::wstring(shortPath, length) : path;
    }

    // The file name in the other case of every letter that has one.
    static std::string OtherCase(const std::string& path)
    {
        std::wstring wide = WideFromCodePage(path);
        const std::size_t name = wide.find_last_of(L'\\') + 1;
        CharUpperBuffW(&wide[name], static_cast<DWORD>(wide.size() - name));
        return ToUtf8(wide);
    }

    static std::string JsonText(const std::string& text)
    {
        std::string escaped = "\"";
        for (const char c : text) {
            escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        }
        return escaped + "\"";
    }

    static bool InstalledIn(const StandInState& state, const std::string& fullName, bool& listed)
    {
        for (const StandInAddIn& addIn : state.addIns) {
            if (addIn.fullName == fullName) {
                listed = true;
                return addIn.installed;
            }
        }
        listed = false;
        return false;
    }

    std::string v1;
    std::string v2;
    std::string v1Listed;  // 1.0 as the application lists it
};

const char isLine[] = "Success: add in IS installed";
const char isNotLine[] = "Success: add in IS NOT installed";

// Whatever the order of the application's list: a name means every add-in of
// that name, a path that one file, and an install replaces the other version.
TEST_P(TwoVersions, AgreeWhateverTheOrder)
{
    const TwoVersionsCase& c = GetParam();
    if (c.v1ListedShort && v1Listed == v1) {
        GTEST_SKIP() << "the file system gives no 8.3 names here";
    }
    StandInState state;
    if (c.v2Listed && c.v2First) {
        state.addIns.push_back({v2, c.v2Installed});
    }
    state.addIns.push_back({v1Listed, c.v1Installed});
    if (c.v2Listed && !c.v2First) {
        state.addIns.push_back({v2, c.v2Installed});
    }
    state.ignoreInstalledPut = c.ignorePuts;
    state.addByName = c.addByName;
    WriteState(state);
    std::string spelled = v1;
    for (char& ch : spelled) {
        ch = ch == '\\' ? '/' : static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    }
    std::string slashed = v2;
    for (char& ch : slashed) {
        ch = ch == '\\' ? '/' : ch;
    }
    std::string argument;
    switch (c.argument) {
    case Argument::Name: argument = OtherCase(ToUtf8(c.fileName)); break;
    case Argument::V1Path: argument = v1; break;
    case Argument::V2Path: argument = v2; break;
    case Argument::V1Spelled: argument = spelled; break;
    case Argument::V1TrailingBlank: argument = v1 + " "; break;
    case Argument::V2TrailingBlank: argument = v2 + " "; break;
    case Argument::V2TrailingDot: argument = v2 + "."; break;
    case Argument::V1Short: argument = ToUtf8(ShortPath(WideFromCodePage(v1))); break;
    case Argument::V2Short: argument = ToUtf8(ShortPath(WideFromCodePage(v2))); break;
    case Argument::V2Slashes: argument = slashed; break;
    case Argument::V1OtherCase: argument = OtherCase(v1); break;
    }
    if ((c.argument == Argument::V1Short && argument == v1) || (c.argument == Argument::V2Short && argument == v2)) {
        GTEST_SKIP() << "the file system gives no 8.3 names here";
    }
    const std::string logPath = dir + "\\run.log";
    DeleteFileA(logPath.c_str());
    ProcessResult run;
    {
        const ScopedEnvironmentVariable detect("ADDIN_TOOL_DETECT", "automation");
        const ScopedEnvironmentVariable log("ADDIN_TOOL_LOG", logPath.c_str());
        run = RunTool({c.command, argument});
    }
    const std::string what = std::string(c.command) + " " + argument;
    EXPECT_EQ(run.output, c.output) << what;
    const bool succeeds = std::string(c.output) == "Success" || std::string(c.output) == isLine;
    EXPECT_EQ(run.exitCode, succeeds ? exitSuccess : exitFailed) << what;
    EXPECT_EQ(run.errorOutput, "") << what;
    ExpectStartedInstanceQuit(FinalJournal());
    const StandInState after = ReadState();
    bool listed = false;
    EXPECT_EQ(InstalledIn(after, v1Listed, listed), c.v1After) << what << ": 1.0";
    EXPECT_TRUE(listed);
    EXPECT_EQ(InstalledIn(after, v2, listed), c.v2After) << what << ": 2.0";
    const std::vector<std::string> lines = ReadRunLogLines(logPath);
    ASSERT_EQ(lines.size(), 1u) << ReadWholeFile(logPath);
    const std::optional<RunLogFields> fields = ParseRunLogLine(lines[0]);
    ASSERT_TRUE(fields.has_value()) << lines[0];
    if (c.logsReplaced) {
        ASSERT_EQ(fields->count("replaced"), 1u) << lines[0];
        EXPECT_EQ(fields->at("replaced"), "[" + JsonText(NamesV1(c.argument) ? v2 : v1Listed) + "]");
        EXPECT_EQ(fields->count("rolledBack"), 0u) << lines[0];
    } else {
        EXPECT_EQ(fields->count("replaced"), 0u) << lines[0];
    }
    if (c.addByName) {
        ASSERT_EQ(fields->count("detail"), 1u) << lines[0];
        EXPECT_NE(fields->at("detail").find(v1), std::string::npos) << fields->at("detail");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoVersions,
    testing::Values(
        // label, v2First, v1Installed, v2Listed, v2Installed, command, argument, ignorePuts, addByName,
        // output, v1After, v2After, logsReplaced
        TwoVersionsCase{"TestByNameSecondInstalled", true, true, true, false, "xllTest", Argument::Name, false, false,
                        isLine, true, false, false},
        TwoVersionsCase{"TestByNameFirstInstalled", false, true, true, false, "xllTest", Argument::Name, false, false,
                        isLine, true, false, false},
        TwoVersionsCase{"TestByNameNoneInstalled", true, false, true, false, "xllTest", Argument::Name, false, false,
                        isNotLine, false, false, false},
        TwoVersionsCase{"TestByPathOfTheOneNotInstalled", true, true, true, false, "xllTest", Argument::V2Path, false,
                        false, isNotLine, true, false, false},
        TwoVersionsCase{"TestByPathOfTheInstalledOne", true, true, true, false, "xllTest", Argument::V1Path, false,
                        false, isLine, true, false, false},
        TwoVersionsCase{"UninstallByNameSecondInstalled", true, true, true, false, "xllUninstall", Argument::Name,
                        false, false, "Success", false, false, false},
        TwoVersionsCase{"UninstallByNameBothInstalled", false, true, true, true, "xllUninstall", Argument::Name, false,
                        false, "Success", false, false, false},
        TwoVersionsCase{"UninstallByPathLeavesTheOther", true, true, true, true, "xllUninstall", Argument::V2Path,
                        false, false, "Success", true, false, false},
        // A full path means that file under any spelling: never a Success for
        // a file it did not find.
        TwoVersionsCase{"TestByAnotherSpellingOfThePath", true, true, true, false, "xllTest", Argument::V1Spelled,
                        false, false, isLine, true, false, false},
        TwoVersionsCase{"UninstallByAnotherSpellingOfThePath", true, true, true, true, "xllUninstall",
                        Argument::V1Spelled, false, false, "Success", false, true, false},
        TwoVersionsCase{"UninstallThatChangesNothingFails", true, true, true, true, "xllUninstall", Argument::Name,
                        true, false, "Error: uninstall failed", true, true, false},
        TwoVersionsCase{"InstallOverInstalledAdds", false, true, false, false, "xllInstall", Argument::V2Path, false,
                        false, "Success", false, true, true},
        TwoVersionsCase{"InstallOverNotInstalledAdds", false, false, false, false, "xllInstall", Argument::V2Path,
                        false, false, "Success", false, true, false},
        TwoVersionsCase{"InstallListedFirstOverInstalled", true, true, true, false, "xllInstall", Argument::V2Path,
                        false, false, "Success", false, true, true},
        TwoVersionsCase{"InstallListedSecondOverInstalled", false, true, true, false, "xllInstall", Argument::V2Path,
                        false, false, "Success", false, true, true},
        TwoVersionsCase{"InstallOfTheOlderOneBack", false, false, true, true, "xllInstall", Argument::V1Path, false,
                        false, "Success", true, false, true},
        TwoVersionsCase{"AddGivesTheOtherFilesItem", false, true, false, false, "xllInstall", Argument::V2Path, false,
                        true, "Error: install failed", true, false, false},
        // One file, one answer under every spelling Windows takes for it.
        TwoVersionsCase{"InstallByATrailingBlank", false, true, false, false, "xllInstall", Argument::V2TrailingBlank,
                        false, false, "Success", false, true, true},
        TwoVersionsCase{"InstallByATrailingDot", true, true, true, false, "xllInstall", Argument::V2TrailingDot, false,
                        false, "Success", false, true, true},
        TwoVersionsCase{"TestByATrailingBlank", true, false, true, true, "xllTest", Argument::V2TrailingBlank, false,
                        false, isLine, false, true, false},
        TwoVersionsCase{"TestByATrailingDot", true, false, true, true, "xllTest", Argument::V2TrailingDot, false,
                        false, isLine, false, true, false},
        TwoVersionsCase{"UninstallByATrailingBlank", true, true, true, true, "xllUninstall", Argument::V2TrailingBlank,
                        false, false, "Success", true, false, false},
        TwoVersionsCase{"UninstallByATrailingDot", false, true, true, true, "xllUninstall", Argument::V2TrailingDot,
                        false, false, "Success", true, false, false},
        TwoVersionsCase{"UninstallOfTheOtherByATrailingBlank", true, true, true, true, "xllUninstall",
                        Argument::V1TrailingBlank, false, false, "Success", false, true, false},
        // 8.3 names of the folders and the file: the application is handed
        // the long path, and lists the add-in by it.
        TwoVersionsCase{"InstallByAShortPath", false, true, false, false, "xllInstall", Argument::V2Short, false, false,
                        "Success", false, true, true, L"Pricing Rates.xll"},
        TwoVersionsCase{"InstallByAShortPathOfAListedOne", true, true, true, false, "xllInstall", Argument::V2Short,
                        false, false, "Success", false, true, true, L"Pricing Rates.xll"},
        TwoVersionsCase{"TestByAShortPath", true, true, true, false, "xllTest", Argument::V1Short, false, false, isLine,
                        true, false, false, L"Pricing Rates.xll"},
        TwoVersionsCase{"TestByAShortPathOfTheOneNotInstalled", true, true, true, false, "xllTest", Argument::V2Short,
                        false, false, isNotLine, true, false, false, L"Pricing Rates.xll"},
        TwoVersionsCase{"UninstallByAShortPath", false, true, true, true, "xllUninstall", Argument::V1Short, false,
                        false, "Success", false, true, false, L"Pricing Rates.xll"},
        // An add by its 8.3 path left 1.0 listed under its short name.
        TwoVersionsCase{"InstallOverOneListedByItsShortPath", false, true, false, false, "xllInstall",
                        Argument::V2Path, false, false, "Success", false, true, true, L"Pricing Rates.xll", nullptr,
                        false, true},
        TwoVersionsCase{"TestByNameOfOneListedByItsShortPath", false, true, false, false, "xllTest", Argument::Name,
                        false, false, isLine, true, false, false, L"Pricing Rates.xll", nullptr, false, true},
        TwoVersionsCase{"UninstallByPathOfOneListedByItsShortPath", false, true, false, false, "xllUninstall",
                        Argument::V1Path, false, false, "Success", false, false, false, L"Pricing Rates.xll", nullptr,
                        false, true},
        // The stale entry of a removed file, by its path with slashes.
        TwoVersionsCase{"UninstallOfARemovedFileBySlashes", true, true, true, true, "xllUninstall", Argument::V2Slashes,
                        false, false, "Success", true, false, false, L"Pricing.xll", nullptr, true},
        TwoVersionsCase{"TestOfARemovedFileBySlashes", false, false, true, true, "xllTest", Argument::V2Slashes, false,
                        false, isLine, false, true, false, L"Pricing.xll", nullptr, true},
        // Letters outside ASCII in another case: the same name, as it is the
        // same file name to Windows.
        TwoVersionsCase{"InstallOverAnotherCaseOutsideAscii", false, true, false, false, "xllInstall",
                        Argument::V2Path, false, false, "Success", false, true, true, L"Caf\u00E9.xll",
                        L"CAF\u00C9.xll"},
        TwoVersionsCase{"TestByAnotherCaseOutsideAscii", true, true, true, false, "xllTest", Argument::V1OtherCase,
                        false, false, isLine, true, false, false, L"Caf\u00E9.xll", L"CAF\u00C9.xll"},
        TwoVersionsCase{"TestByNameInAnotherCaseOutsideAscii", true, true, true, false, "xllTest", Argument::Name,
                        false, false, isLine, true, false, false, L"Caf\u00E9.xll", L"CAF\u00C9.xll"},
        TwoVersionsCase{"UninstallByAnotherCaseOutsideAscii", true, true, true, true, "xllUninstall",
                        Argument::V1OtherCase, false, false, "Success", false, true, false, L"Caf\u00E9.xll",
                        L"CAF\u00C9.xll"}),
    [](const testing::TestParamInfo<TwoVersionsCase>& info) { return std::string(info.param.label); });

// Waits until the instance's main window answers messages again: a prompt
// that held it is over.
bool AnswersAgain(HANDLE process, DWORD ms)
{
    const DWORD pid = GetProcessId(process);
    for (DWORD waited = 0; waited < ms; waited += 500) {
        const HWND window = FindWindowA("XLMAIN", nullptr);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        DWORD_PTR answer = 0;
        if (window != nullptr && owner == pid &&
            SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 500, &answer) != 0) {
            return true;
        }
        Sleep(500);
    }
    return false;
}

// The time limit ends an upgrade in the user's instance between its two
// puts: the new version's load holds the instance with its prompt, so
// nothing can be called to put the old one back. The log says which add-in
// was set not installed, and that it was not put back.
TEST_F(AddInCommands, AnUpgradeCutOffInTheUsersInstanceLogsWhatItLeft)
{
    const std::string folder = dir + "\\cut off";
    CreateDirectoryA(folder.c_str(), nullptr);
    CreateDirectoryA((folder + "\\1.0").c_str(), nullptr);
    CreateDirectoryA((folder + "\\2.1").c_str(), nullptr);
    const std::string v1 = folder + "\\1.0\\Dependent.xll";
    const std::string v21 = folder + "\\2.1\\Dependent.xll";
    WriteAddIn(v1);
    // Without the DLL it imports, its load puts up the application's prompt.
    DeleteFileA((folder + "\\2.1\\addin-test-dependency.dll").c_str());
    ASSERT_TRUE(CopyFileA((BinDir() + "\\Dependent.xll").c_str(), v21.c_str(), FALSE));
    StandInState state;
    state.addIns.push_back({v1, true});
    state.promptSeconds = 15;
    WriteState(state);
    const std::string log = folder + "\\run.log";
    DeleteFileA(log.c_str());
    // Closed as a user would at the end, whatever fails before.
    struct UserInstance {
        HANDLE process = StartUserInstance();
        ~UserInstance()
        {
            if (process != nullptr) {
                StopUserInstance(process);
            }
        }
    } user;
    ASSERT_NE(user.process, nullptr);
    ProcessResult run;
    {
        const ScopedEnvironmentVariable limit("ADDIN_TOOL_CALL_TIMEOUT", "8");
        const ScopedEnvironmentVariable off("ADDIN_TOOL_DEPENDENCY_CHECK", "0");
        const ScopedEnvironmentVariable logged("ADDIN_TOOL_LOG", log.c_str());
        run = RunTool({"xllInstall", v21});
    }
    EXPECT_EQ(run.output, "Error: " + ErrorText(RPC_E_TIMEOUT) + "\r\n");
    EXPECT_EQ(run.exitCode, exitFailed);
    const std::vector<std::string> lines = ReadRunLogLines(log);
    ASSERT_EQ(lines.size(), 1u) << ReadWholeFile(log);
    const std::optional<RunLogFields> fields = ParseRunLogLine(lines[0]);
    ASSERT_TRUE(fields.has_value()) << lines[0];
    std::string v1Json = "\"";
    for (const char c : v1) {
        v1Json += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    ASSERT_EQ(fields->count("replaced"), 1u) << lines[0];
    EXPECT_EQ(fields->at("replaced"), "[" + v1Json + "\"]") << lines[0];
    ASSERT_EQ(fields->count("rolledBack"), 1u) << lines[0];
    EXPECT_EQ(fields->at("rolledBack"), "false") << lines[0];

    EXPECT_TRUE(AnswersAgain(user.process, 60000)) << "the prompt did not end";
    EXPECT_TRUE(StopUserInstance(user.process)) << "the user's instance would not close";
    user.process = nullptr;
    const std::vector<std::string> journal = FinalJournal();
    const std::vector<std::string> puts = {"AddIn.Installed put false", "AddIn.Installed put true", "prompt " + v21};
    std::vector<std::string> seen;
    for (const std::string& line : journal) {
        if (line.rfind("AddIn.Installed put", 0) == 0 || line.rfind("prompt ", 0) == 0) {
            seen.push_back(line);
        }
    }
    EXPECT_EQ(seen, puts) << "1.0 set not installed, then 2.1's load held the instance, and nothing after";
    // As the log says: neither version is left installed.
    for (const StandInAddIn& addIn : ReadState().addIns) {
        EXPECT_FALSE(addIn.installed) << addIn.fullName;
    }
}

struct FailureCase {
    const char* label;
    const char* command;
    const char* member;
    HRESULT hr;
    bool listed;  // whether the add-in is listed before the run
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.label;
}

class FailingMember : public AddInCommands, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailingMember, PrintsTheSystemTextAndStillQuits)
{
    StandInState state = GetParam().listed ? ListedAddIn(addInPath, true) : StandInState();
    state.failures.push_back({GetParam().member, GetParam().hr});
    WriteState(state);
    const ProcessResult run = RunTool({GetParam().command, addInPath});
    EXPECT_EQ(run.output, "Error: " + ErrorText(GetParam().hr) + "\r\n");
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_EQ(run.errorOutput, "");
    ExpectStartedInstanceQuit(FinalJournal());
}

INSTANTIATE_TEST_SUITE_P(
    Members, FailingMember,
    testing::Values(FailureCase{"CountFails", "xllTest", "AddIns.Count", E_FAIL, true},
                    FailureCase{"NameRaisesAnException", "xllUninstall", "AddIn.Name", DISP_E_EXCEPTION, true},
                    FailureCase{"AddFails", "xllInstall", "AddIns.Add", DISP_E_EXCEPTION, false},
                    FailureCase{"InstalledFails", "xllInstall", "AddIn.Installed", E_FAIL, true},
                    FailureCase{"WorkbookAddFails", "xllTest", "Workbooks.Add", E_FAIL, true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

// Neither on standard output nor on standard error.
TEST_F(AddInCommands, FailingQuitIsNotReported)
{
    StandInState state = ListedAddIn(addInPath, true);
    state.failures.push_back({"Application.Quit", E_FAIL});
    WriteState(state);
    const ProcessResult run = RunTool({"xllTest", addInPath});
    EXPECT_EQ(run.output, "Success: add in IS installed");
    EXPECT_EQ(run.exitCode, exitSuccess);
    EXPECT_EQ(run.errorOutput, "");
    EXPECT_EQ(CountLines(ReadJournal(), "Application.Quit method"), 1);
}

TEST_F(AddInCommands, ApplicationDyingInACallEndsWithAnErrorLine)
{
    StandInState state = ListedAddIn(addInPath, false);
    state.deaths.push_back("AddIn.Installed");
    WriteState(state);
    const ProcessResult run = RunTool({"xllInstall", addInPath}, 60000);
    ASSERT_TRUE(run.finished) << "the tool hung on a dead server";
    EXPECT_EQ(run.output.rfind("Error: ", 0), 0u) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - 2), "\r\n");
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_EQ(run.errorOutput, "");
    const std::vector<std::string> journal = ReadJournal();
    EXPECT_TRUE(WaitProcessExit(JournalPid(journal), 10000));
    EXPECT_EQ(CountLines(journal, "die AddIn.Installed"), 1);
}

// A running instance of the application's class, found by its class id
// alone, is not the tool's to use once the name is gone: neither the
// connection nor the cleanup after the error line may reach it.
TEST_F(AddInCommands, ApplicationNotInstalled)
{
    ASSERT_TRUE(UnregisterStandIn());
    CLSID unused;
    const HRESULT hr = CLSIDFromProgID(L"Excel.Application", &unused);
    ASSERT_TRUE(FAILED(hr));
    HANDLE running = StartUserInstance();
    ASSERT_NE(running, nullptr);
    const std::string text = ErrorText(hr);
    for (const char* command : {"xllInstall", "xllUninstall", "xllTest"}) {
        const ProcessResult run = RunTool({command, addInPath});
        EXPECT_EQ(run.output, "Error: " + text + "\r\n") << command;
        EXPECT_EQ(run.exitCode, exitFailed) << command;
        EXPECT_EQ(run.errorOutput, "") << command;
    }
    EXPECT_EQ(WaitForSingleObject(running, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the running instance ended";
    EXPECT_TRUE(StopUserInstance(running));
    EXPECT_EQ(FinalJournal(), (std::vector<std::string>{"start mode=user", "exit held=0 reason=close"}));
}

TEST_F(AddInCommands, RunningInstanceIsUsedAndLeftRunning)
{
    HANDLE running = StartUserInstance();
    ASSERT_NE(running, nullptr);
    struct Step {
        const char* command;
        const char* output;
    };
    const Step steps[] = {{"xllInstall", "Success"},
                          {"xllTest", "Success: add in IS installed"},
                          {"xllUninstall", "Success"}};
    for (const Step& step : steps) {
        const ProcessResult run = RunTool({step.command, addInPath});
        EXPECT_EQ(run.output, step.output) << step.command;
        EXPECT_EQ(run.exitCode, exitSuccess) << step.command;
        EXPECT_EQ(run.errorOutput, "") << step.command;
    }
    EXPECT_EQ(WaitForSingleObject(running, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the user's instance ended";
    EXPECT_TRUE(StopUserInstance(running));
    const std::vector<std::string> journal = FinalJournal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front(), "start mode=user");
    EXPECT_EQ(CountLines(journal, "start mode=user"), 1) << "nothing else was started";
    EXPECT_FALSE(HasLinePrefix(journal, "Workbooks.")) << "no workbook in a user's instance";
    EXPECT_FALSE(HasLinePrefix(journal, "Application.Quit"));
    EXPECT_EQ(journal.back(), "exit held=0 reason=close");
}

TEST_F(AddInCommands, OversizedAndNonAsciiArgumentsEndCleanly)
{
    const std::string huge(5000, 'x');
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
        DWORD exitCode;
    };
    const Case cases[] = {
        {{"xllInstall", huge}, "Error: file '" + huge + "' not found", exitFailed},
        {{"xllTest", huge}, "Success: add in IS NOT installed", exitFailed},
        {{"xllUninstall", huge}, "Success", exitSuccess},
        {{"xllInstall", dir + "\\café-nö-file.xll"}, "Error: file '" + dir + "\\café-nö-file.xll' not found",
         exitFailed},
    };
    for (const Case& c : cases) {
        ClearJournal();
        const ProcessResult run = RunTool(c.arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.output, c.output) << c.arguments[0];
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments[0];
        EXPECT_EQ(run.errorOutput, "") << c.arguments[0];
        const std::vector<std::string> journal = FinalJournal();
        if (!journal.empty()) {
            ExpectStartedInstanceQuit(journal);
        }
    }

    // A file whose name is outside ASCII installs and is then found by it.
    const std::string accented = dir + "\\café.xll";
    WriteAddIn(accented);
    ClearJournal();
    ProcessResult run = RunTool({"xllInstall", accented});
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    EXPECT_EQ(run.errorOutput, "");
    ExpectStartedInstanceQuit(FinalJournal());
    ClearJournal();
    run = RunTool({"xllTest", "CAFé.XLL"});
    EXPECT_EQ(run.output, "Success: add in IS installed");
    ClearJournal();
    // Letters outside ASCII too: the file system takes CAFÉ.XLL for café.xll.
    run = RunTool({"xllTest", "CAFÉ.XLL"});
    EXPECT_EQ(run.output, "Success: add in IS installed") << "every letter matches in other case";
}

}  // namespace
}  // namespace addin::test
