#pragma once

// The system's message text for a code, and the conversions between the
// process code page (UTF-8 under the manifest), UTF-8 and UTF-16.

#include <windows.h>

#include <string>

#include "windows/Handles.h"

namespace addin {

// The system's text for an error or HRESULT code as the system gives it,
// line break included; none when the system has no text. Never throws, so
// that an error report can be formed where nothing may fail.
UniqueLocal FetchSystemMessage(DWORD code) noexcept;

// The system's text for an error or HRESULT code, its final line break
// removed; empty when the system has none.
std::string SystemMessageText(DWORD code);

// UTF-16 to UTF-8; empty when the text cannot be converted.
std::string ToUtf8(const std::wstring& text);

// The process code page (CP_ACP) to UTF-16; empty when the text cannot be
// converted.
std::wstring WideFromCodePage(const std::string& text);

// A terminated text in the process code page to UTF-16. False, with the
// converter's error as the last error, when it cannot be converted (a null
// text included).
bool TryWideFromCodePage(const char* text, std::wstring& wide);

}  // namespace addin
