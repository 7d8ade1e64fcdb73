#pragma once

// How an add-in is recognised from the text a user gives for it: by its file
// name (the application's Name) or by its full path (FullName). One rule for
// every list the tool searches, the application's and the registry's alike.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "files/SameFile.h"

namespace addin {

// Equal lengths in UTF-16 code units and equal code units, ASCII letters
// compared without case. Every other letter must match exactly, as towupper
// leaves it in the "C" locale.
bool EqualsNoCase(std::wstring_view text, std::wstring_view wanted) noexcept;

// The name the application gives an add-in: its full name after the last
// backslash or slash.
std::wstring_view AddInFileName(std::wstring_view fullName) noexcept;

// Whether the add-in is the wanted one: its name equals wanted, or else its
// full name does, or else, for a wanted path, its full name is that very file
// under another spelling (slashes, case, an 8.3 name): a full path means that
// one file, and an uninstall by path must not answer Success for a file it
// did not find. fullName() is called only when the name did not match: from
// the application, the full name is one more call; it is called once.
template <typename FullName>
bool IsWantedAddIn(std::wstring_view name, FullName fullName, std::wstring_view wanted)
{
    if (EqualsNoCase(name, wanted)) {
        return true;
    }
    const auto& fullText = fullName();
    const std::wstring_view full(fullText);
    if (EqualsNoCase(full, wanted)) {
        return true;
    }
    const std::wstring_view wantedName = AddInFileName(wanted);
    // Only a file of the wanted name is opened to compare.
    return wantedName.size() != wanted.size() && EqualsNoCase(name, wantedName) && IsSameFile(full, wanted);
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

}  // namespace addin
