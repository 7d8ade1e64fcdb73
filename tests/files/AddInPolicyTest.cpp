// The user's add-in policies as read from the registry, and the signature
// verdict from the system's WinVerifyTrust on files signed for real.
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "files/AddInPolicy.h"
#include "files/Signature.h"
#include "support/CertificateStores.h"
#include "support/Process.h"
#include "support/RegistryData.h"
#include "windows/Handles.h"

namespace addin::test {
namespace {

// ---- Which answers of WinVerifyTrust refuse ----

TEST(SignatureAnswer, EveryDefiniteFailureRefusesAndOnlyAFileNotLookedAtIsADoubt)
{
    const struct {
        const char* name;
        LONG answer;
        bool refuses;
        // The thread's last error after the call: it tells a file without a
        // signature from one Windows could not look at.
        DWORD reason = static_cast<DWORD>(TRUST_E_NOSIGNATURE);
        bool inACatalog = false;
    } cases[] = {
        {"TRUST_E_NOSIGNATURE", TRUST_E_NOSIGNATURE, true},
        {"TRUST_E_NOSIGNATURE, subject form unknown", TRUST_E_NOSIGNATURE, true,
         static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN)},
        {"TRUST_E_NOSIGNATURE, provider unknown", TRUST_E_NOSIGNATURE, true,
         static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN)},
        {"TRUST_E_NOSIGNATURE, signature not valid", TRUST_E_NOSIGNATURE, true,
         static_cast<DWORD>(TRUST_E_BAD_DIGEST)},
        {"TRUST_E_NOSIGNATURE, bad encoding", TRUST_E_NOSIGNATURE, true, static_cast<DWORD>(CRYPT_E_ASN1_BADTAG)},
        {"TRUST_E_NOSIGNATURE, file in use", TRUST_E_NOSIGNATURE, false, ERROR_SHARING_VIOLATION},
        {"TRUST_E_NOSIGNATURE, range locked", TRUST_E_NOSIGNATURE, false, ERROR_LOCK_VIOLATION},
        {"TRUST_E_NOSIGNATURE, access denied", TRUST_E_NOSIGNATURE, false, ERROR_ACCESS_DENIED},
        {"TRUST_E_NOSIGNATURE, file not found", TRUST_E_NOSIGNATURE, false, ERROR_FILE_NOT_FOUND},
        {"TRUST_E_NOSIGNATURE, path not found", TRUST_E_NOSIGNATURE, false, ERROR_PATH_NOT_FOUND},
        // Signed through a catalog of the system, not in the file.
        {"TRUST_E_NOSIGNATURE, listed in a catalog", TRUST_E_NOSIGNATURE, false,
         static_cast<DWORD>(TRUST_E_NOSIGNATURE), true},
        {"TRUST_E_BAD_DIGEST, listed in a catalog", TRUST_E_BAD_DIGEST, true, 0, true},
        {"TRUST_E_BAD_DIGEST", TRUST_E_BAD_DIGEST, true},
        {"TRUST_E_EXPLICIT_DISTRUST", TRUST_E_EXPLICIT_DISTRUST, true},
        {"CRYPT_E_ASN1_BADTAG (a zeroed signature)", CRYPT_E_ASN1_BADTAG, true},
        {"CERT_E_UNTRUSTEDROOT", CERT_E_UNTRUSTEDROOT, true},
        {"CERT_E_CHAINING", CERT_E_CHAINING, true},
        {"CERT_E_EXPIRED", CERT_E_EXPIRED, true},
        {"CERT_E_REVOKED", CERT_E_REVOKED, true},
        {"CERT_E_WRONG_USAGE", CERT_E_WRONG_USAGE, true},
        {"TRUST_E_SUBJECT_NOT_TRUSTED", TRUST_E_SUBJECT_NOT_TRUSTED, true},
        {"TRUST_E_SUBJECT_FORM_UNKNOWN", TRUST_E_SUBJECT_FORM_UNKNOWN, true},
        {"TRUST_E_PROVIDER_UNKNOWN", TRUST_E_PROVIDER_UNKNOWN, true},
        {"ERROR_SUCCESS", ERROR_SUCCESS, false},
        {"CRYPT_E_FILE_ERROR", CRYPT_E_FILE_ERROR, false},
        {"E_NOTIMPL (wintrust missing)", E_NOTIMPL, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SignatureAnswerRefuses(c.answer, c.reason, c.inACatalog), c.refuses) << c.name;
    }
}

