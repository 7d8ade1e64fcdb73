#include "files/AddInList.h"

#include <algorithm>

#include "files/AddInNames.h"
#include "windows/Handles.h"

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

OpenValueName ClassifyOpenValueName(std::wstring_view name) noexcept
{
    OpenValueName result;
    if (name.size() < 4 || !EqualsNoCase(name.substr(0, 4), L"OPEN")) {
        return result;
    }
    const std::wstring_view number = name.substr(4);
    if (number.empty()) {
        result.kind = OpenValueName::Kind::Listed;
        return result;
    }
    if (IsAsciiLetter(number.front())) {
        return result;
    }
    result.kind = OpenValueName::Kind::Doubtful;
    // Nine digits at most: far more add-ins than anyone lists, and no
    // overflow.
    if (number.front() == L'0' || number.size() > 9) {
        return result;
    }
    unsigned long value = 0;
    for (const wchar_t c : number) {
        if (c < L'0' || c > L'9') {
            return result;
        }
        value = value * 10 + static_cast<unsigned long>(c - L'0');
    }
    result.kind = OpenValueName::Kind::Listed;
    result.number = value;
    return result;
}

std::optional<OpenValueData> ParseOpenValue(std::wstring_view data)
{
    OpenValueData parsed;
    std::wstring_view rest = TrimBlanks(data);
    while (!rest.empty() && rest.front() == L'/') {
        std::size_t end = 1;
        while (end < rest.size() && IsAsciiLetter(rest[end])) {
            ++end;
        }
        if (end == 1 || end == rest.size() || !IsBlank(rest[end])) {
            return std::nullopt;
        }
        parsed.automation = parsed.automation || EqualsNoCase(rest.substr(0, end), L"/A");
        rest = TrimBlanks(rest.substr(end));
    }
    if (!rest.empty() && rest.front() == L'"') {
        const std::size_t close = rest.find(L'"', 1);
        if (close != rest.size() - 1) {
            return std::nullopt;
        }
        rest = rest.substr(1, close - 1);
    } else if (rest.find(L'"') != std::wstring_view::npos) {
        return std::nullopt;
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    parsed.path = std::wstring(rest);
    return parsed;
}

namespace {

// One part of a path between backslashes, as Windows keeps it: a part that
// ends in a blank or a dot is stored without them, so it has two spellings.
bool IsPlainPart(std::wstring_view part) noexcept
{
    return !part.empty() && part != L"." && part != L".." && part.find(L':') == std::wstring_view::npos &&
           part.front() != L' ' && part.back() != L' ' && part.back() != L'.';
}

bool ArePlainParts(std::wstring_view parts, std::size_t atLeast) noexcept
{
    std::size_t count = 0;
    while (true) {
        const std::size_t separator = parts.find(L'\\');
        if (!IsPlainPart(parts.substr(0, separator))) {
            return false;
        }
        ++count;
        if (separator == std::wstring_view::npos) {
            return count >= atLeast;
        }
        parts.remove_prefix(separator + 1);
    }
}

}  // namespace

bool IsPlainStoredPath(std::wstring_view path) noexcept
{
    for (const wchar_t c : path) {
        if (c < 0x20 || c == L'%' || c == L'~' || c == L'/' || c == L'"') {
            return false;
        }
    }
    if (path.find_first_of(L"\\:") == std::wstring_view::npos) {
        return IsPlainPart(path);
    }
    if (path.size() > 3 && IsAsciiLetter(path[0]) && path[1] == L':' && path[2] == L'\\') {
        return ArePlainParts(path.substr(3), 1);
    }
    // \\server\share\file; \\?\ and \\.\ fail as parts "?" and ".".
    if (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\') {
        return path[2] != L'?' && ArePlainParts(path.substr(2), 3);
    }
    return false;
}

std::optional<std::vector<std::wstring>> ReadOpenAddIns(HKEY options)
{
    DWORD valueCount = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (RegQueryInfoKeyW(options, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount, &longestName,
                         &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::vector<std::wstring> paths;
    std::vector<unsigned long> numbers;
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
        const OpenValueName valueName = ClassifyOpenValueName(std::wstring_view(name.data(), nameLength));
        if (valueName.kind == OpenValueName::Kind::Other) {
            continue;
        }
        if (valueName.kind == OpenValueName::Kind::Doubtful || type != REG_SZ) {
            return std::nullopt;
        }
        const std::optional<OpenValueData> parsed = ParseOpenValue(StoredString(data, bytes));
        if (!parsed || (!parsed->automation && !IsPlainStoredPath(parsed->path))) {
            return std::nullopt;
        }
        numbers.push_back(valueName.number);
        if (!parsed->automation) {
            paths.push_back(parsed->path);
        }
    }
    // Numbered from 0 (OPEN) without a gap: the application stops at the
    // first number missing, so what follows a gap may not be loaded at all.
    std::sort(numbers.begin(), numbers.end());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] != i) {
            return std::nullopt;
        }
    }
    return paths;
}

namespace {

// A stored path as an entry of a list: its file name and itself.
struct StoredAddIn {
    std::wstring_view path;
    std::wstring_view Name() const { return AddInFileName(path); }
    std::wstring_view FullName() const { return path; }
};

}  // namespace

std::optional<bool> ListsAddIn(const std::vector<std::wstring>& paths, std::wstring_view wanted)
{
    const WantedAddIn wantedAddIn(wanted);
    if (wantedAddIn.IsPath()) {
        for (const std::wstring& path : paths) {
            if (AddInFileName(path).size() == path.size() && EqualsNoCase(path, wantedAddIn.Name())) {
                return std::nullopt;
            }
        }
    }
    return !WantedAddIns(
                paths.size(), [&paths](std::size_t index) { return StoredAddIn{paths[index]}; }, wantedAddIn)
                .empty();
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

}  // namespace addin

namespace addin {

std::optional<std::vector<std::wstring>> ReadUserAddInList(const std::wstring& versionKey)
{
    UniqueKey list;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, AddInListKeyPath(versionKey).c_str(), 0, KEY_QUERY_VALUE, list.put()) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return ReadOpenAddIns(list.get());
}

}  // namespace addin
