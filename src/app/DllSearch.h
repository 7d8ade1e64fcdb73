#pragma once

namespace addin {

// Loads DLLs from the system folder alone from here on. Installer tools are
// often run from a download or share folder, where a planted DLL would
// otherwise be found first. True when the system could be told; Windows 7
// without its loader update cannot, and the run goes on as before.
bool RestrictDllSearch() noexcept;

}  // namespace addin
