#include "automation/ComError.h"

#include <cstdio>
#include <cstring>

namespace addin {

_com_error& _com_error::operator=(const _com_error& other) noexcept
{
    if (this != &other) {
        if (systemText != nullptr) {
            LocalFree(systemText);
            systemText = nullptr;
        }
        fallbackText[0] = '\0';
        hr = other.hr;
    }
    return *this;
}

_com_error::~_com_error()
{
    if (systemText != nullptr) {
        LocalFree(systemText);
    }
}

const char* _com_error::ErrorMessage() const noexcept
{
    if (systemText != nullptr) {
        return systemText;
    }
    if (fallbackText[0] != '\0') {
        return fallbackText;
    }
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<char*>(&text), 0, nullptr);
    if (length > 0 && text != nullptr) {
        TrimOneLineBreak(text);
        systemText = text;
        return systemText;
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    FormatFallbackText(hr, fallbackText);
    return fallbackText;
}

void RaiseComError(HRESULT hr)
{
    throw _com_error(hr);
}

void FormatFallbackText(HRESULT hr, char (&buffer)[32]) noexcept
{
    const unsigned long code = static_cast<unsigned long>(hr);
    if (code >= 0x80040200UL && code <= 0x8004FFFFUL && code != 0x80040200UL) {
        std::snprintf(buffer, sizeof buffer, "IDispatch error #%d", static_cast<int>(code - 0x80040200UL));
    } else {
        std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0lX", code);
    }
}

void TrimOneLineBreak(char* text) noexcept
{
    std::size_t length = std::strlen(text);
    if (length > 1 && text[length - 1] == '\n') {
        text[--length] = '\0';
        if (length > 0 && text[length - 1] == '\r') {
            text[--length] = '\0';
        }
    }
}

}  // namespace addin
