#pragma once

// What the program itself writes to standard output while one of these
// lives, for code that prints its result line.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace addin::test {

class CapturedStdout {
public:
    CapturedStdout()
    {
        char folder[MAX_PATH];
        GetTempPathA(MAX_PATH, folder);
        GetTempFileNameA(folder, "out", 0, path);
        std::fflush(stdout);
        const int file = _open(path, _O_WRONLY | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
        saved = _dup(1);
        _dup2(file, 1);
        _close(file);
    }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;
    ~CapturedStdout()
    {
        Restore();
        DeleteFileA(path);
    }

    // Everything written so far, as bytes; stdout is the test's own again.
    std::string Take()
    {
        Restore();
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

private:
    void Restore()
    {
        if (saved >= 0) {
            std::fflush(stdout);
            _dup2(saved, 1);
            _close(saved);
            saved = -1;
        }
    }

    char path[MAX_PATH] = {};
    int saved = -1;
};

}  // namespace addin::test
