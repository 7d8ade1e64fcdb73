#pragma once

// The one spelling of a path that the tool compares, hands to the
// application and looks up in lists: the file a path names, whatever way it
// was typed. Windows accepts many spellings of one file ("C:\A\b.xll ",
// "C:\A\b.xll.", "C:/A/b.xll", "C:\A\.\b.xll", "C:\PROG~1\B~1.XLL",
// "\\?\C:\A\b.xll", a relative path); the application lists each add-in under
// the one it was added by, so two spellings would be two add-ins.

#include <string>
#include <string_view>

namespace addin {

// The canonical form of path:
//   1. made full with GetFullPathNameW against this process's current
//      folder: slashes become backslashes, "." and ".." are resolved, and the
//      last name loses its trailing blanks and dots, as every Win32 call that
//      opens the path would take it;
//      A "\\?\" path is taken as written: that prefix turns all of this off.
//   2. a "\\?\X:\..." or "\\?\UNC\server\share\..." path loses its prefix
//      when the rest, made full, is the rest itself: the prefix then changes
//      nothing about which file is meant (a name ending in a blank or dot, or
//      holding "." or "..", keeps it, since only the prefix reaches it);
//   3. every 8.3 name in it is given its long name (GetLongPathNameW), as
//      far as the path exists: a file that is gone keeps its own name, while
//      the folders that still exist are expanded.
// Letter case is left as given: names are compared without it. The path as
// given when it cannot be made full (empty, holding a NUL, refused by the
// system). Reads the file system; never throws but for memory.
std::wstring CanonicalPath(const std::wstring& path);

// Whether text names a folder as well as a file: it holds a backslash, a
// slash or a drive's colon. A bare name is an add-in's name, not a path.
bool HasFolderPart(std::wstring_view text) noexcept;

}  // namespace addin
