// xllTest while no instance of the application runs: the answer comes from
// the user's add-in list in the registry, which the stand-in writes as it
// closes, and nothing is started. The stand-in's journal tells which way the
// answer came: empty for the list, the member calls for the application.

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "automation/ExcelApp.h"
#include "windows/Text.h"
#include "support/Environment.h"
#include "support/Process.h"
#include "support/RunLogFile.h"
#include "support/StandInTest.h"
#include "windows/Handles.h"

namespace addin::test {
namespace {

const DWORD exitSuccess = 0;
const DWORD exitFailed = 0xFFFFFFFE;
const char installedLine[] = "Success: add in IS installed";
const char notInstalledLine[] = "Success: add in IS NOT installed";

std::string AsciiUpper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// %APPDATA%\Microsoft\AddIns, where the application looks for an add-in
// listed by its file name alone.
std::string UserAddInsFolder()
{
    char folder[MAX_PATH * 4] = {};
    const DWORD length = GetEnvironmentVariableA("APPDATA", folder, sizeof folder);
    return std::string(folder, length < sizeof folder ? length : 0) + "\\Microsoft\\AddIns";
}

class UserAddInList : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        dir = ScratchDir("user-list");
        addInPath = dir + "\\demo.xll";
        WriteAddIn(addInPath);
    }

    // The list says installed, the application's own list says listed and
    // not installed: the answer tells which was asked.
    void ListAndApplicationDisagree() const
    {
        ASSERT_TRUE(WriteAddInListText(L"OPEN", L"/R \"" + WideFromCodePage(addInPath) + L"\""));
        StandInState state;
        state.addIns.push_back({addInPath, false});
        WriteState(state);
    }

    static void ExpectNothingStarted(const std::string& what)
    {
        EXPECT_EQ(ReadJournal(), std::vector<std::string>()) << what << ": the application was reached";
    }

    std::string dir;
    std::string addInPath;
};

TEST_F(UserAddInList, AfterInstallAndUninstallThroughAStartedInstanceAnswersWithNothingStarted)
{
    struct Step {
        std::vector<std::string> arguments;
        const char* output;
        DWORD exitCode;
        bool starts;  // the application is started (and quit)
    };
    const Step steps[] = {
        {{"xllInstall", addInPath}, "Success", exitSuccess, true},
        {{"xllTest", "demo.xll"}, installedLine, exitSuccess, false},
        {{"xllTest", "DEMO.XLL"}, installedLine, exitSuccess, false},
        {{"xllTest", addInPath}, installedLine, exitSuccess, false},
        {{"xllTest", AsciiUpper(addInPath)}, installedLine, exitSuccess, false},
        {{"xllTest", "other.xll"}, notInstalledLine, exitFailed, false},
        {{"xllUninstall", addInPath}, "Success", exitSuccess, true},
        {{"xllTest", "demo.xll"}, notInstalledLine, exitFailed, false},
        {{"xllTest", addInPath}, notInstalledLine, exitFailed, false},
    };
    for (const Step& step : steps) {
        const std::string what = step.arguments[0] + " " + step.arguments[1];
        ClearJournal();
        const ProcessResult run = RunTool(step.arguments);
        EXPECT_EQ(run.output, step.output) << what;
        EXPECT_EQ(run.exitCode, step.exitCode) << what;
        EXPECT_EQ(run.errorOutput, "") << what;
        const std::vector<std::string> journal = FinalJournal();
        if (step.starts) {
            ASSERT_FALSE(journal.empty()) << what;
            EXPECT_EQ(journal.front(), "start mode=com") << what;
            EXPECT_EQ(journal.back(), "exit held=0 reason=quit") << what;
        } else {
            EXPECT_EQ(journal, std::vector<std::string>()) << what << ": the application was reached";
        }
    }
}

