// The user's add-in list: which values belong to it, what each value's data
// names, and the version key from the registration.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "files/AddInList.h"
#include "files/AddInNames.h"
#include "support/Process.h"

namespace addin {
namespace {

// For failure messages.
std::string Shown(const std::wstring& text)
{
    return "\"" + ToUtf8(text) + "\"";
}

struct ParseCase {
    const char* label;
    const wchar_t* data;
    const wchar_t* path;  // null: not in the application's shape
    bool automation;
};

void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << c.label;
}

class OpenValueData : public testing::TestWithParam<ParseCase> {};

TEST_P(OpenValueData, NamesItsPathInTheApplicationsShapeOnly)
{
    const std::optional<addin::OpenValueData> parsed = ParseOpenValue(GetParam().data);
    if (GetParam().path == nullptr) {
        EXPECT_FALSE(parsed.has_value()) << Shown(parsed ? parsed->path : L"");
    } else {
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->path, GetParam().path);
        EXPECT_EQ(parsed->automation, GetParam().automation);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, OpenValueData,
    testing::Values(ParseCase{"SwitchAndQuotedPath", L"/R \"C:\\A b\\P.xll\"", L"C:\\A b\\P.xll", false},
                    ParseCase{"QuotedPath", L"\"C:\\A\\P.xll\"", L"C:\\A\\P.xll", false},
                    ParseCase{"BarePathWithBlanks", L"C:\\A b\\P.xll", L"C:\\A b\\P.xll", false},
                    ParseCase{"BlanksAroundAreDropped", L"  /R   \"C:\\A\\P.xll\"  ", L"C:\\A\\P.xll", false},
                    ParseCase{"TabsSeparateToo", L"/R\t\"C:\\A\\P.xll\"", L"C:\\A\\P.xll", false},
                    ParseCase{"TwoSwitches", L"/R /F \"C:\\A\\P.xll\"", L"C:\\A\\P.xll", false},
                    ParseCase{"LongSwitch", L"/Readonly \"C:\\A\\P.xll\"", L"C:\\A\\P.xll", false},
                    ParseCase{"TextAfterTheClosingQuote", L"\"C:\\A\\P.xll\" /x", nullptr, false},
                    ParseCase{"UncPath", L"/R \"\\\\server\\share\\P.xll\"", L"\\\\server\\share\\P.xll", false},
                    ParseCase{"FileNameAlone", L"P.xll", L"P.xll", false},
                    ParseCase{"QuotedFileNameAlone", L"/R \"P.xll\"", L"P.xll", false},
                    ParseCase{"BlanksInsideTheQuotesAreKept", L"/R \" C:\\A\\P.xll \"", L" C:\\A\\P.xll ", false},
                    ParseCase{"AutomationAddIn", L"/A \"Some.ProgId\"", L"Some.ProgId", true},
                    ParseCase{"AutomationAddInLowerCase", L"/a \"Some.ProgId\"", L"Some.ProgId", true},
                    ParseCase{"AutomationAfterAnotherSwitch", L"/R /A \"Some.ProgId\"", L"Some.ProgId", true},
                    ParseCase{"Empty", L"", nullptr, false},
                    ParseCase{"BlanksOnly", L"   ", nullptr, false},
                    ParseCase{"SwitchOnly", L"/R", nullptr, false},
                    ParseCase{"SwitchAndBlanksOnly", L"/R  ", nullptr, false},
                    ParseCase{"SwitchWithoutABlank", L"/R\"C:\\A\\P.xll\"", nullptr, false},
                    ParseCase{"SwitchesWithoutABlank", L"/R/F \"C:\\A\\P.xll\"", nullptr, false},
                    ParseCase{"SlashWithoutLetters", L"/ \"C:\\A\\P.xll\"", nullptr, false},
                    ParseCase{"EmptyQuotes", L"/R \"\"", nullptr, false},
                    ParseCase{"UnclosedQuote", L"/R \"C:\\A\\P.xll", nullptr, false},
                    ParseCase{"QuoteInsideABarePath", L"C:\\A\\P\".xll", nullptr, false}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.label); });

