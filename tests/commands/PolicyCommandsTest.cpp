// xllInstall refuses an add-in the user's Excel policy will not let the
// application load, before the application is started or attached, and
// xllCheck answers the same without reaching it. Against the stand-in,
// registered as version 16.0, whose policies live under
// HKCU\Software\Policies\Microsoft\Office\16.0\Excel (Group Policy) and
// HKCU\Software\Policies\Microsoft\Cloud\Office\16.0\Excel (Cloud Policy).
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/CertificateStores.h"
#include "support/Environment.h"
#include "support/Process.h"
#include "support/RegistryData.h"
#include "support/RunLogFile.h"
#include "support/StandInTest.h"
#include "windows/Handles.h"

namespace addin::test {
namespace {

const DWORD exitSuccess = 0;
const DWORD exitFailed = 0xFFFFFFFE;

const wchar_t policiesKey[] = L"Software\\Policies\\Microsoft\\Office\\16.0\\Excel";
const wchar_t otherVersionKey[] = L"Software\\Policies\\Microsoft\\Office\\15.0\\Excel";
const wchar_t cloudKey[] = L"Software\\Policies\\Microsoft\\Cloud\\Office\\16.0\\Excel";

const char blockedEnd[] = "' is blocked by Excel's policy";
const char unsignedEnd[] = "' is not signed by a trusted publisher, which Excel's policy requires";


std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Stands, as a value's name, for the 8.3 spelling of the add-in's full path.
const wchar_t shortPathName[] = L"<8.3 path>";

// The 8.3 spelling of a path, as the file system gives it.
std::string ShortPath(const std::string& path)
{
    char buffer[MAX_PATH] = {};
    const DWORD length = GetShortPathNameA(path.c_str(), buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::string(buffer, length) : std::string();
}

// One policy value, below the version's Excel key. A name of null stands for
// the add-in's full path.
struct PolicyValue {
    const wchar_t* key;
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
    const wchar_t* root = policiesKey;
};

testing::AssertionResult WritePolicy(const PolicyValue& value, const std::string& addInPath)
{
    const std::wstring keyPath = std::wstring(value.root) + L"\\" + value.key;
    UniqueKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr)
        != ERROR_SUCCESS) {
        return testing::AssertionFailure() << "cannot create the policy key";
    }
    const std::wstring name = value.name == nullptr        ? Wide(addInPath)
                              : value.name == shortPathName ? Wide(ShortPath(addInPath))
                                                            : value.name;
    if (RegSetValueExW(key.get(), name.c_str(), 0, value.type, value.data.data(),
                       static_cast<DWORD>(value.data.size()))
        != ERROR_SUCCESS) {
        return testing::AssertionFailure() << "cannot set a policy value";
    }
    return testing::AssertionSuccess();
}

void ClearPolicies()
{
    RegDeleteTreeW(HKEY_CURRENT_USER, policiesKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, otherVersionKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, cloudKey);
}

class PolicyCommands : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        ClearPolicies();
        dir = ScratchDir("policy-commands");
        log = dir + "\\run.log";
        DeleteFileA(log.c_str());
    }

    void TearDown() override
    {
        ClearPolicies();
        StandInTest::TearDown();
    }

    // A fresh copy of a built file at dir\name.
    std::string Copy(const std::string& from, const std::string& name)
    {
        const std::string path = dir + "\\" + name;
        EXPECT_TRUE(CopyFileA(from.c_str(), path.c_str(), FALSE)) << "cannot copy " << from;
        return path;
    }

    // Runs xllCheck, then xllInstall, on the add-in: both give line (or
    // their success lines when it is null), and on a refusal nothing is
    // started or added. added: the path the application is handed, the
    // file's one spelling (the argument's when empty).
    void ExpectVerdict(const std::string& path, const char* lineEnd, const std::string& label,
                       const std::string& added = std::string())
    {
        const std::string refusal = lineEnd != nullptr ? "Error: add-in '" + path + lineEnd : "";
        const ProcessResult check = RunTool({"xllCheck", path});
        EXPECT_EQ(check.output, lineEnd != nullptr ? refusal : "Success: add-in '" + path + "' can be installed")
            << label;
        EXPECT_EQ(check.exitCode, lineEnd != nullptr ? exitFailed : exitSuccess) << label;
        EXPECT_TRUE(ReadJournal().empty()) << label << ": xllCheck reaches no application";

        const ProcessResult install = RunTool({"xllInstall", path});
        EXPECT_EQ(install.output, lineEnd != nullptr ? refusal : "Success") << label;
        EXPECT_EQ(install.exitCode, lineEnd != nullptr ? exitFailed : exitSuccess) << label;
        EXPECT_EQ(install.errorOutput, "") << label;
        if (lineEnd != nullptr) {
            EXPECT_TRUE(ReadJournal().empty()) << label << ": the application must not be started";
            EXPECT_TRUE(ReadState().addIns.empty()) << label << ": nothing may be added";
        } else {
            EXPECT_EQ(CountLines(FinalJournal(), "AddIns.Add method \"" + (added.empty() ? path : added) + "\" true"), 1)
                << label;
        }
    }

    // The fields of the log's lines, one per run.
    std::vector<RunLogFields> LogFields()
    {
        std::vector<RunLogFields> fields;
        for (const std::string& line : ReadRunLogLines(log)) {
            std::optional<RunLogFields> parsed = ParseRunLogLine(line);
            EXPECT_TRUE(parsed.has_value()) << line;
            if (parsed) {
                fields.push_back(*parsed);
            }
        }
        return fields;
    }

    std::string dir;
    std::string log;
};

