#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "windows/Handles.h"

namespace addin {

// The exception of every failed automation call. It carries the failing
// HRESULT and, when the server described the failure, that description. The
// printed text depends on the code alone: a server's words, in its own
// language and form, are for the run log, never for a script's output.
class _com_error {
public:
    explicit _com_error(HRESULT hr) noexcept : hr(hr) {}
    _com_error(HRESULT hr, std::shared_ptr<const std::wstring> detail) noexcept : hr(hr), detail(std::move(detail)) {}
    // A copy carries the code and the description; its text is formed again
    // on demand.
    _com_error(const _com_error& other) noexcept : hr(other.hr), detail(other.detail) {}
    _com_error& operator=(const _com_error& other) noexcept;

    HRESULT Error() const noexcept { return hr; }
    // "<source>: <description>" as the server gave them; null when it gave
    // no description.
    const std::wstring* Detail() const noexcept { return detail.get(); }

    // The system's text for the code without its trailing line break, or a
    // fallback text when the system has none. Formed once; lives as long as
    // this object. Never throws: an error report must not fail itself.
    const char* ErrorMessage() const noexcept;

private:
    HRESULT hr;
    std::shared_ptr<const std::wstring> detail;  // shared by copies: copying never throws
    mutable UniqueLocal systemText;  // the system's text, once fetched
    mutable char fallbackText[32] = {};
};

// Raises the error for a failing HRESULT.
[[noreturn]] void RaiseComError(HRESULT hr);
// The same, with the server's description of it.
[[noreturn]] void RaiseComError(HRESULT hr, std::shared_ptr<const std::wstring> detail);

// Writes the text used when the system has no message for hr:
// "IDispatch error #n" for the dispatch range, else "Unknown error 0x...".
void FormatFallbackText(HRESULT hr, char (&buffer)[32]) noexcept;

// Removes one trailing line break (LF, or CR LF) from a text of two or more
// characters, in place.
void TrimOneLineBreak(char* text) noexcept;

}  // namespace addin
