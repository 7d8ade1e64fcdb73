#pragma once

#include <windows.h>

namespace addin {

// Loads a DLL of the system folder, and its own imports from there too: a
// bare name would let the search order find a planted copy first. Null when
// it cannot be loaded. The caller frees it (UniqueModule) or keeps it loaded.
HMODULE LoadSystemLibrary(const wchar_t* name) noexcept;

}  // namespace addin