// One value of the list as a test writes it.
struct ListValue {
    const wchar_t* name;
    DWORD type;         // REG_SZ, or another type holding the text's bytes
    const wchar_t* data;
};

struct ListCase {
    const char* label;
    std::vector<ListValue> values;
    std::string argument;  // "<addins>" stands for the user's add-ins folder
    bool installed;
};

// Writes the user's list afresh with these values; a REG_DWORD holds 1.
void WriteList(const std::vector<ListValue>& values)
{
    ASSERT_TRUE(CreateAddInList());
    for (const ListValue& value : values) {
        const std::wstring data = value.data;
        if (value.type == REG_DWORD) {
            const DWORD number = 1;
            ASSERT_TRUE(WriteAddInListValue(value.name, REG_DWORD, &number, sizeof number));
        } else {
            ASSERT_TRUE(WriteAddInListValue(value.name, value.type, data.c_str(),
                                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))));
        }
    }
}

void PrintTo(const ListCase& c, std::ostream* out)
{
    *out << c.label;
}

class ListValueForms : public UserAddInList, public testing::WithParamInterface<ListCase> {};

TEST_P(ListValueForms, AnswerWithNothingStarted)
{
    ASSERT_NO_FATAL_FAILURE(WriteList(GetParam().values));
    std::string argument = GetParam().argument;
    const std::string folderMark = "<addins>";
    if (argument.rfind(folderMark, 0) == 0) {
        argument = UserAddInsFolder() + argument.substr(folderMark.size());
    }
    const ProcessResult run = RunTool({"xllTest", argument});
    EXPECT_EQ(run.output, GetParam().installed ? installedLine : notInstalledLine);
    EXPECT_EQ(run.exitCode, GetParam().installed ? exitSuccess : exitFailed);
    EXPECT_EQ(run.errorOutput, "");
    ExpectNothingStarted(argument);
}

const wchar_t pricing[] = L"/R \"C:\\Add-ins\\Pricing.xll\"";