struct NameCase {
    const wchar_t* name;
    OpenValueName::Kind kind;
    unsigned long number;
};

TEST(OpenValueName, IsListedOnlyAsTheApplicationNumbersIt)
{
    using Kind = OpenValueName::Kind;
    const NameCase cases[] = {
        {L"OPEN", Kind::Listed, 0},      {L"OPEN1", Kind::Listed, 1},     {L"OPEN9", Kind::Listed, 9},
        {L"OPEN10", Kind::Listed, 10},   {L"OPEN12", Kind::Listed, 12},   {L"open", Kind::Listed, 0},
        {L"Open3", Kind::Listed, 3},     {L"OPEN999999999", Kind::Listed, 999999999},
        {L"OPEN007", Kind::Doubtful, 0}, {L"OPEN01", Kind::Doubtful, 0},  {L"OPEN0", Kind::Doubtful, 0},
        {L"OPEN1X", Kind::Doubtful, 0},  {L"OPEN_x", Kind::Doubtful, 0},  {L"OPEN 1", Kind::Doubtful, 0},
        {L"OPEN-1", Kind::Doubtful, 0},  {L"OPEN1000000000", Kind::Doubtful, 0},
        {L"", Kind::Other, 0},           {L"OPE", Kind::Other, 0},        {L"OPENX", Kind::Other, 0},
        {L"Openness", Kind::Other, 0},   {L"XOPEN", Kind::Other, 0},      {L"Options", Kind::Other, 0},
    };
    for (const NameCase& c : cases) {
        const OpenValueName classified = ClassifyOpenValueName(c.name);
        EXPECT_EQ(classified.kind, c.kind) << Shown(c.name);
        EXPECT_EQ(classified.number, c.number) << Shown(c.name);
    }
}

TEST(StoredPath, IsPlainOnlyInOneSpelling)
{
    for (const wchar_t* path : {L"C:\\A\\P.xll", L"c:\\A b\\P.xll", L"\\\\srv\\share\\P.xll", L"P.xll",
                                L"C:\\P.xll", L"C:\\A.b\\P.xll"}) {
        EXPECT_TRUE(IsPlainStoredPath(path)) << Shown(path);
    }
    for (const wchar_t* path :
         {L"", L"%APPDATA%\\P.xll", L"C:\\PROGRA~1\\P.xll", L"C:/A/P.xll", L"C:\\A/P.xll", L"C:\\A\\..\\P.xll",
          L"C:\\A\\.\\P.xll", L"\\\\?\\C:\\A\\P.xll", L"\\\\.\\C:\\A\\P.xll", L" C:\\A\\P.xll", L"C:\\A\\P.xll ",
          L"C:\\A \\P.xll", L"C:\\A.\\P.xll", L"A\\P.xll", L"\\A\\P.xll", L"C:P.xll", L"C:\\A\\\\P.xll",
          L"\\\\srv\\P.xll", L"C:\\", L"..", L"P.xll."}) {
        EXPECT_FALSE(IsPlainStoredPath(path)) << Shown(path);
    }
}

