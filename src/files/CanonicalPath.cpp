#include "files/CanonicalPath.h"

#include <windows.h>

#include <vector>

namespace addin {

namespace {

// One of the path functions that fill a buffer and give the length they
// need when it is too small; empty when the call fails.
template <typename Call>
std::wstring Filled(Call call)
{
    DWORD size = MAX_PATH;
    for (;;) {
        std::vector<wchar_t> buffer(size);
        const DWORD length = call(buffer.data(), size);
        if (length == 0) {
            return {};
        }
        if (length < size) {
            return std::wstring(buffer.data(), length);
        }
        size = length + 1;
    }
}

std::wstring FullPath(const std::wstring& path)
{
    return Filled([&path](wchar_t* buffer, DWORD size) {
        return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
    });
}

std::wstring LongPath(const std::wstring& path)
{
    return Filled([&path](wchar_t* buffer, DWORD size) { return GetLongPathNameW(path.c_str(), buffer, size); });
}

bool StartsWith(std::wstring_view text, std::wstring_view start) noexcept
{
    return text.size() >= start.size() &&
           CompareStringOrdinal(text.data(), static_cast<int>(start.size()), start.data(),
                                static_cast<int>(start.size()), TRUE) == CSTR_EQUAL;
}

// GetFullPathNameW leaves a "\\?\" path as it is; the prefix goes only where
// the path without it names the same file.
std::wstring WithoutVerbatimPrefix(const std::wstring& full)
{
    std::wstring rest;
    if (StartsWith(full, L"\\\\?\\UNC\\")) {
        rest = L"\\\\" + full.substr(8);
    } else if (StartsWith(full, L"\\\\?\\") && full.size() >= 7 && full[5] == L':' && full[6] == L'\\' &&
               ((full[4] >= L'A' && full[4] <= L'Z') || (full[4] >= L'a' && full[4] <= L'z'))) {
        rest = full.substr(4);
    } else {
        return full;
    }
    return FullPath(rest) == rest ? rest : full;
}

// Long names for as much of the path as exists: the whole path, else its
// longest existing folder with the rest as given.
std::wstring WithLongNames(const std::wstring& path)
{
    const std::wstring whole = LongPath(path);
    if (!whole.empty()) {
        return whole;
    }
    std::size_t end = path.size();
    while (end > 0) {
        const std::size_t separator = path.find_last_of(L'\\', end - 1);
        // Up to the root, where nothing is left to expand.
        if (separator == std::wstring::npos || separator < 3 || path[separator - 1] == L':') {
            break;
        }
        std::wstring head = LongPath(path.substr(0, separator));
        if (!head.empty()) {
            if (head.back() != L'\\') {
                head += L'\\';
            }
            return head + path.substr(separator + 1);
        }
        end = separator;
    }
    return path;
}

}  // namespace

std::wstring CanonicalPath(const std::wstring& path)
{
    if (path.empty() || path.find(L'\0') != std::wstring::npos) {
        return path;
    }
    // A "\\?\" path is full as written, and nothing in it is to be
    // changed: the prefix is there to reach names the other spellings
    // cannot (Wine's GetFullPathNameW would resolve it all the same).
    const std::wstring full = StartsWith(path, L"\\\\?\\") ? path : FullPath(path);
    if (full.empty()) {
        return path;
    }
    return WithLongNames(WithoutVerbatimPrefix(full));
}

bool HasFolderPart(std::wstring_view text) noexcept
{
    return text.find_first_of(L"\\/:") != std::wstring_view::npos;
}

}  // namespace addin