INSTANTIATE_TEST_SUITE_P(
    Data, ListValueForms,
    testing::Values(
        ListCase{"SwitchAndQuotedPathByName", {{L"OPEN", REG_SZ, pricing}}, "pricing.XLL", true},
        ListCase{"SwitchAndQuotedPathByFullPathInOtherCase", {{L"OPEN", REG_SZ, pricing}},
                 "c:\\ADD-INS\\pricing.xll", true},
        ListCase{"QuotedPath", {{L"OPEN", REG_SZ, L"\"C:\\Add-ins\\Pricing.xll\""}}, "C:\\Add-ins\\Pricing.xll",
                 true},
        ListCase{"BarePath", {{L"OPEN", REG_SZ, L"C:\\Add-ins\\Pricing.xll"}}, "Pricing.xll", true},
        ListCase{"BarePathWithBlanks", {{L"OPEN", REG_SZ, L"C:\\My Add-ins\\Pricing.xll"}},
                 "C:\\My Add-ins\\Pricing.xll", true},
        ListCase{"TwoSwitches", {{L"OPEN", REG_SZ, L"/R /F \"C:\\Add-ins\\Pricing.xll\""}},
                 "C:\\Add-ins\\Pricing.xll", true},
        ListCase{"AutomationAddInIsNeverAMatch", {{L"OPEN", REG_SZ, L"/A \"Some.ProgId\""}}, "Some.ProgId", false},
        ListCase{"AutomationAddInNamedLikeAFile", {{L"OPEN", REG_SZ, L"/A \"Pricing.xll\""}}, "Pricing.xll", false},
        ListCase{"OpenXIsNoAddInValue", {{L"OPENX", REG_SZ, pricing}}, "Pricing.xll", false},
        ListCase{"XOpenIsNoAddInValue", {{L"XOPEN", REG_SZ, pricing}}, "Pricing.xll", false},
        ListCase{"SecondOfSeveral",
                 {{L"OPEN", REG_SZ, L"/R \"C:\\A\\One.xll\""}, {L"OPEN1", REG_SZ, L"/R \"C:\\A\\Two.xll\""}},
                 "two.xll", true},
        // One file under any spelling, as the application's list is searched.
        ListCase{"OtherSeparators", {{L"OPEN", REG_SZ, pricing}}, "C:/Add-ins/Pricing.xll", true},
        ListCase{"TrailingBlank", {{L"OPEN", REG_SZ, pricing}}, "C:\\Add-ins\\Pricing.xll ", true},
        ListCase{"TrailingDot", {{L"OPEN", REG_SZ, pricing}}, "C:\\Add-ins\\Pricing.xll.", true},
        ListCase{"OtherSeparatorsAndATrailingDotOfAnotherFolder", {{L"OPEN", REG_SZ, pricing}},
                 "C:/Add-ins/3.0/Pricing.xll.", false},
        // Compared as the file system compares names, not by ASCII case alone.
        ListCase{"NonAsciiLetterInOtherCase", {{L"OPEN", REG_SZ, L"/R \"C:\\A\\Caf\u00E9.xll\""}},
                 "CAF\xC3\x89.XLL", true},
        ListCase{"NonAsciiLetterInOtherCaseInAPath", {{L"OPEN", REG_SZ, L"/R \"C:\\A\\Caf\u00E9.xll\""}},
                 "c:\\a\\CAF\xC3\x89.XLL", true},
        ListCase{"NonAsciiLetterInTheSameCase", {{L"OPEN", REG_SZ, L"/R \"C:\\A\\Caf\u00E9.xll\""}},
                 "CAF\xC3\xA9.XLL", true},
        ListCase{"NoValues", {}, "Pricing.xll", false},
        ListCase{"OtherValuesOnly", {{L"Options", REG_SZ, L"/R \"C:\\Add-ins\\Pricing.xll\""}}, "Pricing.xll",
                 false},
        ListCase{"Open9",
                 {{L"OPEN", REG_SZ, L"A.xll"}, {L"OPEN1", REG_SZ, L"B.xll"}, {L"OPEN2", REG_SZ, L"C.xll"},
                  {L"OPEN3", REG_SZ, L"D.xll"}, {L"OPEN4", REG_SZ, L"E.xll"}, {L"OPEN5", REG_SZ, L"F.xll"},
                  {L"OPEN6", REG_SZ, L"G.xll"}, {L"OPEN7", REG_SZ, L"H.xll"}, {L"OPEN8", REG_SZ, L"I.xll"},
                  {L"OPEN9", REG_SZ, pricing}},
                 "Pricing.xll", true},
        ListCase{"Open10",
                 {{L"OPEN", REG_SZ, L"A.xll"}, {L"OPEN1", REG_SZ, L"B.xll"}, {L"OPEN2", REG_SZ, L"C.xll"},
                  {L"OPEN3", REG_SZ, L"D.xll"}, {L"OPEN4", REG_SZ, L"E.xll"}, {L"OPEN5", REG_SZ, L"F.xll"},
                  {L"OPEN6", REG_SZ, L"G.xll"}, {L"OPEN7", REG_SZ, L"H.xll"}, {L"OPEN8", REG_SZ, L"I.xll"},
                  {L"OPEN9", REG_SZ, L"J.xll"}, {L"open10", REG_SZ, pricing}},
                 "Pricing.xll", true},
        ListCase{"NumbersInAnyOrder", {{L"OPEN1", REG_SZ, pricing}, {L"OPEN", REG_SZ, L"A.xll"}}, "Pricing.xll",
                 true},
        ListCase{"AutomationAddInFillsItsNumber", {{L"OPEN", REG_SZ, L"/A \"Some.ProgId\""}, {L"OPEN1", REG_SZ, pricing}},
                 "Pricing.xll", true},
        ListCase{"TwoOfOneFileNameByName",
                 {{L"OPEN", REG_SZ, L"/R \"C:\\Pricing\\2.0\\Pricing.xll\""}, {L"OPEN1", REG_SZ, pricing}},
                 "pricing.xll", true},
        ListCase{"TwoOfOneFileNameByEachPath",
                 {{L"OPEN", REG_SZ, L"/R \"C:\\Pricing\\2.0\\Pricing.xll\""}, {L"OPEN1", REG_SZ, pricing}},
                 "C:\\Pricing\\2.0\\Pricing.xll", true},
        ListCase{"TwoOfOneFileNameByAnotherPath",
                 {{L"OPEN", REG_SZ, L"/R \"C:\\Pricing\\2.0\\Pricing.xll\""}, {L"OPEN1", REG_SZ, pricing}},
                 "C:\\Pricing\\3.0\\Pricing.xll", false},
        ListCase{"OpenFollowedByALetterIsAnotherSetting", {{L"OPENX", REG_SZ, L"%X%\\Pricing.xll"}}, "Pricing.xll",
                 false},
        ListCase{"FileNameAloneByName", {{L"OPEN", REG_SZ, L"Pricing.xll"}}, "PRICING.xll", true}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.label); });