// ---- The policies, with one unsigned add-in ----

// How the add-in's path is spelled on the command line.
enum class Spelling {
    Plain,     // dir\Unsigned.xll
    Long,      // dir\Long Folder Name\PricingModel.xll
    Short,     // its 8.3 spelling
    Verbatim,  // \\?\ and its long spelling
};

struct PolicyCase {
    const char* label;
    std::vector<PolicyValue> values;
    const char* lineEnd;  // null: installed
    Spelling spelling = Spelling::Plain;
};

const wchar_t list[] = L"Resiliency\\AddinList";

const PolicyCase policyCases[] = {
    {"NoPolicy", {}, nullptr},
    {"SignaturesRequired", {{L"Security", L"requireaddinsig", REG_DWORD, Number(1)}}, unsignedEnd},
    {"SignaturesNotRequired", {{L"Security", L"requireaddinsig", REG_DWORD, Number(0)}}, nullptr},
    {"SignaturesMalformed", {{L"Security", L"requireaddinsig", REG_SZ, Text(L"yes")}}, nullptr},
    {"ListedDisabledByFileName",
     {{list, L"policyon", REG_DWORD, Number(1)}, {list, L"Unsigned.xll", REG_SZ, Text(L"0")}}, blockedEnd},
    {"ListedDisabledByFullPath", {{list, L"policyon", REG_DWORD, Number(1)}, {list, nullptr, REG_SZ, Text(L"0")}},
     blockedEnd},
    {"ListedDisabledAsADword",
     {{list, L"policyon", REG_DWORD, Number(1)}, {list, L"unsigned.XLL", REG_DWORD, Number(0)}}, blockedEnd},
    {"ListedDisabledWithTheListOff", {{list, L"Unsigned.xll", REG_SZ, Text(L"0")}}, nullptr},
    {"ListedEnabled", {{list, L"policyon", REG_DWORD, Number(1)}, {list, L"Unsigned.xll", REG_SZ, Text(L"1")}},
     nullptr},
    {"ListedMalformed",
     {{list, L"policyon", REG_DWORD, Number(1)}, {list, L"Unsigned.xll", REG_BINARY, {0, 0, 0, 0}}}, nullptr},
    {"AnotherAddInListedDisabled",
     {{list, L"policyon", REG_DWORD, Number(1)}, {list, L"Other.xll", REG_SZ, Text(L"0")}}, nullptr},
    {"UnmanagedBlocked", {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)}}, blockedEnd},
    {"UnmanagedBlockedListedByFileName",
     {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
      {list, L"policyon", REG_DWORD, Number(1)},
      {list, L"Unsigned.xll", REG_SZ, Text(L"1")}},
     nullptr},
    {"UnmanagedBlockedListedByFullPath",
     {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
      {list, L"policyon", REG_DWORD, Number(1)},
      {list, nullptr, REG_SZ, Text(L"2")}},
     nullptr},
    {"UnmanagedNotBlocked", {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(0)}}, nullptr},
    {"UnmanagedMalformed", {{L"Resiliency", L"RestrictToList", REG_SZ, Text(L"")}}, nullptr},
    {"AnotherVersionsPolicies",
     {{L"Security", L"requireaddinsig", REG_DWORD, Number(1), otherVersionKey},
      {L"Resiliency", L"RestrictToList", REG_DWORD, Number(1), otherVersionKey}},
     nullptr},
    // A value naming the add-in whose data is no definite 0, 1 or 2 is a
    // doubt, never a refusal.
    {"UnmanagedBlockedListedAsExpandableText",
     {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
      {list, L"policyon", REG_DWORD, Number(1)},
      {list, L"Unsigned.xll", REG_EXPAND_SZ, Text(L"1")}},
     nullptr},
    {"UnmanagedBlockedListedAsAQword",
     {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
      {list, L"policyon", REG_DWORD, Number(1)},
      {list, L"Unsigned.xll", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}}},
     nullptr},
    {"UnmanagedBlockedListedAsTextNotANumber",
     {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
      {list, L"policyon", REG_DWORD, Number(1)},
      {list, L"Unsigned.xll", REG_SZ, Text(L"yes")}},
     nullptr},
    // Cloud Policy's settings take precedence over Group Policy's.
    {"CloudSignaturesRequired", {{L"Security", L"requireaddinsig", REG_DWORD, Number(1), cloudKey}}, unsignedEnd},
    {"CloudSignaturesNotRequiredOverGroupRequired",
     {{L"Security", L"requireaddinsig", REG_DWORD, Number(1)},
      {L"Security", L"requireaddinsig", REG_DWORD, Number(0), cloudKey}},
     nullptr},
    {"CloudSignaturesRequiredOverGroupNotRequired",
     {{L"Security", L"requireaddinsig", REG_DWORD, Number(0)},
      {L"Security", L"requireaddinsig", REG_DWORD, Number(1), cloudKey}},
     unsignedEnd},
    {"CloudUnmanagedBlocked", {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1), cloudKey}}, blockedEnd},
    {"CloudUnmanagedNotBlockedOverGroupBlocked",
     {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
      {L"Resiliency", L"RestrictToList", REG_DWORD, Number(0), cloudKey}},
     nullptr},
    {"CloudUnmanagedBlockedOverGroupNotBlocked",
     {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(0)},
      {L"Resiliency", L"RestrictToList", REG_DWORD, Number(1), cloudKey}},
     blockedEnd},
    {"CloudListedDisabled",
     {{list, L"policyon", REG_DWORD, Number(1), cloudKey}, {list, L"Unsigned.xll", REG_SZ, Text(L"0"), cloudKey}},
     blockedEnd},
    // One verdict for every spelling of the file: values name its long path
    // (null) or its 8.3 path.
    {"LongPathListedDisabledGivenItsShortPath",
     {{list, L"policyon", REG_DWORD, Number(1)}, {list, nullptr, REG_SZ, Text(L"0")}}, blockedEnd, Spelling::Short},
    {"LongPathListedDisabledGivenVerbatim",
     {{list, L"policyon", REG_DWORD, Number(1)}, {list, nullptr, REG_SZ, Text(L"0")}}, blockedEnd,
     Spelling::Verbatim},
    {"ShortPathListedDisabledGivenItsLongPath",
     {{list, L"policyon", REG_DWORD, Number(1)},
      {L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
      {list, shortPathName, REG_SZ, Text(L"0")}},
     nullptr, Spelling::Long},
    {"ShortPathListedEnabledGivenItsLongPath",
     {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
      {list, L"policyon", REG_DWORD, Number(1)},
      {list, shortPathName, REG_SZ, Text(L"1")}},
     nullptr, Spelling::Long},
    {"LongPathListedEnabledGivenItsShortPath",
     {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
      {list, L"policyon", REG_DWORD, Number(1)},
      {list, nullptr, REG_SZ, Text(L"1")}},
     nullptr, Spelling::Short},
    {"LongPathListedEnabledGivenVerbatim",
     {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
      {list, L"policyon", REG_DWORD, Number(1)},
      {list, nullptr, REG_SZ, Text(L"1")}},
     nullptr, Spelling::Verbatim},
    {"CloudListEnabledOverGroupListDisabled",
     {{list, L"policyon", REG_DWORD, Number(1)},
      {list, L"Unsigned.xll", REG_SZ, Text(L"0")},
      {list, L"policyon", REG_DWORD, Number(1), cloudKey},
      {list, L"Unsigned.xll", REG_SZ, Text(L"1"), cloudKey}},
     nullptr},
};

