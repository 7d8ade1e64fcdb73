#include "files/AddInPolicy.h"

#include <climits>

#include <cwctype>
#include <vector>

#include "files/AddInNames.h"
#include "files/CanonicalPath.h"
#include "files/Signature.h"
#include "windows/Handles.h"

namespace addin {

namespace {

// Which types a value may have: the templates write requireaddinsig and
// RestrictToList as REG_DWORD alone, so text there is no definite value.
enum class Types { DwordOnly, DwordOrText };

// A policy's number, read from an open key; none when the key is not open or
// the value is missing or not a number.
std::optional<DWORD> ReadPolicyNumber(HKEY key, const wchar_t* name, Types types)
{
    if (key == nullptr) {
        return std::nullopt;
    }
    // Policy numbers are short; a longer value is no number anyway.
    BYTE data[64] = {};
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS
        || (types == Types::DwordOnly && type != REG_DWORD)) {
        return std::nullopt;
    }
    return PolicyNumber(type, data, size);
}

UniqueKey OpenPolicyKey(HKEY user, const std::wstring& path)
{
    UniqueKey key;
    if (RegOpenKeyExW(user, path.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
        return UniqueKey();
    }
    return key;
}

bool IsXll(const std::wstring& path)
{
    return path.size() >= 4 && EqualsNoCase(std::wstring_view(path).substr(path.size() - 4), L".xll");
}

// What the list of managed add-ins says of the add-in: the data of the
// values naming it by file name or full path, 0, 1 or 2 each.
struct ListedAs {
    bool disabled = false;  // some value names it with 0
    bool managed = false;   // some value names it, or a file of its name, with 1 or 2
    // Some value could not be read, or names a file of its name with data
    // that is no definite 0, 1 or 2, or the list was not read to its end.
    bool doubtful = false;
};

// Letters compared as the file system compares names, not only ASCII.
bool SameNameNoCase(std::wstring_view a, std::wstring_view b) noexcept
{
    return a.size() <= INT_MAX && b.size() <= INT_MAX &&
           CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
               CSTR_EQUAL;
}

// The file name of the path's 8.3 spelling, where the file system gives the
// file one; empty otherwise.
std::wstring ShortFileName(const std::wstring& path)
{
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    return std::wstring(AddInFileName(std::wstring_view(buffer, length)));
}

// path is the add-in's canonical path (CanonicalPath): a value naming it,
// or its file name, speaks of it for certain; a value naming another
// spelling of it (an 8.3 name, '/', a "\\?\" prefix) or a file of its
// name elsewhere only may.
ListedAs ReadManagedList(HKEY list, const std::wstring& path)
{
    ListedAs listed;
    if (list == nullptr) {
        return listed;
    }
    const std::wstring_view fileName = AddInFileName(path);
    const std::wstring shortFileName = ShortFileName(path);
    // Value names reach 16,383 characters.
    std::vector<wchar_t> name(16384);
    for (DWORD index = 0;; ++index) {
        if (index == maxManagedListValues) {
            // Any rest is unread: what it says of the add-in is unknown.
            DWORD probeLength = static_cast<DWORD>(name.size());
            if (RegEnumValueW(list, index, name.data(), &probeLength, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_NO_MORE_ITEMS) {
                listed.doubtful = true;
            }
            break;
        }
        BYTE data[64] = {};
        DWORD size = sizeof data;
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = REG_NONE;
        const LSTATUS status = RegEnumValueW(list, index, name.data(), &nameLength, nullptr, &type, data, &size);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        bool tooLong = false;
        if (status == ERROR_MORE_DATA) {
            // Too long to be a number: only its name tells whether it is a
            // doubt about the add-in.
            nameLength = static_cast<DWORD>(name.size());
            if (RegEnumValueW(list, index, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                listed.doubtful = true;
                continue;
            }
            tooLong = true;
        } else if (status != ERROR_SUCCESS) {
            // The key went away or cannot be read on: the rest is unknown.
            listed.doubtful = true;
            break;
        }
        const std::wstring_view valueName(name.data(), nameLength);
        const bool namesIt = SameNameNoCase(valueName, fileName) || SameNameNoCase(valueName, path);
        const std::wstring_view valueFileName = AddInFileName(valueName);
        // A file of its name in any folder, or another spelling of its path.
        const bool mayNameIt =
            namesIt || SameNameNoCase(valueFileName, fileName)
            || (!shortFileName.empty() && SameNameNoCase(valueFileName, shortFileName))
            || (HasFolderPart(valueName) && SameNameNoCase(CanonicalPath(std::wstring(valueName)), path));
        const std::optional<DWORD> setting = tooLong ? std::nullopt : PolicyNumber(type, data, size);
        if (setting == 0u && namesIt) {
            listed.disabled = true;
        } else if ((setting == 1u || setting == 2u) && mayNameIt) {
            // Enabled under any spelling: a list that may let it load never
            // blocks it.
            listed.managed = true;
        } else if (mayNameIt) {
            // Another type, text that is no such number, or a 0 naming
            // another spelling: what the application makes of it is not
            // known.
            listed.doubtful = true;
        }
    }
    return listed;
}

// A setting's number from the first of the keys that holds the value:
// Cloud Policy's before Group Policy's. A value the first key holds decides
// even when it is no definite number (then it reads as not set).
std::optional<DWORD> ReadSetting(HKEY cloud, HKEY group, const wchar_t* name, Types types)
{
    if (cloud != nullptr && RegQueryValueExW(cloud, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        return ReadPolicyNumber(cloud, name, types);
    }
    return ReadPolicyNumber(group, name, types);
}

// Whether the key holds any value at all.
bool HoldsValues(HKEY key)
{
    DWORD values = 0;
    return key != nullptr
           && RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr) == ERROR_SUCCESS
           && values > 0;
}

}  // namespace

std::wstring AddInPolicyKeyPath(const std::wstring& versionKey)
{
    return L"Software\\Policies\\Microsoft\\Office\\" + versionKey + L"\\Excel";
}

std::wstring CloudPolicyKeyPath(const std::wstring& versionKey)
{
    return L"Software\\Policies\\Microsoft\\Cloud\\Office\\" + versionKey + L"\\Excel";
}

std::optional<DWORD> PolicyNumber(DWORD type, const BYTE* data, DWORD size)
{
    if (type == REG_DWORD) {
        if (size != sizeof(DWORD)) {
            return std::nullopt;
        }
        DWORD number = 0;
        for (DWORD i = 0; i < sizeof(DWORD); ++i) {
            number |= static_cast<DWORD>(data[i]) << (8 * i);
        }
        return number;
    }
    if (type != REG_SZ) {
        return std::nullopt;
    }
    // UTF-16 code units, up to the first terminator.
    std::wstring text;
    for (DWORD i = 0; i + 1 < size; i += 2) {
        const wchar_t unit = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
        if (unit == L'\0') {
            break;
        }
        text += unit;
    }
    const size_t first = text.find_first_not_of(L" \t");
    const size_t last = text.find_last_not_of(L" \t");
    if (first == std::wstring::npos || last - first + 1 > 9) {
        return std::nullopt;
    }
    DWORD number = 0;
    for (size_t i = first; i <= last; ++i) {
        if (text[i] < L'0' || text[i] > L'9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<DWORD>(text[i] - L'0');
    }
    return number;
}

AddInPolicy ReadAddInPolicy(HKEY user, const std::wstring& versionKey, const std::wstring& path)
{
    AddInPolicy policy;
    const std::wstring cloud = CloudPolicyKeyPath(versionKey);
    const std::wstring group = AddInPolicyKeyPath(versionKey);
    const UniqueKey cloudSecurity = OpenPolicyKey(user, cloud + L"\\Security");
    const UniqueKey cloudResiliency = OpenPolicyKey(user, cloud + L"\\Resiliency");
    const UniqueKey cloudList = OpenPolicyKey(user, cloud + L"\\Resiliency\\AddinList");
    const UniqueKey security = OpenPolicyKey(user, group + L"\\Security");
    const UniqueKey resiliency = OpenPolicyKey(user, group + L"\\Resiliency");
    const UniqueKey groupList = OpenPolicyKey(user, group + L"\\Resiliency\\AddinList");

    policy.signaturesRequired =
        ReadSetting(cloudSecurity.get(), security.get(), L"requireaddinsig", Types::DwordOnly) == 1u;
    // The managed list is one setting: Cloud Policy's, when it holds one,
    // whole; never a mix of the two lists.
    const HKEY list = HoldsValues(cloudList.get()) ? cloudList.get() : groupList.get();
    // One verdict for every spelling of the file: the list is read against
    // its one canonical path.
    const ListedAs listed = ReadManagedList(list, CanonicalPath(path));
    // A 0 counts only while the list is in force; a 1 or 2 keeps the add-in
    // managed either way, so an unclear list never blocks.
    const bool listInForce = ReadPolicyNumber(list, L"policyon", Types::DwordOrText) == 1u;
    const bool unmanagedBlocked =
        ReadSetting(cloudResiliency.get(), resiliency.get(), L"RestrictToList", Types::DwordOnly) == 1u;
    policy.blocked = (listInForce && listed.disabled) || (unmanagedBlocked && !listed.managed && !listed.doubtful);
    return policy;
}

AddInFileVerdict CheckAddInPolicy(const std::wstring& path, const AddInPolicy& policy,
                                  std::optional<bool>* publisherTrusted)
{
    if (policy.blocked) {
        return AddInFileVerdict::BlockedByPolicy;
    }
    // An .xlam's signature is its VBA project's, which the application
    // judges under other settings.
    if (!policy.signaturesRequired || !IsXll(path)) {
        return AddInFileVerdict::Ok;
    }
    const SignatureCheck signature = CheckSignature(path);
    if (publisherTrusted != nullptr) {
        *publisherTrusted = signature.publisherTrusted;
    }
    return SignatureRefuses(signature) ? AddInFileVerdict::NotSignedByTrustedPublisher : AddInFileVerdict::Ok;
}

}  // namespace addin
