#pragma once

// Runs a Windows program from the tests and reads what a calling script would
// see: its standard output and error bytes and its full 32-bit exit code.

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "windows/Handles.h"
#include "windows/Text.h"

namespace addin::test {

struct ProcessResult {
    bool started = false;
    bool finished = false;  // false: killed after the time limit
    DWORD exitCode = 0;
    DWORD processId = 0;
    double seconds = 0;
    std::string output;       // standard output, bytes as written
    std::string errorOutput;  // standard error
    std::string commandLine;  // as it was asked to start
    DWORD startError = 0;     // the last error when it could not be started
};

// A system error code with the system's text for it: "error 2 (...)".
std::string ErrorDescription(DWORD code);
// An exit code as eight hex digits: "0xC0000005".
std::string HexCode(DWORD code);

// What a run was and how it ended, for a failure message: its command line,
// why it did not start or its exit code and time, and all it wrote.
std::string Describe(const ProcessResult& run);

// The folder of the running test program, where every program is built.
std::string BinDir();
// addin-tool.exe in BinDir.
std::string ToolPath();

// Quotes one argument so the C run-time splits it back out unchanged.
std::string QuoteArgument(const std::string& argument);

// Appends to into what the pipe holds now, without waiting for more.
void Drain(HANDLE pipe, std::string& into);

// A program started with its standard output and error on pipes, read while
// it runs. Killed if still running when this goes away. A start that fails
// says why on the test's standard error, since a caller may expect it.
class ChildProcess {
public:
    // Starts exe with this whole command line, argv[0] included.
    ChildProcess(const std::string& exe, const std::string& commandLine,
                 const std::string& workingDirectory = "");
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    bool Started() const { return process.valid(); }
    // Standard output up to now.
    const std::string& Output();
    // True when it ended within ms; reads its output meanwhile.
    bool Wait(DWORD ms);
    // Waits for its end, kills it after timeoutMs; everything it did.
    ProcessResult Finish(DWORD timeoutMs);

private:
    void Read();

    ProcessResult result;  // filled in as it runs
    UniqueHandle process;  // the child, none if it did not start
    UniqueHandle outRead;  // our end of its standard output
    UniqueHandle errRead;  // our end of its standard error
    std::chrono::steady_clock::time_point begin;  // just before it started
};

// The command line for exe with arguments (each quoted as needed), argv[0] included.
std::string CommandLine(const std::string& exe, const std::vector<std::string>& arguments);

// Runs exe with arguments (each quoted as needed).
ProcessResult RunProcess(const std::string& exe, const std::vector<std::string>& arguments,
                         DWORD timeoutMs = 60000, const std::string& workingDirectory = "");
// Runs exe with the command line tail given verbatim after the quoted exe.
ProcessResult RunCommandLine(const std::string& exe, const std::string& tail,
                             DWORD timeoutMs = 60000, const std::string& workingDirectory = "");

// Runs exe with this whole command line, argv[0] included.
ProcessResult RunFullCommandLine(const std::string& exe, const std::string& commandLine,
                                 DWORD timeoutMs = 60000, const std::string& workingDirectory = "");

// Runs addin-tool.exe.
ProcessResult RunTool(const std::vector<std::string>& arguments, DWORD timeoutMs = 60000,
                      const std::string& workingDirectory = "");

// Makes (if missing) a folder under the test's scratch space and returns its path.
std::string ScratchDir(const std::string& name);
// Writes a small file (for add-in paths that must exist).
void WriteFile(const std::string& path, const std::string& content = "test add-in");
// Writes an add-in that the tool accepts and the stand-in loads: a copy of
// the demo XLL built beside the tests (Demo.xll in BinDir).
void WriteAddIn(const std::string& path);

}  // namespace addin::test