void PrintTo(const PolicyCase& c, std::ostream* out)
{
    *out << c.label;
}

class PolicyState : public PolicyCommands, public testing::WithParamInterface<PolicyCase> {};

TEST_P(PolicyState, GivesItsLineOrInstalls)
{
    const PolicyCase& c = GetParam();
    std::string path;
    std::string argument;
    if (c.spelling == Spelling::Plain) {
        path = Copy(BinDir() + "\\Demo.xll", "Unsigned.xll");
        argument = path;
    } else {
        CreateDirectoryA((dir + "\\Long Folder Name").c_str(), nullptr);
        path = Copy(BinDir() + "\\Demo.xll", "Long Folder Name\\PricingModel.xll");
        argument = c.spelling == Spelling::Short      ? ShortPath(path)
                   : c.spelling == Spelling::Verbatim ? "\\\\?\\" + path
                                                      : path;
        ASSERT_FALSE(argument.empty());
        ASSERT_NE(ShortPath(path), path) << "the file system gives no 8.3 name here";
    }
    for (const PolicyValue& value : c.values) {
        ASSERT_TRUE(WritePolicy(value, path));
    }
    ExpectVerdict(argument, c.lineEnd, c.label, path);
}

INSTANTIATE_TEST_SUITE_P(Policies, PolicyState, testing::ValuesIn(policyCases),
                         [](const testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.label); });