// A list not in the shape the application writes is not trusted: the
// application is asked. Its own list says the opposite of what the registry
// list would say if it were read anyway (installed: that reading), so an
// answer from the wrong place shows.
class ListShapes : public UserAddInList, public testing::WithParamInterface<ListCase> {};

TEST_P(ListShapes, OutsideTheApplicationsShapeAskTheApplication)
{
    ASSERT_NO_FATAL_FAILURE(WriteList(GetParam().values));
    StandInState state;
    state.addIns.push_back({"C:\\Add-ins\\Pricing.xll", !GetParam().installed});
    WriteState(state);
    std::string argument = GetParam().argument;
    const std::string folderMark = "<addins>";
    if (argument.rfind(folderMark, 0) == 0) {
        argument = UserAddInsFolder() + argument.substr(folderMark.size());
    }
    const bool answer = !GetParam().installed;
    const ProcessResult run = RunTool({"xllTest", argument});
    EXPECT_EQ(run.output, answer ? installedLine : notInstalledLine);
    EXPECT_EQ(run.exitCode, answer ? exitSuccess : exitFailed);
    EXPECT_EQ(run.errorOutput, "");
    const std::vector<std::string> journal = FinalJournal();
    ASSERT_FALSE(journal.empty()) << argument << ": answered from the list";
    EXPECT_EQ(journal.front(), "start mode=com");
    EXPECT_EQ(CountLines(journal, "AddIns.Count get"), 1);
}

const wchar_t eight[] = L"/R \"C:\\A\\Pricing.xll\"";