TEST(SignatureRefuses, AValidSignatureOfASignerNotTrustedAsAPublisherRefuses)
{
    const struct {
        const char* name;
        LONG answer;
        std::optional<bool> publisherTrusted;
        bool refuses;
    } cases[] = {
        {"trusted publisher", ERROR_SUCCESS, true, false},
        {"not a trusted publisher", ERROR_SUCCESS, false, true},
        {"store unreadable", ERROR_SUCCESS, std::nullopt, false},
        {"broken, whatever the store says", TRUST_E_BAD_DIGEST, std::nullopt, true},
        {"wintrust missing", E_NOTIMPL, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SignatureCheck check;
        check.answer = c.answer;
        check.reason = 0;
        check.publisherTrusted = c.publisherTrusted;
        EXPECT_EQ(SignatureRefuses(check), c.refuses) << c.name;
    }
}

// ---- Policy values ----


TEST(PolicyNumber, DwordsAndDecimalTextOnly)
{
    const struct {
        const char* label;
        DWORD type;
        std::vector<BYTE> data;
        std::optional<DWORD> number;
    } cases[] = {
        {"dword 0", REG_DWORD, Number(0), 0u},
        {"dword 1", REG_DWORD, Number(1), 1u},
        {"dword 2", REG_DWORD, Number(2), 2u},
        {"text 0", REG_SZ, Text(L"0"), 0u},
        {"text 1 with blanks", REG_SZ, Text(L" 1 "), 1u},
        {"text without its terminator", REG_SZ, {'2', 0}, 2u},
        {"empty text", REG_SZ, Text(L""), std::nullopt},
        {"text not a number", REG_SZ, Text(L"on"), std::nullopt},
        {"text with a sign", REG_SZ, Text(L"-1"), std::nullopt},
        {"text with more after the number", REG_SZ, Text(L"1x"), std::nullopt},
        {"text too long for a number", REG_SZ, Text(L"12345678901"), std::nullopt},
        {"short dword", REG_DWORD, {1, 0}, std::nullopt},
        {"qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"binary", REG_BINARY, {1, 0, 0, 0}, std::nullopt},
        {"expandable text", REG_EXPAND_SZ, Text(L"1"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PolicyNumber(c.type, c.data.data(), static_cast<DWORD>(c.data.size())), c.number) << c.label;
    }
}

TEST(AddInPolicyKey, IsTheUsersExcelPolicyKeyOfTheVersion)
{
    EXPECT_EQ(AddInPolicyKeyPath(L"16.0"), L"Software\\Policies\\Microsoft\\Office\\16.0\\Excel");
    EXPECT_EQ(CloudPolicyKeyPath(L"16.0"), L"Software\\Policies\\Microsoft\\Cloud\\Office\\16.0\\Excel");
}

// A user's root of its own, so the real policy keys stay untouched.
const wchar_t scratchRoot[] = L"Software\\addin-tool-tests\\policy-root";

struct PolicyValue {
    const wchar_t* key;  // below the version's Excel key
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
    bool cloud = false;  // under Cloud Policy's key rather than Group Policy's
};

// The values one after the other, in the order they are written.
std::vector<PolicyValue> Then(std::vector<PolicyValue> first, const std::vector<PolicyValue>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// count values of the managed list naming other add-ins, 1 each; their
// names sort after prefix (the registry may enumerate by name or by age).
std::vector<PolicyValue> Fillers(DWORD count, const wchar_t* prefix)
{
    std::vector<PolicyValue> values;
    for (DWORD i = 0; i < count; ++i) {
        values.push_back({L"Resiliency\\AddinList", prefix + std::to_wstring(100000 + i) + L".xll", REG_DWORD, Number(1)});
    }
    return values;
}

struct PolicyCase {
    const char* label;
    std::vector<PolicyValue> values;
    bool blocked;
    bool signaturesRequired;
};

const wchar_t addInPath[] = L"C:\\Add-ins\\Pricing.xll";

TEST(ReadAddInPolicy, ReadsEachPolicyOnlyFromADefiniteValue)
{
    const wchar_t* list = L"Resiliency\\AddinList";
    const PolicyCase cases[] = {
        {"none", {}, false, false},
        {"signatures required", {{L"Security", L"requireaddinsig", REG_DWORD, Number(1)}}, false, true},
        {"signatures not required", {{L"Security", L"requireaddinsig", REG_DWORD, Number(0)}}, false, false},
        {"signatures required as text", {{L"Security", L"requireaddinsig", REG_SZ, Text(L"1")}}, false, false},
        {"unmanaged blocked as text", {{L"Resiliency", L"RestrictToList", REG_SZ, Text(L"1")}}, false, false},
        {"list on as text",
         {{list, L"policyon", REG_SZ, Text(L"1")}, {list, L"Pricing.xll", REG_SZ, Text(L"0")}}, true, false},
        {"signatures malformed", {{L"Security", L"requireaddinsig", REG_BINARY, {1}}}, false, false},
        {"listed 0 by file name",
         {{list, L"policyon", REG_DWORD, Number(1)}, {list, L"Pricing.xll", REG_SZ, Text(L"0")}}, true, false},
        {"listed 0 by full path in another case",
         {{list, L"policyon", REG_DWORD, Number(1)}, {list, L"c:\\add-ins\\PRICING.XLL", REG_SZ, Text(L"0")}},
         true, false},
        {"listed 0 as a dword",
         {{list, L"policyon", REG_DWORD, Number(1)}, {list, L"Pricing.xll", REG_DWORD, Number(0)}}, true, false},
        {"listed 0 while the list is off", {{list, L"Pricing.xll", REG_SZ, Text(L"0")}}, false, false},
        {"listed 0 while policyon is 0",
         {{list, L"policyon", REG_DWORD, Number(0)}, {list, L"Pricing.xll", REG_SZ, Text(L"0")}}, false, false},
        {"listed 1", {{list, L"policyon", REG_DWORD, Number(1)}, {list, L"Pricing.xll", REG_SZ, Text(L"1")}}, false,
         false},
        {"listed malformed",
         {{list, L"policyon", REG_DWORD, Number(1)}, {list, L"Pricing.xll", REG_SZ, Text(L"off")}}, false, false},
        {"another add-in listed 0",
         {{list, L"policyon", REG_DWORD, Number(1)}, {list, L"Other.xll", REG_SZ, Text(L"0")}}, false, false},
        {"a folder of the path listed 0",
         {{list, L"policyon", REG_DWORD, Number(1)}, {list, L"C:\\Add-ins", REG_SZ, Text(L"0")}}, false, false},
        {"unmanaged blocked", {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)}}, true, false},
        {"unmanaged blocked, listed 1",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
          {list, L"policyon", REG_DWORD, Number(1)},
          {list, L"Pricing.xll", REG_SZ, Text(L"1")}},
         false, false},
        {"unmanaged blocked, listed 2 by full path",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
          {list, L"policyon", REG_DWORD, Number(1)},
          {list, addInPath, REG_SZ, Text(L"2")}},
         false, false},
        {"unmanaged blocked, listed 0",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
          {list, L"policyon", REG_DWORD, Number(1)},
          {list, L"Pricing.xll", REG_SZ, Text(L"0")}},
         true, false},
        {"unmanaged blocked, another add-in listed 1",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
          {list, L"policyon", REG_DWORD, Number(1)},
          {list, L"Other.xll", REG_SZ, Text(L"1")}},
         true, false},
        {"unmanaged blocked, listed 1 by another spelling of its path",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
          {list, L"policyon", REG_DWORD, Number(1)},
          {list, L"c:/ADD-IN~1/pricing.XLL", REG_SZ, Text(L"1")}},
         false, false},
        {"unmanaged blocked, a list value too long to read",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
          {list, L"policyon", REG_DWORD, Number(1)},
          {list, L"C:\\Other\\Pricing.xll", REG_SZ, Text(std::wstring(80, L'1'))}},
         false, false},
        {"unmanaged blocked, another add-in's list value too long to read",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
          {list, L"policyon", REG_DWORD, Number(1)},
          {list, L"C:\\Other\\Rates.xll", REG_SZ, Text(std::wstring(80, L'1'))}},
         true, false},
        {"unmanaged blocked, a list exactly as long as is read",
         Then({{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)}, {list, L"policyon", REG_DWORD, Number(1)}},
              Fillers(maxManagedListValues - 1, L"b filler ")),
         true, false},
        {"listed 0 by another spelling of its path",
         {{list, L"policyon", REG_DWORD, Number(1)}, {list, L"C:/Add-ins/Pricing.xll", REG_SZ, Text(L"0")}},
         false, false},
        {"unmanaged not blocked", {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(0)}}, false, false},
        {"unmanaged malformed", {{L"Resiliency", L"RestrictToList", REG_SZ, Text(L"yes")}}, false, false},
        {"another version's policies",
         {{nullptr, L"requireaddinsig", REG_DWORD, Number(1)}, {nullptr, L"RestrictToList", REG_DWORD, Number(1)}},
         false, false},
        // Data that is no definite 0, 1 or 2 for a value naming the add-in.
        {"unmanaged blocked, listed 1 as expandable text",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
          {list, L"policyon", REG_DWORD, Number(1)},
          {list, L"Pricing.xll", REG_EXPAND_SZ, Text(L"1")}},
         false, false},
        {"unmanaged blocked, listed 1 as a qword",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
          {list, L"policyon", REG_DWORD, Number(1)},
          {list, L"Pricing.xll", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}}},
         false, false},
        {"unmanaged blocked, listed as text that is no number",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
          {list, L"policyon", REG_DWORD, Number(1)},
          {list, L"Pricing.xll", REG_SZ, Text(L"enabled")}},
         false, false},
        {"unmanaged blocked, listed 3",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
          {list, L"policyon", REG_DWORD, Number(1)},
          {list, L"Pricing.xll", REG_DWORD, Number(3)}},
         false, false},
        {"unmanaged blocked, listed 0 by another spelling of its path",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
          {list, L"policyon", REG_DWORD, Number(1)},
          {list, L"C:/Add-ins/Pricing.xll", REG_SZ, Text(L"0")}},
         false, false},
        // A list longer than is read: its listing past the cut is unknown.
        {"unmanaged blocked, listed 1 past the values read",
         Then(Then({{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
                    {list, L"policyon", REG_DWORD, Number(1)}},
                   Fillers(maxManagedListValues, L"a filler ")),
              {{list, L"Pricing.xll", REG_DWORD, Number(1)}}),
         false, false},
        {"listed 0, read before the cut",
         Then({{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
               {list, L"Pricing.xll", REG_DWORD, Number(0)},
               {list, L"policyon", REG_DWORD, Number(1)}},
              Fillers(maxManagedListValues, L"z filler ")),
         true, false},
        // Cloud Policy's settings before Group Policy's, one by one.
        {"signatures required by Cloud Policy", {{L"Security", L"requireaddinsig", REG_DWORD, Number(1), true}},
         false, true},
        {"signatures required by Group Policy, not by Cloud Policy",
         {{L"Security", L"requireaddinsig", REG_DWORD, Number(1)},
          {L"Security", L"requireaddinsig", REG_DWORD, Number(0), true}},
         false, false},
        {"signatures required by Cloud Policy, not by Group Policy",
         {{L"Security", L"requireaddinsig", REG_DWORD, Number(0)},
          {L"Security", L"requireaddinsig", REG_DWORD, Number(1), true}},
         false, true},
        {"unmanaged blocked by Cloud Policy", {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1), true}}, true,
         false},
        {"unmanaged blocked by Group Policy, not by Cloud Policy",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
          {L"Resiliency", L"RestrictToList", REG_DWORD, Number(0), true}},
         false, false},
        {"unmanaged blocked by Cloud Policy, not by Group Policy",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(0)},
          {L"Resiliency", L"RestrictToList", REG_DWORD, Number(1), true}},
         true, false},
        {"unmanaged blocked by Cloud Policy, listed 1 by Group Policy only",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1), true},
          {list, L"policyon", REG_DWORD, Number(1)},
          {list, L"Pricing.xll", REG_DWORD, Number(1)}},
         false, false},
        {"listed 0 by Cloud Policy",
         {{list, L"policyon", REG_DWORD, Number(1), true}, {list, L"Pricing.xll", REG_DWORD, Number(0), true}}, true,
         false},
        {"Cloud Policy's list taken whole over Group Policy's",
         {{L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)},
          {list, L"policyon", REG_DWORD, Number(1)},
          {list, L"Pricing.xll", REG_DWORD, Number(1)},
          {list, L"policyon", REG_DWORD, Number(1), true},
          {list, L"Other.xll", REG_DWORD, Number(1), true}},
         true, false},
        {"listed 0 by Group Policy, 1 by Cloud Policy",
         {{list, L"policyon", REG_DWORD, Number(1)},
          {list, L"Pricing.xll", REG_DWORD, Number(0)},
          {list, L"policyon", REG_DWORD, Number(1), true},
          {list, L"Pricing.xll", REG_DWORD, Number(1), true}},
         false, false},
    };
    for (const PolicyCase& c : cases) {
        RegDeleteTreeW(HKEY_CURRENT_USER, scratchRoot);
        UniqueKey root;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, scratchRoot, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, root.put(),
                                  nullptr),
                  ERROR_SUCCESS);
        for (const PolicyValue& value : c.values) {
            // A null key: the same names under another version's key.
            const std::wstring versionKey = value.cloud ? CloudPolicyKeyPath(L"16.0") : AddInPolicyKeyPath(L"16.0");
            const std::wstring keyPath = value.key != nullptr ? versionKey + L"\\" + value.key
                                                              : AddInPolicyKeyPath(L"15.0") + L"\\Security";
            UniqueKey key;
            ASSERT_EQ(RegCreateKeyExW(root.get(), keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                                      nullptr),
                      ERROR_SUCCESS);
            ASSERT_EQ(RegSetValueExW(key.get(), value.name.c_str(), 0, value.type, value.data.data(),
                                     static_cast<DWORD>(value.data.size())),
                      ERROR_SUCCESS);
        }
        const AddInPolicy policy = ReadAddInPolicy(root.get(), L"16.0", addInPath);
        EXPECT_EQ(policy.blocked, c.blocked) << c.label;
        EXPECT_EQ(policy.signaturesRequired, c.signaturesRequired) << c.label;
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\addin-tool-tests");
}

