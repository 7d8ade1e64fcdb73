// Times xllInstall's file checks in one process, where a process start does
// not drown them: the mean over many rounds of the checks on one file, in
// microseconds. Used by scripts/bench.sh.
//
//   check-timer <file> [rounds]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/AddInFileLines.h"
#include "commands/Settings.h"
#include "files/AddInFile.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: check-timer <file> [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1000;
    LARGE_INTEGER frequency, begin, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    addin::AddInFileVerdict verdict = addin::AddInFileVerdict::Ok;
    std::string missingDll;
    for (int i = 0; i < rounds; ++i) {
        // Everything xllInstall does before it touches the application;
        // ADDIN_TOOL_DEPENDENCY_CHECK=0 leaves the dependency check out, so
        // the difference is its cost.
        const std::wstring path = addin::AbsoluteWidePath(argv[1]);
        verdict = addin::CheckAddInFile(path, HKEY_CLASSES_ROOT, L"Excel.Application",
                                        addin::DependencyCheckEnabled() ? addin::DependencyCheck::On
                                                                        : addin::DependencyCheck::Off,
                                        &missingDll);
    }
    QueryPerformanceCounter(&end);
    const double microseconds = double(end.QuadPart - begin.QuadPart) * 1e6 / double(frequency.QuadPart) / rounds;
    std::printf("%.1f %s\n", microseconds, addin::AddInFileLine(verdict, argv[1], missingDll).c_str());
    return 0;
}
