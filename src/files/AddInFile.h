#pragma once

// What can be told about an add-in file before the application is touched:
// that it is a regular file on a disk, whether it came from the internet, and
// for an XLL whether it is a DLL that the installed application can load.
// Everything here reads headers, import tables and registry values only;
// nothing is run.

#include <windows.h>

#include <optional>
#include <string>

namespace addin {

// The absolute path of a command-line argument (process code page, which is
// UTF-8 under the manifest), made once with the wide functions so that the
// check and the application see the same path, at any length. Empty when the
// argument cannot be converted or made absolute.
std::wstring AbsoluteWidePath(const std::string& argument);

// A regular file on a disk: not a directory, device, pipe or console.
bool IsDiskFile(const std::wstring& path);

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

// The first check an add-in file fails, in the order they run.
enum class AddInFileVerdict {
    Ok,
    NotFound,        // no regular file on a disk at that path
    FromInternet,    // Zone.Identifier says internet (3) or restricted (4)
    NotADll,         // an .xll that is not a Windows DLL
    Is32BitOn64Bit,  // an x86 .xll against an x64 application
    Is64BitOn32Bit,  // an x64 .xll against an x86 application
    MissingDependency,  // an .xll importing a DLL that no search finds
    BlockedByPolicy,    // the user's policy blocks it (AddInPolicy)
    NotSignedByTrustedPublisher,  // signatures required, and an .xll's is missing, broken or distrusted
};

// Whether the imported DLLs are looked for; off, the other checks still run.
enum class DependencyCheck { On, Off };

// Checks the file at path (absolute, from AbsoluteWidePath). The application
// is the one progId names under classesRoot, read only for an x86 or x64 XLL;
// when its machine is unknown the bitness and dependency checks are
// skipped. For MissingDependency, missingDll (when given) receives the name
// as the import table spells it.
AddInFileVerdict CheckAddInFile(const std::wstring& path, HKEY classesRoot, const std::wstring& progId,
                                DependencyCheck dependencies = DependencyCheck::On,
                                std::string* missingDll = nullptr);

// What a process knows of the system folders: its own bitness, whether it
// runs under WOW64, and what GetSystemWindowsDirectory, GetSystemDirectory
// and GetSystemWow64Directory gave (empty when they failed).
struct SystemFolders {
    bool process64Bit = false;
    bool underWow64 = false;
    std::wstring windows;
    std::wstring system;
    std::wstring systemWow64;
};

// The system folder that holds DLLs of the machine, as this process reaches
// it; empty when it cannot (a 64-bit machine on 32-bit Windows).
std::wstring SystemFolderForMachine(WORD machine, const SystemFolders& folders);

}  // namespace addin
