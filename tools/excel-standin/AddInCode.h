// What the application does with an XLL's code: loads it when the add-in is
// set installed and unloads it when it is set not installed. A file it
// cannot load puts up a modal prompt.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "Persist.h"

namespace addin::standin {

class AddInCode {
public:
    // Prompts go to journal, loads and unloads to loads; a prompt stays up
    // for promptMs.
    AddInCode(const Journal& journal, const Journal& loads, DWORD promptMs)
        : journal_(journal)
        , loads_(loads)
        , promptMs_(promptMs)
    {
    }
    AddInCode(const AddInCode&) = delete;
    AddInCode& operator=(const AddInCode&) = delete;

    // Loads an .xll (LoadLibrary, then xlAutoOpen when exported). False when
    // it cannot be loaded, once the prompt is dismissed. Other add-ins, and
    // .xll paths where no file is, count as loaded.
    bool Install(const std::wstring& path);
    // xlAutoClose when exported, then FreeLibrary, for an add-in loaded here.
    void Uninstall(const std::wstring& path);

private:
    const Journal& journal_;
    const Journal& loads_;
    DWORD promptMs_;
    std::map<std::wstring, HMODULE> loaded_;  // freed in Uninstall only; the process exit frees the rest
};

}  // namespace addin::standin
