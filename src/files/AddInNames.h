#pragma once

// How an add-in is recognised from the text a user gives for it: by its file
// name (the application's Name) or by its full path (FullName). One rule for
// every list the tool searches, the application's and the registry's alike.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/CanonicalPath.h"
#include "files/SameFile.h"

namespace addin {

// Equal as the file system compares names: CompareStringOrdinal, ignoring
// case, which maps every letter to its upper case by the system's table, not
// only a to z (cafe with an acute e is CAFE with an acute E). Names of files
// are compared so by Windows itself: two names that differ only so are one
// file in one folder.
bool EqualsNoCase(std::wstring_view text, std::wstring_view wanted) noexcept;

// The name the application gives an add-in: its full name after the last
// backslash or slash.
std::wstring_view AddInFileName(std::wstring_view fullName) noexcept;

// What the text a user gives for an add-in asks for. Text with a folder part
// (files/CanonicalPath's HasFolderPart) is a path, and means that one file
// under any spelling: it is made canonical once, here. Any other text is a
// name, and means every add-in of that name; it loses the blanks and dots it
// ends with, as a file name would (no add-in's name ends so).
class WantedAddIn final {
public:
    explicit WantedAddIn(std::wstring_view text);

    // The text as given.
    std::wstring_view Text() const noexcept { return text; }
    bool IsPath() const noexcept { return isPath; }
    // A path's canonical form; a name as it is meant.
    std::wstring_view Canonical() const noexcept { return canonical; }
    // The file name of the canonical form: the Name the application gives
    // the add-in of that file.
    std::wstring_view Name() const noexcept { return AddInFileName(canonical); }

private:
    std::wstring text;
    bool isPath = false;
    std::wstring canonical;
};

// A listed add-in's file name by its long name: the application keeps the
// spelling an add-in was added by, so a file added by its 8.3 path
// (C:\PROGRA~1\PRICIN~1.XLL) is listed under its short name. The long name of that file
// when its full name's file name holds a tilde and the file exists; else
// name as it is.
std::wstring LongFileName(std::wstring_view name, std::wstring_view fullName);

// Whether the add-in is the wanted one: its name or its full name equals the
// text as given, or
//   - for a wanted name, its file name (the long one, LongFileName) equals
//     it: an 8.3 name listed is the add-in of its long name;
//   - for a wanted path, its file name is the path's and its full name is
//     that very file under another spelling (slashes, case, an 8.3 name, a
//     hard link; SameFile.h): an uninstall by path must not answer Success
//     for a file it did not find, nor remove another version.
// fullName() is called only when the name did not match: from the
// application, the full name is one more call; it is called once.
template <typename FullName>
bool IsWantedAddIn(std::wstring_view name, FullName fullName, const WantedAddIn& wanted)
{
    if (EqualsNoCase(name, wanted.Text())) {
        return true;
    }
    const auto& fullText = fullName();
    const std::wstring_view full(fullText);
    if (EqualsNoCase(full, wanted.Text())) {
        return true;
    }
    if (!wanted.IsPath()) {
        return EqualsNoCase(name, wanted.Canonical()) || EqualsNoCase(LongFileName(name, full), wanted.Canonical());
    }
    // Only a file of the wanted name is opened to compare.
    return (EqualsNoCase(name, wanted.Name()) || EqualsNoCase(LongFileName(name, full), wanted.Name())) &&
           IsSameFile(full, wanted.Canonical());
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
auto WantedAddIns(std::size_t count, EntryAt entryAt, const WantedAddIn& wanted)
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