INSTANTIATE_TEST_SUITE_P(
    Data, ListShapes,
    testing::Values(
        ListCase{"Gap", {{L"OPEN", REG_SZ, eight}, {L"OPEN1", REG_SZ, eight}, {L"OPEN3", REG_SZ, pricing}},
                 "C:\\Add-ins\\Pricing.xll", true},
        ListCase{"Open1WithoutOpen", {{L"OPEN1", REG_SZ, pricing}}, "Pricing.xll", true},
        ListCase{"Open12Alone", {{L"OPEN12", REG_SZ, pricing}}, "Pricing.xll", true},
        ListCase{"Open3InOtherCaseAlone", {{L"open3", REG_SZ, pricing}}, "Pricing.xll", true},
        ListCase{"LeadingZero", {{L"OPEN", REG_SZ, eight}, {L"OPEN01", REG_SZ, pricing}}, "Pricing.xll", true},
        ListCase{"LeadingZeros", {{L"OPEN", REG_SZ, eight}, {L"OPEN007", REG_SZ, pricing}}, "Pricing.xll", true},
        ListCase{"OpenUnderscore", {{L"OPEN", REG_SZ, eight}, {L"OPEN_x", REG_SZ, pricing}}, "Pricing.xll", false},
        ListCase{"DigitThenLetter", {{L"OPEN", REG_SZ, eight}, {L"OPEN1X", REG_SZ, pricing}}, "Pricing.xll", false},
        ListCase{"ExpandString", {{L"OPEN", REG_EXPAND_SZ, pricing}}, "Pricing.xll", false},
        ListCase{"Number", {{L"OPEN", REG_DWORD, L""}, {L"OPEN1", REG_SZ, pricing}}, "Pricing.xll", true},
        ListCase{"Binary", {{L"OPEN", REG_BINARY, pricing}}, "Pricing.xll", false},
        ListCase{"SwitchesWithoutABlank", {{L"OPEN", REG_SZ, L"/R/F \"C:\\Add-ins\\Pricing.xll\""}}, "Pricing.xll",
                 false},
        ListCase{"EmptyValue", {{L"OPEN", REG_SZ, L""}, {L"OPEN1", REG_SZ, pricing}}, "Pricing.xll", true},
        ListCase{"UnclosedQuote", {{L"OPEN", REG_SZ, L"/R \"C:\\Add-ins\\Pricing.xll"}}, "Pricing.xll", false},
        ListCase{"TextAfterTheQuotes", {{L"OPEN", REG_SZ, L"\"C:\\Add-ins\\Pricing.xll\" /x"}}, "Pricing.xll", true},
        ListCase{"EnvironmentVariable", {{L"OPEN", REG_SZ, L"/R \"%ADDINS%\\Pricing.xll\""}}, "Pricing.xll", true},
        ListCase{"LongPathPrefix", {{L"OPEN", REG_SZ, L"/R \"\\\\?\\C:\\Add-ins\\Pricing.xll\""}}, "Pricing.xll",
                 true},
        ListCase{"ForwardSlashes", {{L"OPEN", REG_SZ, L"/R \"C:/Add-ins/Pricing.xll\""}}, "Pricing.xll", true},
        ListCase{"DotDot", {{L"OPEN", REG_SZ, L"/R \"C:\\X\\..\\Add-ins\\Pricing.xll\""}}, "Pricing.xll", true},
        ListCase{"ShortName", {{L"OPEN", REG_SZ, L"/R \"C:\\ADD-IN~1\\Pricing.xll\""}}, "Pricing.xll", true},
        ListCase{"BlankInsideTheQuotes", {{L"OPEN", REG_SZ, L"/R \"C:\\Add-ins\\Pricing.xll \""}},
                 "C:\\Add-ins\\Pricing.xll", false},
        ListCase{"RelativeWithAFolder", {{L"OPEN", REG_SZ, L"/R \"Add-ins\\Pricing.xll\""}}, "Pricing.xll", true},
        ListCase{"FullPathAgainstABareName", {{L"OPEN", REG_SZ, L"Pricing.xll"}}, "C:\\Add-ins\\Pricing.xll",
                 false},
        ListCase{"UsersFolderPathAgainstABareName", {{L"OPEN", REG_SZ, L"Pricing.xll"}}, "<addins>\\Pricing.xll",
                 true}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.label); });

// How an instance of the application may be running while xllTest runs.
enum class Running { Visible, Hidden, Quitting };

struct RunningCase {
    const char* label;
    Running running;
};

void PrintTo(const RunningCase& c, std::ostream* out)
{
    *out << c.label;
}

class RunningInstance : public UserAddInList, public testing::WithParamInterface<RunningCase> {
protected:
    void SetUp() override
    {
        UserAddInList::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }
    void TearDown() override
    {
        if (user != nullptr) {
            StopUserInstance(user);
        }
        CoUninitialize();
        UserAddInList::TearDown();
    }

    HANDLE user = nullptr;  // a user's instance while it runs
};

