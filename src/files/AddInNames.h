#pragma once

// How an add-in is recognised from the text a user gives for it: by its file
// name (the application's Name) or by its full path (FullName). One rule for
// every list the tool searches, the application's and the registry's alike.

#include <string_view>

namespace addin {

// Equal lengths in UTF-16 code units and equal code units, ASCII letters
// compared without case. Every other letter must match exactly, as towupper
// leaves it in the "C" locale.
bool EqualsNoCase(std::wstring_view text, std::wstring_view wanted) noexcept;

// Whether the add-in is the wanted one: its name equals wanted, or else its
// full name does. fullName() is called only when the name did not match: from
// the application, the full name is one more call.
template <typename FullName>
bool IsWantedAddIn(std::wstring_view name, FullName fullName, std::wstring_view wanted)
{
    return EqualsNoCase(name, wanted) || EqualsNoCase(fullName(), wanted);
}

// The name the application gives an add-in: its full name after the last
// backslash or slash.
std::wstring_view AddInFileName(std::wstring_view fullName) noexcept;

}  // namespace addin
