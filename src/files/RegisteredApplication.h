#pragma once

// The application COM starts for a ProgID, as far as it can be told from
// outside: its executable from the class's LocalServer32 command, that
// executable's machine and file version, the version its ProgID's CurVer
// names, and whether it is installed as a Store package.

#include <windows.h>

#include <optional>
#include <string>

namespace addin {

// From a PE image's file header.
struct PeHeader {
    WORD machine = 0;          // IMAGE_FILE_MACHINE_*
    WORD characteristics = 0;  // IMAGE_FILE_*
};

// The file header of a PE image: an MZ header whose e_lfanew leads to a PE
// signature, a whole file header and section table, and a file at least as
// long as its sections' raw data. None for anything else, a copy cut short
// included.
std::optional<PeHeader> ReadPeHeader(const std::wstring& path);

// The executable a LocalServer32 command starts: the quoted part, or for an
// unquoted command the shortest prefix ending before a blank (or the end)
// that names an existing file, as CreateProcess resolves it: a name without
// an extension is tried only with ".exe" added. Empty when no candidate
// exists, or when the path is not absolute (COM would not resolve it against
// this process's current folder).
std::wstring ServerExecutable(const std::wstring& command);

// The executable that COM would start for the ProgID: the class
// CLSIDFromProgID resolves it to, as the connection does, then that class's
// LocalServer32 under root (HKEY_CLASSES_ROOT for the real thing). The
// registry views are read in the order COM activates them for this process:
// its own bitness first, then the other; the first view that has a command
// decides. Empty when anything on the way is missing or unreadable.
std::wstring RegisteredServerExecutable(HKEY root, const std::wstring& progId);

// The machine of an executable; none when the path is empty or the file is
// not a readable PE image.
std::optional<WORD> ExecutableMachine(const std::wstring& executable);

// The machine of that executable (above). None when it is unknown or its
// file is unreadable.
std::optional<WORD> ServerMachine(HKEY root, const std::wstring& progId);

// Whether the application is installed as a Store package (under
// \WindowsApps\): its file system and user registry are virtualized, so
// its real folders and add-in list are not the ones seen from here.
bool IsStorePackage(const std::wstring& application);

// The major part of the executable's file version (VS_FIXEDFILEINFO's
// dwFileVersionMS high word). None when the file cannot be read as an image
// or has no well-formed version resource.
std::optional<WORD> ExecutableMajorVersion(const std::wstring& executable);

// The key of the registered application's version ("16.0"): CurVer's number
// under classesRoot, when it equals the major file version of the executable
// COM would start for progId. Empty when either cannot be read or they
// differ: the application itself must then be asked.
std::wstring CheckedApplicationVersionKey(HKEY classesRoot, const std::wstring& progId);

// The version key ("16.0") whose policies apply to the registered
// application: its executable's major file version, since that is what
// runs; CurVer's number under classesRoot only when the executable has no
// readable version. Empty when neither is known.
std::wstring PolicyVersionKey(HKEY classesRoot, const std::wstring& progId);

}  // namespace addin
