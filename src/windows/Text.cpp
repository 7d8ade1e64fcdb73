#include "windows/Text.h"

#include <cwchar>

namespace addin {

UniqueLocal FetchSystemMessage(DWORD code) noexcept
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    UniqueLocal owned(text);
    if (length == 0 || text == nullptr || text[0] == '\0') {
        owned.reset();
    }
    return owned;
}

std::string SystemMessageText(DWORD code)
{
    const UniqueLocal text = FetchSystemMessage(code);
    std::string result = text ? std::string(static_cast<const char*>(text.get())) : std::string();
    // The system ends its texts with CR LF; a caller puts its own line end.
    if (!result.empty() && result.back() == '\n') {
        result.pop_back();
        if (!result.empty() && result.back() == '\r') {
            result.pop_back();
        }
    }
    return result;
}

std::string ToUtf8(const std::wstring& text)
{
    if (text.empty()) {
        return std::string();
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0) {
        return std::string();
    }
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], size, nullptr, nullptr);
    return result;
}

std::wstring WideFromCodePage(const std::string& text)
{
    if (text.empty()) {
        return std::wstring();
    }
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) {
        return std::wstring();
    }
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &result[0], size);
    return result;
}

bool TryWideFromCodePage(const char* text, std::wstring& wide)
{
    const int count = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (count == 0) {
        return false;
    }
    wide.assign(static_cast<std::size_t>(count), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], count) == 0) {
        return false;
    }
    // Cut at the first terminator rather than at count - 1: with UTF-8 as the
    // code page, Wine's converter swallows the terminator after a cut-off
    // three-byte sequence and writes one character less.
    wide.resize(std::wcslen(wide.c_str()));
    return true;
}

}  // namespace addin