// Any instance may still change the list (or be writing it): the application
// is asked, whatever the list says.
TEST_P(RunningInstance, SendsTheTestToTheApplication)
{
    ListAndApplicationDisagree();
    if (GetParam().running == Running::Quitting) {
        // Lingers after Quit for as long as the test holds it.
        StandInState state = ReadState();
        state.quitGraceMs = 600000;
        WriteState(state);
    }
    if (GetParam().running != Running::Hidden) {
        user = StartUserInstance();
        ASSERT_NE(user, nullptr);
    }
    {
        // Started hidden by automation, or the user's instance told to quit.
        ExcelApp held;
        if (GetParam().running != Running::Visible) {
            ASSERT_TRUE(held.Connect());
        }
        if (GetParam().running == Running::Quitting) {
            ASSERT_TRUE(held.QuitApplication());
        }
        const ProcessResult run = RunTool({"xllTest", addInPath});
        EXPECT_EQ(run.output, notInstalledLine);
        EXPECT_EQ(run.exitCode, exitFailed);
        EXPECT_EQ(run.errorOutput, "");
    }
    if (user != nullptr && GetParam().running == Running::Quitting) {
        EXPECT_EQ(WaitForSingleObject(user, 30000), static_cast<DWORD>(WAIT_OBJECT_0)) << "it did not end";
        CloseHandle(user);
        user = nullptr;
    }
    const std::vector<std::string> journal = ReadJournal();
    EXPECT_EQ(CountLines(journal, "AddIns.Count get"), 1) << "the application's list was not walked";
    EXPECT_EQ(CountLines(journal, "AddIn.Installed get"), 1);
}

INSTANTIATE_TEST_SUITE_P(Instances, RunningInstance,
                         testing::Values(RunningCase{"Visible", Running::Visible},
                                         RunningCase{"Hidden", Running::Hidden},
                                         RunningCase{"ToldToQuitAndLingering", Running::Quitting}),
                         [](const testing::TestParamInfo<RunningCase>& info) { return std::string(info.param.label); });

struct AskedCase {
    const char* label;
    void (*arrange)(const std::string& dir);
    const char* detect;  // ADDIN_TOOL_DETECT, or null for unset
    bool asksApplication;
};

void PrintTo(const AskedCase& c, std::ostream* out)
{
    *out << c.label;
}

void NothingMore(const std::string&) {}