TEST(ListsAddIn, ByFileNameOrFullPathAsTheApplicationsListIsSearched)
{
    const std::vector<std::wstring> paths = {L"C:\\A\\One.xll", L"\\\\srv\\s\\Two.XLL", L"C:\\B\\Three.xll",
                                             L"C:\\C\\Three.xll"};
    // Any spelling of a listed path is that path: slashes, the blanks and
    // dots Windows drops from a name's end, "." and "..", the same in a name.
    for (const wchar_t* wanted : {L"one.xll", L"C:\\a\\ONE.XLL", L"two.xll", L"\\\\SRV\\S\\two.xll", L"Three.xll",
                                  L"C:\\C\\Three.xll", L"C:/A/One.xll", L"C:\\A\\One.xll ", L"C:\\A\\One.xll.",
                                  L"C:\\B\\..\\C\\.\\Three.xll", L"One.xll ", L"\\\\?\\C:\\A\\One.xll"}) {
        EXPECT_EQ(ListsAddIn(paths, wanted), std::optional<bool>(true)) << Shown(wanted);
    }
    for (const wchar_t* wanted : {L"", L"One", L"A\\One.xll", L"C:\\D\\Three.xll", L"C:/D/Three.xll ",
                                  L"\\\\?\\C:\\A\\One.xll "}) {
        EXPECT_EQ(ListsAddIn(paths, wanted), std::optional<bool>(false)) << Shown(wanted);
    }
    EXPECT_EQ(ListsAddIn({}, L"One.xll"), std::optional<bool>(false));
}

TEST(ListsAddIn, LeavesAFullPathAgainstABareNameOfItsFileToTheApplication)
{
    const std::vector<std::wstring> paths = {L"Pricing.xll", L"C:\\A\\Other.xll"};
    EXPECT_EQ(ListsAddIn(paths, L"pricing.xll"), std::optional<bool>(true));
    EXPECT_EQ(ListsAddIn(paths, L"C:\\Users\\u\\AddIns\\Pricing.xll"), std::nullopt);
    EXPECT_EQ(ListsAddIn(paths, L"C:\\A\\Other.xll"), std::optional<bool>(true));
    EXPECT_EQ(ListsAddIn(paths, L"C:\\A\\Third.xll"), std::optional<bool>(false));
}

TEST(AddInFileName, IsTheTextAfterTheLastSeparator)
{
    EXPECT_EQ(AddInFileName(L"C:\\A\\One.xll"), L"One.xll");
    EXPECT_EQ(AddInFileName(L"C:/A/One.xll"), L"One.xll");
    EXPECT_EQ(AddInFileName(L"One.xll"), L"One.xll");
    EXPECT_EQ(AddInFileName(L"C:\\A\\"), L"");
}

const wchar_t testProgId[] = L"AddInTool.VersionTest.Application";

class VersionKey : public testing::Test {
protected:
    void TearDown() override { RemoveProgId(); }

    static void RemoveProgId()
    {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, testProgId);
        RegDeleteKeyW(HKEY_CLASSES_ROOT, testProgId);
    }

    static void SetCurVer(const wchar_t* text)
    {
        const std::wstring key = std::wstring(testProgId) + L"\\CurVer";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, text,
                                  static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
};

TEST_F(VersionKey, ComesFromTheNumberOfCurVer)
{
    struct Case {
        const wchar_t* curVer;
        const wchar_t* key;
    };
    const Case cases[] = {
        {L"AddInTool.VersionTest.Application.16", L"16.0"},
        {L"addintool.versiontest.application.15", L"15.0"},
        {L"AddInTool.VersionTest.Application.", L""},
        {L"AddInTool.VersionTest.Application.16.0", L""},
        {L"AddInTool.VersionTest.Application.x", L""},
        {L"Other.Application.16", L""},
        {L"", L""},
    };
    for (const Case& c : cases) {
        SetCurVer(c.curVer);
        EXPECT_EQ(ApplicationVersionKey(HKEY_CLASSES_ROOT, testProgId), c.key) << Shown(c.curVer);
    }
    RemoveProgId();
    EXPECT_EQ(ApplicationVersionKey(HKEY_CLASSES_ROOT, testProgId), L"") << "no CurVer";
}

TEST(AddInListKeyPath, IsTheVersionsOptionsKey)
{
    EXPECT_EQ(AddInListKeyPath(L"16.0"), L"Software\\Microsoft\\Office\\16.0\\Excel\\Options");
}

}  // namespace
}  // namespace addin
