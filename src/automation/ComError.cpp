#include "automation/ComError.h"

#include <cstdio>
#include <cstring>

#include "windows/Text.h"

namespace addin {

_com_error& _com_error::operator=(const _com_error& other) noexcept
{
    if (this != &other) {
        systemText.reset();
        fallbackText[0] = '\0';
        hr = other.hr;
        detail = other.detail;
    }
    return *this;
}

const char* _com_error::ErrorMessage() const noexcept
{
    if (systemText) {
        return static_cast<const char*>(systemText.get());
    }
    if (fallbackText[0] != '\0') {
        return fallbackText;
    }
    systemText = FetchSystemMessage(static_cast<DWORD>(hr));
    if (systemText) {
        TrimOneLineBreak(static_cast<char*>(systemText.get()));
        return static_cast<const char*>(systemText.get());
    }
    FormatFallbackText(hr, fallbackText);
    return fallbackText;
}

void RaiseComError(HRESULT hr)
{
    throw _com_error(hr);
}

void RaiseComError(HRESULT hr, std::shared_ptr<const std::wstring> detail)
{
    throw _com_error(hr, std::move(detail));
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
