#pragma once

// The pages of the documentation the docs tests read: the README and every
// page under docs/, as paths relative to the project folder
// (ADDIN_TOOL_SOURCE_DIR, which the test program defines).

#include <windows.h>

#include <string>
#include <vector>

namespace addin::test {

inline std::vector<std::string> DocumentPages()
{
    std::vector<std::string> pages{"README.md"};
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((std::string(ADDIN_TOOL_SOURCE_DIR) + "/docs/*.md").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            pages.push_back(std::string("docs/") + found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return pages;
}

}  // namespace addin::test