void SetCurVer(const wchar_t* text)
{
    UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Excel.Application\\CurVer", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void NoCurVer(const std::string&)
{
    ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Excel.Application\\CurVer"), ERROR_SUCCESS);
}

void CurVerWithoutANumber(const std::string&)
{
    SetCurVer(L"Excel.Application.");
}

void CurVerOfAnotherVersion(const std::string&)
{
    SetCurVer(L"Excel.Application.15");  // its list is under 15.0, which has none
}

const wchar_t version15List[] = L"Software\\Microsoft\\Office\\15.0\\Excel\\Options";

// CurVer names 15 while the registered executable is 16, and version 15's
// list says installed: a stale CurVer must not pick that list.
void StaleCurVerWithAList(const std::string& dir)
{
    SetCurVer(L"Excel.Application.15");
    UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, version15List, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                              nullptr),
              ERROR_SUCCESS);
    const std::wstring data = L"/R \"" + WideFromCodePage(dir + "\\demo.xll") + L"\"";
    ASSERT_EQ(RegSetValueExW(key.get(), L"OPEN", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// An application installed from the Store keeps its user registry apart.
void StorePackage(const std::string& dir)
{
    const std::string store = dir + "\\WindowsApps";
    CreateDirectoryA(store.c_str(), nullptr);
    const std::string copy = store + "\\excel-standin.exe";
    ASSERT_TRUE(CopyFileA(StandInPath().c_str(), copy.c_str(), FALSE));
    const ProcessResult registered = RunProcess(copy, {"/regserver", StandInDir()}, 30000);
    ASSERT_TRUE(registered.finished);
    ASSERT_EQ(registered.exitCode, 0u);
}

class ApplicationAsked : public UserAddInList, public testing::WithParamInterface<AskedCase> {};

TEST_P(ApplicationAsked, OnlyWhenTheListCannotBeTrusted)
{
    RegDeleteTreeW(HKEY_CURRENT_USER, version15List);
    ListAndApplicationDisagree();
    GetParam().arrange(dir);
    const ScopedEnvironmentVariable detect("ADDIN_TOOL_DETECT", GetParam().detect);
    const ProcessResult run = RunTool({"xllTest", addInPath});
    EXPECT_EQ(run.output, GetParam().asksApplication ? notInstalledLine : installedLine);
    EXPECT_EQ(run.exitCode, GetParam().asksApplication ? exitFailed : exitSuccess);
    EXPECT_EQ(run.errorOutput, "");
    const std::vector<std::string> journal = FinalJournal();
    if (GetParam().asksApplication) {
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.front(), "start mode=com");
        EXPECT_EQ(CountLines(journal, "AddIns.Count get"), 1);
        EXPECT_EQ(journal.back(), "exit held=0 reason=quit");
    } else {
        EXPECT_EQ(journal, std::vector<std::string>());
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, version15List);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, ApplicationAsked,
    testing::Values(AskedCase{"NothingInTheWay", &NothingMore, nullptr, false},
                    AskedCase{"DetectAutomation", &NothingMore, "automation", true},
                    AskedCase{"DetectAutomationAsCmdLeavesIt", &NothingMore, "Automation ", true},
                    AskedCase{"OtherDetectValueIsIgnored", &NothingMore, "registry", false},
                    AskedCase{"NoCurVer", &NoCurVer, nullptr, true},
                    AskedCase{"CurVerWithoutANumber", &CurVerWithoutANumber, nullptr, true},
                    AskedCase{"CurVerOfAVersionWithoutAList", &CurVerOfAnotherVersion, nullptr, true},
                    AskedCase{"CurVerTheExecutableDisagreesWith", &StaleCurVerWithAList, nullptr, true},
                    AskedCase{"StorePackage", &StorePackage, nullptr, true}),
    [](const testing::TestParamInfo<AskedCase>& info) { return std::string(info.param.label); });

TEST_F(UserAddInList, NoListKeyAsksTheApplication)
{
    StandInState state;
    state.addIns.push_back({addInPath, true});
    WriteState(state);
    const ProcessResult run = RunTool({"xllTest", addInPath});
    EXPECT_EQ(run.output, installedLine);
    EXPECT_EQ(run.exitCode, exitSuccess);
    const std::vector<std::string> journal = FinalJournal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front(), "start mode=com");
}

TEST_F(UserAddInList, RunLogSaysTheAnswerCameFromTheRegistry)
{
    ListAndApplicationDisagree();
    const std::string logPath = dir + "\\run.log";
    DeleteFileA(logPath.c_str());
    ProcessResult run;
    {
        const ScopedEnvironmentVariable log("ADDIN_TOOL_LOG", logPath.c_str());
        run = RunTool({"xllTest", "DEMO.xll"});
    }
    EXPECT_EQ(run.output, installedLine);
    const std::vector<std::string> lines = ReadRunLogLines(logPath);
    ASSERT_EQ(lines.size(), 1u) << ReadWholeFile(logPath);
    const std::optional<RunLogFields> fields = ParseRunLogLine(lines[0]);
    ASSERT_TRUE(fields.has_value()) << lines[0];
    EXPECT_EQ(fields->at("reached"), "registry");
    EXPECT_EQ(fields->at("result"), installedLine);
    EXPECT_EQ(fields->at("exitCode"), "0");
    ExpectNothingStarted("xllTest DEMO.xll");
}

}  // namespace
}  // namespace addin::test
