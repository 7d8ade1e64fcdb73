#include "files/AddInNames.h"

#include <windows.h>

namespace addin {

bool EqualsNoCase(std::wstring_view text, std::wstring_view wanted) noexcept
{
    // Ordinal: no locale, no normalization, equal lengths in code units; the
    // empty text equals only itself.
    if (text.size() != wanted.size()) {
        return false;
    }
    if (text.empty()) {
        return true;
    }
    return CompareStringOrdinal(text.data(), static_cast<int>(text.size()), wanted.data(),
                                static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
}

std::wstring_view AddInFileName(std::wstring_view fullName) noexcept
{
    const std::size_t separator = fullName.find_last_of(L"\\/");
    return separator == std::wstring_view::npos ? fullName : fullName.substr(separator + 1);
}

WantedAddIn::WantedAddIn(std::wstring_view given) : text(given), isPath(HasFolderPart(given))
{
    if (isPath) {
        canonical = CanonicalPath(text);
        return;
    }
    std::size_t end = text.find_last_not_of(L". ");
    canonical = end == std::wstring::npos ? text : text.substr(0, end + 1);
}

std::wstring LongFileName(std::wstring_view name, std::wstring_view fullName)
{
    const std::wstring_view fileName = AddInFileName(fullName);
    if (fileName.find(L'~') == std::wstring_view::npos || !HasFolderPart(fullName)) {
        return std::wstring(name);
    }
    const std::wstring longPath = CanonicalPath(std::wstring(fullName));
    const std::wstring_view longName = AddInFileName(longPath);
    // Still the short name: the file is gone.
    return longName.find(L'~') == std::wstring_view::npos ? std::wstring(longName) : std::wstring(name);
}

}  // namespace addin
