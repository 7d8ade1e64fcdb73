#pragma once

#include <windows.h>

#include "windows/Handles.h"

namespace addin {

// The exception of every failed automation call. It carries the failing
// HRESULT and nothing else: a description the server may have offered is
// never fetched, so the printed text depends on the code alone.
class _com_error {
public:
    explicit _com_error(HRESULT hr) noexcept : hr(hr) {}
    // A copy carries the code; its text is formed again on demand.
    _com_error(const _com_error& other) noexcept : hr(other.hr) {}
    _com_error& operator=(const _com_error& other) noexcept;

    HRESULT Error() const noexcept { return hr; }

    // The system's text for the code without its trailing line break, or a
    // fallback text when the system has none. Formed once; lives as long as
    // this object. Never throws: an error report must not fail itself.
    const char* ErrorMessage() const noexcept;

private:
    HRESULT hr;
    mutable UniqueLocal systemText;  // the system's text, once fetched
    mutable char fallbackText[32] = {};
};

// Raises the error for a failing HRESULT.
[[noreturn]] void RaiseComError(HRESULT hr);

// Writes the text used when the system has no message for hr:
// "IDispatch error #n" for the dispatch range, else "Unknown error 0x...".
void FormatFallbackText(HRESULT hr, char (&buffer)[32]) noexcept;

// Removes one trailing line break (LF, or CR LF) from a text of two or more
// characters, in place.
void TrimOneLineBreak(char* text) noexcept;

}  // namespace addin
