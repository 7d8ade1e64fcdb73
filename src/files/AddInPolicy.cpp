#include "files/AddInPolicy.h"

#include <climits>

#include <cwctype>
#include <vector>

#include "files/AddInNames.h"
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
    bool doubtful = false;  // some value could not be read
};

// Letters compared as the file system compares names, not only ASCII.
bool SameNameNoCase(std::wstring_view a, std::wstring_view b) noexcept
{
    return a.size() <= INT_MAX && b.size() <= INT_MAX &&
           CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
               CSTR_EQUAL;
}

ListedAs ReadManagedList(HKEY list, const std::wstring& path)
{
    ListedAs listed;
    if (list == nullptr) {
        return listed;
    }
    const std::wstring_view fileName = AddInFileName(path);
    // Value names reach 16,383 characters.
    std::vector<wchar_t> name(16384);
    for (DWORD index = 0; index < 65536; ++index) {
        BYTE data[64] = {};
        DWORD size = sizeof data;
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = REG_NONE;
        const LSTATUS status = RegEnumValueW(list, index, name.data(), &nameLength, nullptr, &type, data, &size);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS) {
            // A value too long to be a number may still name the add-in.
            listed.doubtful = true;
            continue;
        }
        const std::wstring_view valueName(name.data(), nameLength);
        const bool namesIt = SameNameNoCase(valueName, fileName) || SameNameNoCase(valueName, path);
        // Enabled under any spelling of a path to a file of its name (8.3,
        // '/', a variable): a list that may let it load never blocks it.
        const bool namesItsFileName = SameNameNoCase(AddInFileName(valueName), fileName);
        const std::optional<DWORD> setting = PolicyNumber(type, data, size);
        if (setting == 0u && namesIt) {
            listed.disabled = true;
        } else if ((setting == 1u || setting == 2u) && namesItsFileName) {
            listed.managed = true;
        }
    }
    return listed;
}

}  // namespace

std::wstring AddInPolicyKeyPath(const std::wstring& versionKey)
{
    return L"Software\\Policies\\Microsoft\\Office\\" + versionKey + L"\\Excel";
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
    const std::wstring root = AddInPolicyKeyPath(versionKey);
    const UniqueKey security = OpenPolicyKey(user, root + L"\\Security");
    const UniqueKey resiliency = OpenPolicyKey(user, root + L"\\Resiliency");
    const UniqueKey list = OpenPolicyKey(user, root + L"\\Resiliency\\AddinList");

    policy.signaturesRequired = ReadPolicyNumber(security.get(), L"requireaddinsig", Types::DwordOnly) == 1u;
    const ListedAs listed = ReadManagedList(list.get(), path);
    // A 0 counts only while the list is in force; a 1 or 2 keeps the add-in
    // managed either way, so an unclear list never blocks.
    const bool listInForce = ReadPolicyNumber(list.get(), L"policyon", Types::DwordOrText) == 1u;
    const bool unmanagedBlocked = ReadPolicyNumber(resiliency.get(), L"RestrictToList", Types::DwordOnly) == 1u;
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
    return SignatureAnswerRefuses(signature.answer, signature.reason) && !signature.inACatalog
               ? AddInFileVerdict::NotSignedByTrustedPublisher
               : AddInFileVerdict::Ok;
}

}  // namespace addin
