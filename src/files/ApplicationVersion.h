#pragma once

// Which version of the application is registered: the number its ProgID's
// CurVer names, trusted only when the registered executable's own file
// version agrees. The version picks the registry key of the user's add-in
// list ("16.0"); a CurVer left behind by another install would pick another
// version's list.

#include <windows.h>

#include <optional>
#include <string>

namespace addin {

// The major part of the executable's file version (VS_FIXEDFILEINFO's
// dwFileVersionMS high word). None when the file cannot be read as an image
// or has no well-formed version resource.
std::optional<WORD> ExecutableMajorVersion(const std::wstring& executable);

// The key of the registered application's version ("16.0"): CurVer's number
// under classesRoot, when it equals the major file version of the executable
// COM would start for progId. Empty when either cannot be read or they
// differ: the application itself must then be asked.
std::wstring CheckedApplicationVersionKey(HKEY classesRoot, const std::wstring& progId);

}  // namespace addin
