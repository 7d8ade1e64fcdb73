#pragma once

// The system's own message texts, so tests never hard-code what differs
// between Windows and Wine.

#include <windows.h>

#include <cstdio>
#include <string>

#include "windows/Text.h"

namespace addin::test {

// The system's text for a code as it comes, line break included; empty when
// the system has none.
inline std::string SystemText(DWORD code)
{
    const UniqueLocal text = FetchSystemMessage(code);
    return text ? std::string(static_cast<const char*>(text.get())) : std::string();
}

// The same without one trailing line break, as an error line shows it.
inline std::string SystemTextOneLine(DWORD code)
{
    return SystemMessageText(code);
}

// What the tool prints after "Error: " for a code: the system's text, or
// its own naming of the code where the system has none.
inline std::string ErrorText(HRESULT hr)
{
    std::string text = SystemTextOneLine(static_cast<DWORD>(hr));
    if (text.empty()) {
        char fallback[32];
        std::snprintf(fallback, sizeof fallback, "Unknown error 0x%lX", static_cast<unsigned long>(hr));
        text = fallback;
    }
    return text;
}

}  // namespace addin::test
