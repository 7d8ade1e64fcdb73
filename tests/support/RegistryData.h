#pragma once

// The bytes of a registry value as RegSetValueExW takes them, for tests that
// plant values of any type.

#include <windows.h>

#include <string>
#include <vector>

namespace addin::test {

// A string value's data: UTF-16 with its terminator.
inline std::vector<BYTE> Text(const std::wstring& text)
{
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
}

// A REG_DWORD's data.
inline std::vector<BYTE> Number(DWORD number)
{
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
    return std::vector<BYTE>(bytes, bytes + sizeof number);
}

}  // namespace addin::test
