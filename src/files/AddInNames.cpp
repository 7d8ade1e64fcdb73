#include "files/AddInNames.h"

namespace addin {

namespace {

// What towupper does in the "C" locale, without depending on the run-time's
// locale state: only a-z change.
wchar_t AsciiUpper(wchar_t c) noexcept
{
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

}  // namespace

bool EqualsNoCase(std::wstring_view text, std::wstring_view wanted) noexcept
{
    if (text.size() != wanted.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (AsciiUpper(text[i]) != AsciiUpper(wanted[i])) {
            return false;
        }
    }
    return true;
}

std::wstring_view AddInFileName(std::wstring_view fullName) noexcept
{
    const std::size_t separator = fullName.find_last_of(L"\\/");
    return separator == std::wstring_view::npos ? fullName : fullName.substr(separator + 1);
}

}  // namespace addin