// ---- The files, with signatures required ----

struct SignedFileCase {
    const char* label;
    const char* publisher;  // the signed demo's publisher; null: the unsigned demo
    bool tampered;          // one byte of the copy changed after signing
    const char* name;       // the copy's name
    const char* lineEnd;    // null: installed
    bool untrustedPublisherLogged;
    std::optional<DamagedTable> damaged = std::nullopt;  // its certificate table damaged
};

const SignedFileCase signedFileCases[] = {
    {"Unsigned", nullptr, false, "Unsigned.xll", unsignedEnd, false},
    {"SignedAndTrusted", "trusted", false, "Trusted.xll", nullptr, false},
    {"SignedByAPublisherNotInTheStore", "other", false, "Other.xll", unsignedEnd, true},
    {"SignedThenModified", "trusted", true, "Modified.xll", unsignedEnd, false},
    {"Xlam", nullptr, false, "Macros.xlam", nullptr, false},
    {"SignatureZeroed", "trusted", false, "Zeroed.xll", unsignedEnd, false, DamagedTable::ZeroedBlob},
    {"SignatureOfAnUnknownRevision", "trusted", false, "Revision.xll", unsignedEnd, false,
     DamagedTable::WrongRevision},
    {"SignatureOfAnotherType", "trusted", false, "Type.xll", unsignedEnd, false, DamagedTable::WrongType},
    {"SignatureLongerThanItsTable", "trusted", false, "Past.xll", unsignedEnd, false, DamagedTable::PastTheTable},
    {"SignatureOfType1", "trusted", false, "X509.xll", unsignedEnd, false, DamagedTable::TypeOne},
};

void PrintTo(const SignedFileCase& c, std::ostream* out)
{
    *out << c.label;
}

class SignedFile : public PolicyCommands, public testing::WithParamInterface<SignedFileCase> {};

