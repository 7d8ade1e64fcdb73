#pragma once

// How an add-in is recognised from the text a user gives for it: by its file
// name (the application's Name) or by its full path (FullName). One rule for
// every list the tool searches, the application's and the registry's alike.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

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

// Which entries of a list are the wanted add-in, in list order: every one
// that IsWantedAddIn, not only the first. A name means every add-in of that
// name: two versions of one add-in in two folders share it, and which of
// them the application lists first is not documented. entryAt(i) reads the
// i-th of count entries, an object with Name() and FullName() (asked only
// when the name did not match); an entry that is not wanted is dropped
// before the next is read. The application's list and the registry's go
// through here alike.
template <typename EntryAt>
auto WantedAddIns(std::size_t count, EntryAt entryAt, std::wstring_view wanted)
    -> std::vector<decltype(entryAt(std::size_t()))>
{
    std::vector<decltype(entryAt(std::size_t()))> found;
    for (std::size_t index = 0; index < count; ++index) {
        auto entry = entryAt(index);
        if (IsWantedAddIn(entry.Name(), [&entry] { return entry.FullName(); }, wanted)) {
            found.push_back(std::move(entry));
        }
    }
    return found;
}

// The name the application gives an add-in: its full name after the last
// backslash or slash.
std::wstring_view AddInFileName(std::wstring_view fullName) noexcept;

}  // namespace addin
