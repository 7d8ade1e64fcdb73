#include "files/AddInList.h"

#include "files/AddInNames.h"

namespace addin {

namespace {

bool IsBlank(wchar_t c) noexcept
{
    return c == L' ' || c == L'\t';
}

bool IsAsciiLetter(wchar_t c) noexcept
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

std::wstring_view TrimBlanks(std::wstring_view text) noexcept
{
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A file name alone, without a folder or drive.
bool IsBareFileName(std::wstring_view path) noexcept
{
    return path.find_first_of(L"\\/:") == std::wstring_view::npos;
}

// A registry string as stored: its terminating null, if any, dropped.
std::wstring StoredString(const std::vector<wchar_t>& data, DWORD bytes)
{
    std::size_t length = bytes / sizeof(wchar_t);
    while (length > 0 && data[length - 1] == L'\0') {
        --length;
    }
    return std::wstring(data.data(), length);
}

}  // namespace

bool IsOpenValueName(std::wstring_view name) noexcept
{
    if (name.size() < 4 || !EqualsNoCase(name.substr(0, 4), L"OPEN")) {
        return false;
    }
    for (const wchar_t c : name.substr(4)) {
        if (c < L'0' || c > L'9') {
            return false;
        }
    }
    return true;
}

std::optional<std::wstring> ParseOpenValue(std::wstring_view data, const std::wstring& addInsFolder)
{
    std::wstring_view rest = TrimBlanks(data);
    while (!rest.empty() && rest.front() == L'/') {
        std::size_t end = 1;
        while (end < rest.size() && IsAsciiLetter(rest[end])) {
            ++end;
        }
        if (end == 1 || end == rest.size() || !IsBlank(rest[end])) {
            return std::nullopt;
        }
        // What follows /A is a ProgID, never a file.
        if (EqualsNoCase(rest.substr(0, end), L"/A")) {
            return std::nullopt;
        }
        rest = TrimBlanks(rest.substr(end));
    }
    std::wstring_view path = rest;
    if (!rest.empty() && rest.front() == L'"') {
        const std::size_t close = rest.find(L'"', 1);
        if (close == std::wstring_view::npos) {
            return std::nullopt;
        }
        path = rest.substr(1, close - 1);
    }
    if (path.empty()) {
        return std::nullopt;
    }
    if (IsBareFileName(path)) {
        return addInsFolder + L"\\" + std::wstring(path);
    }
    return std::wstring(path);
}

std::optional<std::vector<std::wstring>> ReadOpenAddIns(HKEY options, const std::wstring& addInsFolder)
{
    DWORD valueCount = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (RegQueryInfoKeyW(options, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount, &longestName,
                         &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::vector<std::wstring> paths;
    std::vector<wchar_t> name(longestName + 1);
    std::vector<wchar_t> data(longestData / sizeof(wchar_t) + 1);
    for (DWORD index = 0; index < valueCount; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        const LONG result = RegEnumValueW(options, index, name.data(), &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &bytes);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        // The key changed under us (a value grew or went): the list as a
        // whole is not known.
        if (result != ERROR_SUCCESS) {
            return std::nullopt;
        }
        if (type != REG_SZ || !IsOpenValueName(std::wstring_view(name.data(), nameLength))) {
            continue;
        }
        if (std::optional<std::wstring> path = ParseOpenValue(StoredString(data, bytes), addInsFolder)) {
            paths.push_back(std::move(*path));
        }
    }
    return paths;
}

bool ListsAddIn(const std::vector<std::wstring>& paths, std::wstring_view wanted)
{
    for (const std::wstring& path : paths) {
        if (IsWantedAddIn(AddInFileName(path), [&path] { return std::wstring_view(path); }, wanted)) {
            return true;
        }
    }
    return false;
}

std::wstring ApplicationVersionKey(HKEY classesRoot, const std::wstring& progId)
{
    wchar_t text[128] = {};
    DWORD bytes = sizeof text;
    if (RegGetValueW(classesRoot, (progId + L"\\CurVer").c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text, &bytes) !=
        ERROR_SUCCESS) {
        return {};
    }
    const std::wstring_view curVer(text);
    const std::wstring prefix = progId + L".";
    if (curVer.size() <= prefix.size() || !EqualsNoCase(curVer.substr(0, prefix.size()), prefix)) {
        return {};
    }
    const std::wstring_view major = curVer.substr(prefix.size());
    for (const wchar_t c : major) {
        if (c < L'0' || c > L'9') {
            return {};
        }
    }
    return std::wstring(major) + L".0";
}

std::wstring AddInListKeyPath(const std::wstring& versionKey)
{
    return L"Software\\Microsoft\\Office\\" + versionKey + L"\\Excel\\Options";
}

std::wstring UserAddInsFolder()
{
    wchar_t folder[MAX_PATH * 4] = {};
    const DWORD length = GetEnvironmentVariableW(L"APPDATA", folder, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4) {
        return {};
    }
    return std::wstring(folder, length) + L"\\Microsoft\\AddIns";
}

}  // namespace addin