TEST_P(SignedFile, GivesItsLineOrInstalls)
{
    if (!ADDIN_TESTS_SIGNED_DEMO) {
        GTEST_SKIP() << "this build has no signed demo add-in (openssl or osslsigncode missing)";
    }
    const SignedFileCase& c = GetParam();
    const TestPublishers publishers;
    std::string path;
    if (std::string(c.name).find(".xlam") != std::string::npos) {
        path = dir + "\\" + c.name;
        WriteFile(path, "PK not a signed file");
    } else {
        path = Copy(c.publisher != nullptr ? SignedDemo(c.publisher) : BinDir() + "\\Demo.xll", c.name);
    }
    if (c.damaged) {
        ASSERT_TRUE(WriteDamagedSignature(SignedDemo(c.publisher), *c.damaged, path));
    }
    if (c.tampered) {
        std::string bytes = ReadWholeFile(path);
        const size_t at = bytes.find("This program");
        ASSERT_NE(at, std::string::npos);
        bytes[at] = 't';  // in the DOS stub, which the signature covers
        WriteFile(path, bytes);
    }
    ASSERT_TRUE(WritePolicy({L"Security", L"requireaddinsig", REG_DWORD, Number(1)}, path));
    const ScopedEnvironmentVariable logged("ADDIN_TOOL_LOG", log.c_str());

    ExpectVerdict(path, c.lineEnd, c.label);
    const std::vector<RunLogFields> runs = LogFields();
    ASSERT_EQ(runs.size(), 2u) << c.label;
    for (const RunLogFields& run : runs) {
        const auto trusted = run.find("publisherTrusted");
        if (c.untrustedPublisherLogged) {
            EXPECT_TRUE(trusted != run.end() && trusted->second == "false") << c.label;
        } else {
            EXPECT_TRUE(trusted == run.end()) << c.label;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SignaturesRequired, SignedFile, testing::ValuesIn(signedFileCases),
                         [](const testing::TestParamInfo<SignedFileCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- Which version's policies ----

// The registered executable's version decides (it is what runs): without
// CurVer, the stand-in's version resource (16) still finds the policies.
TEST_F(PolicyCommands, TheExecutablesVersionDecidesWithoutCurVer)
{
    const std::string path = Copy(BinDir() + "\\Demo.xll", "Unsigned.xll");
    ASSERT_TRUE(WritePolicy({L"Security", L"requireaddinsig", REG_DWORD, Number(1)}, path));
    ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Excel.Application\\CurVer"), ERROR_SUCCESS);
    UniqueKey curVer;
    ASSERT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Excel.Application\\CurVer", 0, KEY_QUERY_VALUE, curVer.put()),
              ERROR_SUCCESS);
    ExpectVerdict(path, unsignedEnd, "no CurVer");
}

// ---- The setting ----

TEST_F(PolicyCommands, TheSettingTurnsThePolicyCheckOffAndTheLogSaysSo)
{
    const std::string path = Copy(BinDir() + "\\Demo.xll", "Unsigned.xll");
    ASSERT_TRUE(WritePolicy({L"Security", L"requireaddinsig", REG_DWORD, Number(1)}, path));
    ASSERT_TRUE(WritePolicy({L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)}, path));
    const ScopedEnvironmentVariable logged("ADDIN_TOOL_LOG", log.c_str());
    {
        const ScopedEnvironmentVariable off("ADDIN_TOOL_POLICY_CHECK", " 0 ");
        ExpectVerdict(path, nullptr, "turned off");
    }
    ClearJournal();
    {
        // Any other value leaves it on.
        const ScopedEnvironmentVariable on("ADDIN_TOOL_POLICY_CHECK", "no");
        const ProcessResult check = RunTool({"xllCheck", path});
        EXPECT_EQ(check.output, "Error: add-in '" + path + blockedEnd);
    }
    std::vector<RunLogFields> runs = LogFields();
    ASSERT_EQ(runs.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(runs[i]["policyCheck"], "false") << i;
    }
    EXPECT_EQ(runs[2].count("policyCheck"), 0u);
}

}  // namespace
}  // namespace addin::test
