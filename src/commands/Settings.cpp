#include "commands/Settings.h"

#include <optional>
#include <string>

#include "commands/Catalog.h"
#include "windows/Text.h"

namespace addin {

namespace {

// Keeps every limit below INFINITE and within a signed 32-bit count of ms.
const DWORD longestSeconds = 2147483;

// A word-sized setting without the blanks around it; none when it is unset
// or too long to be one of the words it may hold. cmd keeps the blank of
// "set NAME=value && ...".
std::optional<std::string> ShortSetting(const char* variable)
{
    char text[32];
    const DWORD length = GetEnvironmentVariableA(variable, text, sizeof text);
    if (length == 0 || length >= sizeof text) {
        return std::nullopt;
    }
    DWORD first = 0;
    DWORD end = length;
    while (first < end && (text[first] == ' ' || text[first] == '\t')) {
        ++first;
    }
    while (end > first && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        --end;
    }
    return std::string(text + first, end - first);
}

}  // namespace

DWORD BusyTimeoutMs()
{
    return SecondsSettingMs(busyTimeoutSetting, 60);
}

DWORD CallTimeoutMs()
{
    return SecondsSettingMs(callTimeoutSetting, 300);
}

bool DependencyCheckEnabled()
{
    const std::optional<std::string> value = ShortSetting(dependencyCheckSetting);
    return !value || *value != "0";
}

bool PolicyCheckEnabled()
{
    const std::optional<std::string> value = ShortSetting(policyCheckSetting);
    return !value || *value != "0";
}

bool DetectThroughAutomationOnly()
{
    const std::optional<std::string> value = ShortSetting(detectSetting);
    return value && CompareStringOrdinal(WideFromCodePage(*value).c_str(), -1, L"automation", -1, TRUE) == CSTR_EQUAL;
}

std::optional<int> RetryExitCode()
{
    const std::optional<std::string> value = ShortSetting(retryCodeSetting);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    std::string::size_type i = 0;
    const bool negative = (*value)[0] == '-';
    if (negative || (*value)[0] == '+') {
        ++i;
    }
    if (i == value->size()) {
        return std::nullopt;
    }
    // Read in 64 bits: every value a 32-bit exit code can hold fits, and
    // ShortSetting's length keeps the digits short of overflowing it.
    long long code = 0;
    for (; i < value->size(); ++i) {
        const char digit = (*value)[i];
        if (digit < '0' || digit > '9' || code > 0xFFFFFFFFLL) {
            return std::nullopt;
        }
        code = code * 10 + (digit - '0');
    }
    if (negative) {
        code = -code;
    }
    // A code as signed (-2) or as unsigned (4294967294) names the same exit status.
    if (code < -2147483648LL || code > 0xFFFFFFFFLL || code == 0) {
        return std::nullopt;
    }
    return static_cast<int>(static_cast<unsigned int>(code & 0xFFFFFFFFLL));
}

std::wstring RunLogPath()
{
    const std::wstring name(logSetting, logSetting + sizeof logSetting - 1);  // ASCII
    const wchar_t* const variable = name.c_str();
    const DWORD size = GetEnvironmentVariableW(variable, nullptr, 0);
    if (size == 0) {
        return std::wstring();
    }
    std::wstring path(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(variable, &path[0], size);
    path.resize(length < size ? length : 0);
    // "set ADDIN_TOOL_LOG=C:\logs\addin.log && ..." keeps the blank, and
    // Windows would drop it from the file name anyway.
    while (!path.empty() && (path.back() == L' ' || path.back() == L'\t')) {
        path.pop_back();
    }
    return path;
}

DWORD SecondsSettingMs(const char* variable, DWORD fallbackSeconds)
{
    DWORD seconds = fallbackSeconds;
    if (const std::optional<std::string> value = ShortSetting(variable)) {
        DWORD parsed = 0;
        bool number = !value->empty();
        for (const char digit : *value) {
            if (digit < '0' || digit > '9') {
                number = false;
                break;
            }
            if (parsed <= longestSeconds) {
                parsed = parsed * 10 + static_cast<DWORD>(digit - '0');
            }
        }
        if (number) {
            seconds = parsed;
        }
    }
    if (seconds > longestSeconds) {
        seconds = longestSeconds;
    }
    return seconds * 1000;
}

}  // namespace addin