// One verdict for every spelling of a file that exists: its long path, its
// 8.3 path, its long path behind "\\?\".
TEST(ReadAddInPolicy, GivesOneVerdictForEverySpellingOfTheFile)
{
    const std::string folder = ScratchDir("policy-spellings") + "\\Long Folder Name";
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string narrow = folder + "\\PricingModel.xll";
    WriteFile(narrow, "add-in");
    const std::wstring longPath(narrow.begin(), narrow.end());
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetShortPathNameW(longPath.c_str(), buffer, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    const std::wstring shortPath(buffer, length);
    ASSERT_NE(shortPath, longPath) << "the file system gives no 8.3 name here";
    const std::wstring verbatim = L"\\\\?\\" + longPath;
    const wchar_t* list = L"Resiliency\\AddinList";
    const PolicyValue restricted = {L"Resiliency", L"RestrictToList", REG_DWORD, Number(1)};
    const PolicyValue listOn = {list, L"policyon", REG_DWORD, Number(1)};
    const struct {
        const char* label;
        std::vector<PolicyValue> values;
        std::wstring given;
        bool blocked;
    } cases[] = {
        {"long path 0, given the 8.3 path", {listOn, {list, longPath, REG_DWORD, Number(0)}}, shortPath, true},
        {"long path 0, given verbatim", {listOn, {list, longPath, REG_DWORD, Number(0)}}, verbatim, true},
        {"file name 0, given the 8.3 path", {listOn, {list, L"PricingModel.xll", REG_DWORD, Number(0)}}, shortPath,
         true},
        // A 0 naming only another spelling is a doubt: no refusal, even
        // while unmanaged add-ins are blocked.
        {"8.3 path 0, given the long path", {restricted, listOn, {list, shortPath, REG_DWORD, Number(0)}}, longPath,
         false},
        {"8.3 path 1, given the long path", {restricted, listOn, {list, shortPath, REG_DWORD, Number(1)}}, longPath,
         false},
        {"long path 1, given the 8.3 path", {restricted, listOn, {list, longPath, REG_DWORD, Number(1)}}, shortPath,
         false},
        {"verbatim path 1, given the long path", {restricted, listOn, {list, verbatim, REG_DWORD, Number(1)}},
         longPath, false},
        {"another file 1, given the 8.3 path",
         {restricted, listOn, {list, std::wstring(folder.begin(), folder.end()) + L"\\Other.xll", REG_DWORD, Number(1)}}, shortPath, true},
    };
    for (const auto& c : cases) {
        RegDeleteTreeW(HKEY_CURRENT_USER, scratchRoot);
        UniqueKey root;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, scratchRoot, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, root.put(),
                                  nullptr),
                  ERROR_SUCCESS);
        for (const PolicyValue& value : c.values) {
            UniqueKey key;
            ASSERT_EQ(RegCreateKeyExW(root.get(), (AddInPolicyKeyPath(L"16.0") + L"\\" + value.key).c_str(), 0,
                                      nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
                      ERROR_SUCCESS);
            ASSERT_EQ(RegSetValueExW(key.get(), value.name.c_str(), 0, value.type, value.data.data(),
                                     static_cast<DWORD>(value.data.size())),
                      ERROR_SUCCESS);
        }
        EXPECT_EQ(ReadAddInPolicy(root.get(), L"16.0", c.given).blocked, c.blocked) << c.label;
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\addin-tool-tests");
}

// ---- Signatures of real files ----

std::string ReadBytes(const std::string& path)
{
    std::string bytes;
    const UniqueHandle file(
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    char buffer[65536];
    DWORD read = 0;
    while (file && ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    return bytes;
}

// A copy of a signed file with one byte of its DOS stub changed: the stub is
// covered by the signature's digest.
std::string Tampered(const std::string& signedPath, const std::string& copy)
{
    std::string bytes = ReadBytes(signedPath);
    const size_t at = bytes.find("This program");
    if (at != std::string::npos) {
        bytes[at] = 't';
    }
    WriteFile(copy, bytes);
    return copy;
}

bool UnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A copy of the trusted publisher's signed demo with its certificate table
// damaged.
std::string Damaged(DamagedTable how, const std::string& copy)
{
    EXPECT_TRUE(WriteDamagedSignature(SignedDemo("trusted"), how, copy));
    return copy;
}

struct SignedFileCase {
    const char* label;
    std::string path;
    std::optional<LONG> answer;  // none: the system's own (it differs between systems)
    std::optional<bool> publisherTrusted;
    CertificateTable table;
    bool refuses;
};

TEST(CheckSignature, GivesTheSystemsAnswerAndWhetherTheSignerIsATrustedPublisher)
{
    if (!ADDIN_TESTS_SIGNED_DEMO) {
        GTEST_SKIP() << "this build has no signed demo add-in (openssl or osslsigncode missing)";
    }
    const std::string dir = ScratchDir("signatures");
    {
        // No root vouches for it yet: not trusted either way. Windows
        // answers CERT_E_UNTRUSTEDROOT; Wine 8 checks no root for a
        // self-signed signer and answers success.
        const std::string other = SignedDemo("other");
        const SignatureCheck check = CheckSignature(std::wstring(other.begin(), other.end()));
        const LONG expected = UnderWine() ? ERROR_SUCCESS : CERT_E_UNTRUSTEDROOT;
        EXPECT_EQ(check.answer, expected) << "0x" << std::hex << static_cast<unsigned long>(check.answer);
        EXPECT_EQ(check.publisherTrusted, false);
        EXPECT_TRUE(SignatureRefuses(check));
    }
    const TestPublishers publishers;
    const CertificateTable none = CertificateTable::None;
    const CertificateTable wellFormed = CertificateTable::WellFormed;
    const CertificateTable malformed = CertificateTable::Malformed;
    const SignedFileCase cases[] = {
        {"unsigned", BinDir() + "\\Demo.xll", TRUST_E_NOSIGNATURE, std::nullopt, none, true},
        {"signed by a trusted publisher", SignedDemo("trusted"), ERROR_SUCCESS, true, wellFormed, false},
        {"signed by a publisher not in the store", SignedDemo("other"), ERROR_SUCCESS, false, wellFormed, true},
        {"signed, then changed", Tampered(SignedDemo("trusted"), dir + "\\tampered.xll"), TRUST_E_BAD_DIGEST,
         std::nullopt, wellFormed, true},
        // The entry's header intact, its PKCS#7 bytes zeroed: the system
        // answers (Wine 8: CRYPT_E_ASN1_BADTAG), and every answer refuses.
        {"signature zeroed", Damaged(DamagedTable::ZeroedBlob, dir + "\\zeroed.xll"), std::nullopt, std::nullopt,
         wellFormed, true},
        // Not handed to WinVerifyTrust at all.
        {"entry of an unknown revision", Damaged(DamagedTable::WrongRevision, dir + "\\revision.xll"),
         TRUST_E_NOSIGNATURE, std::nullopt, malformed, true},
        {"entry of another type", Damaged(DamagedTable::WrongType, dir + "\\type.xll"), TRUST_E_NOSIGNATURE,
         std::nullopt, malformed, true},
        {"entry longer than the table", Damaged(DamagedTable::PastTheTable, dir + "\\past.xll"),
         TRUST_E_NOSIGNATURE, std::nullopt, malformed, true},
        {"entry of type 1 (X.509)", Damaged(DamagedTable::TypeOne, dir + "\\x509.xll"), TRUST_E_NOSIGNATURE,
         std::nullopt, malformed, true},
    };
    for (const SignedFileCase& c : cases) {
        const SignatureCheck check = CheckSignature(std::wstring(c.path.begin(), c.path.end()));
        if (c.answer) {
            EXPECT_EQ(check.answer, *c.answer)
                << c.label << ": 0x" << std::hex << static_cast<unsigned long>(check.answer);
        }
        EXPECT_EQ(check.publisherTrusted, c.publisherTrusted) << c.label;
        EXPECT_EQ(check.table, c.table) << c.label;
        EXPECT_EQ(SignatureRefuses(check), c.refuses)
            << c.label << ": 0x" << std::hex << static_cast<unsigned long>(check.answer) << " reason "
            << check.reason;
        // No catalog of the system lists the test's own files.
        EXPECT_FALSE(check.inACatalog) << c.label;
    }
}

TEST(CertificateTable, ReadsNoneFromAnUnsignedImageAndUnreadFromAnythingElse)
{
    const std::string dir = ScratchDir("certificate-tables");
    WriteFile(dir + "\\text.xll", "not an image");
    const std::string text = dir + "\\text.xll";
    const std::string demo = BinDir() + "\\Demo.xll";
    EXPECT_EQ(ReadCertificateTable(std::wstring(demo.begin(), demo.end())), CertificateTable::None);
    EXPECT_EQ(ReadCertificateTable(std::wstring(text.begin(), text.end())), CertificateTable::Unread);
    EXPECT_EQ(ReadCertificateTable(L"C:\\no such folder\\x.xll"), CertificateTable::Unread);
}

}  // namespace
}  // namespace addin::test
