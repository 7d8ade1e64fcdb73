#pragma once

// How the file checks read what others own: files opened shared with every
// other process, and registry strings expanded as the system expands them.

#include <windows.h>

#include <string>

namespace addin {

// Opens a file to read, shared with everyone, so an add-in the application or
// an editor holds open can still be read. INVALID_HANDLE_VALUE on failure,
// with the last error set.
HANDLE OpenForReading(const std::wstring& path);

// How a stored string's environment references are read: as its type says,
// or always (the system expands an environment's Path of either type).
enum class Expansion { ByType, Always };

// A key's string value (the default value for a null name) in one registry
// view, expanded as asked; empty when missing, unreadable or not a string.
std::wstring RegistryText(HKEY root, const std::wstring& subKey, const wchar_t* name, REGSAM view,
                          Expansion expansion);

// Something other than a directory exists at the path.
bool IsExistingNonDirectory(const std::wstring& path);

// The text in lower case, as file names compare.
std::wstring Lower(std::wstring text);

}  // namespace addin
