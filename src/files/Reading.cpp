#include "files/Reading.h"

#include <cwctype>
#include <vector>

#include "windows/Handles.h"

namespace addin {

namespace {

// Shared with everyone, so an add-in the application or an editor holds open
// can still be read.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

HANDLE OpenForReading(const std::wstring& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// A key's string value (the default value for a null name), or empty.
std::wstring RegistryText(HKEY root, const std::wstring& subKey, const wchar_t* name, REGSAM view,
                          Expansion expansion)
{
    UniqueKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE | view, key.put()) != ERROR_SUCCESS) {
        return {};
    }
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS
        || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes)
        != ERROR_SUCCESS) {
        return {};
    }
    buffer.back() = L'\0';  // a stored value need not end in a terminator
    std::wstring value(buffer.data());
    if (type == REG_EXPAND_SZ || (expansion == Expansion::Always && value.find(L'%') != std::wstring::npos)) {
        const DWORD length = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
        std::vector<wchar_t> expanded(length + 1, L'\0');
        if (length == 0 || ExpandEnvironmentStringsW(value.c_str(), expanded.data(), length + 1) == 0) {
            return {};
        }
        value = expanded.data();
    }
    return value;
}

bool IsExistingNonDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

}  // namespace addin
