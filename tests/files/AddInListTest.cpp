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
    const wchar_t* path;  // null: names no path
};

void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << c.label;
}

class OpenValueData : public testing::TestWithParam<ParseCase> {};

TEST_P(OpenValueData, NamesItsPath)
{
    const std::optional<std::wstring> path = ParseOpenValue(GetParam().data, L"C:\\Users\\u\\AddIns");
    if (GetParam().path == nullptr) {
        EXPECT_FALSE(path.has_value()) << Shown(path.value_or(L""));
    } else {
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(*path, GetParam().path);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, OpenValueData,
    testing::Values(ParseCase{"SwitchAndQuotedPath", L"/R \"C:\\A b\\P.xll\"", L"C:\\A b\\P.xll"},
                    ParseCase{"QuotedPath", L"\"C:\\A\\P.xll\"", L"C:\\A\\P.xll"},
                    ParseCase{"BarePathWithBlanks", L"C:\\A b\\P.xll", L"C:\\A b\\P.xll"},
                    ParseCase{"BlanksAroundAreDropped", L"  /R   \"C:\\A\\P.xll\"  ", L"C:\\A\\P.xll"},
                    ParseCase{"TabsSeparateToo", L"/R\t\"C:\\A\\P.xll\"", L"C:\\A\\P.xll"},
                    ParseCase{"TwoSwitches", L"/R /F \"C:\\A\\P.xll\"", L"C:\\A\\P.xll"},
                    ParseCase{"LongSwitch", L"/Readonly \"C:\\A\\P.xll\"", L"C:\\A\\P.xll"},
                    ParseCase{"TextAfterTheClosingQuote", L"\"C:\\A\\P.xll\" /x", L"C:\\A\\P.xll"},
                    ParseCase{"UncPath", L"/R \"\\\\server\\share\\P.xll\"", L"\\\\server\\share\\P.xll"},
                    ParseCase{"FileNameAlone", L"P.xll", L"C:\\Users\\u\\AddIns\\P.xll"},
                    ParseCase{"QuotedFileNameAlone", L"/R \"P.xll\"", L"C:\\Users\\u\\AddIns\\P.xll"},
                    ParseCase{"AutomationAddIn", L"/A \"Some.ProgId\"", nullptr},
                    ParseCase{"AutomationAddInLowerCase", L"/a \"Some.ProgId\"", nullptr},
                    ParseCase{"AutomationAfterAnotherSwitch", L"/R /A \"Some.ProgId\"", nullptr},
                    ParseCase{"Empty", L"", nullptr},
                    ParseCase{"BlanksOnly", L"   ", nullptr},
                    ParseCase{"SwitchOnly", L"/R", nullptr},
                    ParseCase{"SwitchAndBlanksOnly", L"/R  ", nullptr},
                    ParseCase{"SwitchWithoutABlank", L"/R\"C:\\A\\P.xll\"", nullptr},
                    ParseCase{"SlashWithoutLetters", L"/ \"C:\\A\\P.xll\"", nullptr},
                    ParseCase{"EmptyQuotes", L"/R \"\"", nullptr},
                    ParseCase{"UnclosedQuote", L"/R \"C:\\A\\P.xll", nullptr}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.label); });

TEST(OpenValueName, IsOpenOrOpenFollowedByDigits)
{
    for (const wchar_t* name : {L"OPEN", L"OPEN1", L"OPEN12", L"OPEN007", L"open", L"Open3"}) {
        EXPECT_TRUE(IsOpenValueName(name)) << Shown(name);
    }
    for (const wchar_t* name : {L"", L"OPE", L"OPENX", L"OPEN1X", L"OPEN 1", L"XOPEN", L"OPEN-1", L"Options"}) {
        EXPECT_FALSE(IsOpenValueName(name)) << Shown(name);
    }
}

TEST(ListsAddIn, ByFileNameOrFullPathAsTheApplicationsListIsSearched)
{
    const std::vector<std::wstring> paths = {L"C:\\A\\One.xll", L"\\\\srv\\s\\Two.XLL", L"C:/B/Three.xll"};
    for (const wchar_t* wanted : {L"one.xll", L"C:\\a\\ONE.XLL", L"two.xll", L"\\\\SRV\\S\\two.xll", L"Three.xll"}) {
        EXPECT_TRUE(ListsAddIn(paths, wanted)) << Shown(wanted);
    }
    for (const wchar_t* wanted : {L"", L"One", L"C:/A/One.xll", L"A\\One.xll", L"One.xll ", L"C:\\B\\Three.xll"}) {
        EXPECT_FALSE(ListsAddIn(paths, wanted)) << Shown(wanted);
    }
    EXPECT_FALSE(ListsAddIn({}, L"One.xll"));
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
