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

// The first DLL, in import order and depth first, that no search finds for
// the add-in at addInPath (already read as addIn) loaded by the application
// (its executable) of the same machine; none when every one is found or a
// doubt remains, and when the system folders of that machine are out of
// reach.
std::optional<std::string> MissingDependency(const std::wstring& addInPath, const PeImage& addIn,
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

}  // namespace addin
