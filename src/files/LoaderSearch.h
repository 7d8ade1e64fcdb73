#pragma once

// Where the loader looks for the DLLs an add-in imports, as far as it can be
// told from outside the application: the add-in's and the application's
// folders, the system folders of the add-in's bitness, Click-to-Run's
// virtual system folders, the PATH folders, KnownDLLs, API sets and
// side-by-side manifests, following the add-in's own DLLs a few levels deep.
// (Not to be confused with app/DllSearch, which restricts where this
// program's own DLLs are loaded from.)

#include <windows.h>

#include <optional>
#include <string>

#include "files/PeImage.h"

namespace addin {

// The work one check may do, counted in work rather than time so that a
// verdict never depends on the machine's load: the add-in's own DLLs read,
// and probes of folders (each listed folder once, each name once in a run).
constexpr size_t maxDependencyFiles = 64;
constexpr size_t maxDependencyProbes = 4096;
// No process environment holds a longer value: a Path value longer than
// that is not what the application gets, and the search stops on it.
constexpr size_t maxPathValueLength = 32767;

// What the search came to.
struct DependencyFinding {
    // The first DLL, in import order and depth first, that no search finds;
    // none when every one is found or may be found.
    std::optional<std::string> missing;
    // The work ran out before the search ended; nothing is missing then.
    bool stopped = false;
};

// Looks for the DLLs the add-in at addInPath (already read as addIn)
// imports, as the loader would for the application (its executable) of the
// same machine. Only the add-in's own DLLs, found in its folder or a PATH
// folder, are read in turn, to a depth of 4. Every doubt counts as found: a
// folder that cannot be probed, an import table that cannot be read whole,
// a manifest naming a dependent assembly; and the system folders of that
// machine out of reach end the search with nothing missing.
DependencyFinding FindMissingDependency(const std::wstring& addInPath, const PeImage& addIn,
                                        const std::wstring& application, WORD machine);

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

// A PATH folder as a process of the machine sees it, spelled so this
// process reaches the same folder: one under the Windows folder's System32
// is under that machine's system folder (SysWOW64 for a 32-bit process on
// 64-bit Windows, Sysnative for a 64-bit one seen from a 32-bit process),
// except in the folders the file system redirector leaves alone (catroot,
// catroot2, driverstore, drivers\etc, logfiles, spool). Any other folder,
// or one no system folder of the machine is reachable for, as it is.
std::wstring FolderAsMachineSeesIt(const std::wstring& folder, WORD machine, const SystemFolders& folders);

}  // namespace addin
