#pragma once

// The system's own message texts, so tests never hard-code what differs
// between Windows and Wine.

#include <windows.h>

#include <cstdio>
#include <string>

namespace addin::test {

// The system's text for a code as it comes, line break included; empty when
// the system has none.
inline std::string SystemText(DWORD code)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) {
        LocalFree(text);
    }
    return result;
}

// The same without one trailing line break, as an error line shows it.
inline std::string SystemTextOneLine(DWORD code)
{
    std::string text = SystemText(code);
    if (text.size() > 1 && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
    }
    return text;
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
