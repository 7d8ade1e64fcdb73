#pragma once

// Environment variables for the programs a test starts: they inherit the
// test's own environment.

#include <windows.h>

#include <string>
#include <vector>

namespace addin::test {

// Sets (or, given null, removes) a variable until the end of the scope, then
// puts back what was there before.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const char* value) : name(name)
    {
        const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
        if (size > 0) {
            std::vector<char> buffer(size);
            const DWORD length = GetEnvironmentVariableA(name, buffer.data(), size);
            previous.assign(buffer.data(), length);
            hadPrevious = true;
        }
        SetEnvironmentVariableA(name, value);
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
    ~ScopedEnvironmentVariable() { SetEnvironmentVariableA(name.c_str(), hadPrevious ? previous.c_str() : nullptr); }

private:
    std::string name;         // the variable
    std::string previous;     // its value before
    bool hadPrevious = false;  // whether it was set before
};

}  // namespace addin::test
