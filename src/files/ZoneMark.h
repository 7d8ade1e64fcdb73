#pragma once

// The Mark of the Web: the zone a file came from, as the system reads it
// from the file's Zone.Identifier stream.

#include <windows.h>

#include <optional>
#include <string>

namespace addin {

// The file's zone from its Mark of the Web, as the system reads it: through
// the system's own reader where there is one (an untrusted-zone answer is
// zone 4), else from the ZoneId in the [ZoneTransfer] section of its
// Zone.Identifier stream (ReadZoneIdText). None when it has no mark.
std::optional<DWORD> ReadZoneId(const std::wstring& path);

// The ZoneId of a Zone.Identifier stream's bytes, read as the system's
// profile reader reads it: ANSI, UTF-8 after its byte-order mark or UTF-16LE
// after its own; sections and keys in any case, blanks and quotes around
// values dropped, the number the value starts with taken and the rest of it
// ignored (a value that starts with none reads as 0). None when there is no
// such line.
std::optional<DWORD> ReadZoneIdText(const std::string& bytes);

}  // namespace addin
