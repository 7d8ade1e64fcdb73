#include "support/Process.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace addin::test {

std::string BinDir()
{
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string full(path, length);
    return full.substr(0, full.rfind('\\'));
}

std::string ToolPath()
{
    return BinDir() + "\\addin-tool.exe";
}

std::string QuoteArgument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        return argument;
    }
    // Backslashes double only before a quote, as the run-time parses them.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string ErrorDescription(DWORD code)
{
    const std::string text = SystemMessageText(code);
    return "error " + std::to_string(code) + (text.empty() ? std::string() : " (" + text + ")");
}

std::string HexCode(DWORD code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

std::string Describe(const ProcessResult& run)
{
    std::ostringstream text;
    text << "command line: " << run.commandLine << "\n";
    if (!run.started) {
        text << "not started: " << ErrorDescription(run.startError);
        return text.str();
    }
    text << (run.finished ? "ended" : "killed at the time limit") << " after " << run.seconds
         << " s, exit code " << HexCode(run.exitCode) << "\n";
    text << "standard output (" << run.output.size() << " bytes): " << run.output << "\n";
    text << "standard error (" << run.errorOutput.size() << " bytes): " << run.errorOutput;
    return text.str();
}

void Drain(HANDLE pipe, std::string& into)
{
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
            return;
        }
        char buffer[4096];
        DWORD read = 0;
        if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &read, nullptr) ||
            read == 0) {
            return;
        }
        into.append(buffer, read);
    }
}

ProcessResult RunCommandLine(const std::string& exe, const std::string& tail, DWORD timeoutMs,
                             const std::string& workingDirectory)
{
    return RunFullCommandLine(exe, QuoteArgument(exe) + tail, timeoutMs, workingDirectory);
}

ChildProcess::ChildProcess(const std::string& exe, const std::string& commandLine,
                           const std::string& workingDirectory)
{
    result.commandLine = commandLine;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    UniqueHandle outWrite, errWrite;
    // Big pipes, read only after the child wrote: the child's helpers (a
    // server it started) may hold the write ends long after it exits.
    if (!CreatePipe(outRead.put(), outWrite.put(), &inheritable, 1 << 20) ||
        !CreatePipe(errRead.put(), errWrite.put(), &inheritable, 1 << 20)) {
        result.startError = GetLastError();
        std::fprintf(stderr, "cannot make the pipes for a child: %s\n", Describe(result).c_str());
        return;
    }
    SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
    const UniqueHandle input(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                         OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = outWrite.get();
    startup.hStdError = errWrite.get();
    PROCESS_INFORMATION started = {};
    // The wide call, so a program in a folder deeper than MAX_PATH can run.
    std::wstring wideCommandLine = WideFromCodePage(commandLine);
    const std::wstring application = WideFromCodePage(exe);
    const std::wstring directory = WideFromCodePage(workingDirectory);
    begin = std::chrono::steady_clock::now();
    if (!CreateProcessW(application.c_str(), &wideCommandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &started)) {
        result.startError = GetLastError();
        std::fprintf(stderr, "%s\n", Describe(result).c_str());
        return;
    }
    const UniqueHandle thread(started.hThread);
    process.reset(started.hProcess);
    result.started = true;
    result.processId = started.dwProcessId;
}

ChildProcess::~ChildProcess()
{
    if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process.get(), 0xDEAD);
        WaitForSingleObject(process.get(), 5000);
    }
}

void ChildProcess::Read()
{
    if (outRead && errRead) {
        Drain(outRead.get(), result.output);
        Drain(errRead.get(), result.errorOutput);
    }
}

const std::string& ChildProcess::Output()
{
    Read();
    return result.output;
}

bool ChildProcess::Wait(DWORD ms)
{
    if (!process) {
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Windows of the test's own thread keep answering what is sent to
        // them (a program probing them must not find them hung); posted
        // messages stay queued.
        const HANDLE waited = process.get();
        const bool ended = MsgWaitForMultipleObjects(1, &waited, FALSE, 20, QS_SENDMESSAGE) == WAIT_OBJECT_0;
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        Read();
        if (ended) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
    }
}

ProcessResult ChildProcess::Finish(DWORD timeoutMs)
{
    if (!process) {
        return result;
    }
    const DWORD spent = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
    result.finished = Wait(timeoutMs > spent ? timeoutMs - spent : 0);
    if (!result.finished) {
        TerminateProcess(process.get(), 0xDEAD);
        WaitForSingleObject(process.get(), 5000);
        Read();
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    GetExitCodeProcess(process.get(), &result.exitCode);
    return result;
}

ProcessResult RunFullCommandLine(const std::string& exe, const std::string& fullCommandLine, DWORD timeoutMs,
                                 const std::string& workingDirectory)
{
    ChildProcess child(exe, fullCommandLine, workingDirectory);
    return child.Finish(timeoutMs);
}

std::string CommandLine(const std::string& exe, const std::vector<std::string>& arguments)
{
    std::string commandLine = QuoteArgument(exe);
    for (const std::string& argument : arguments) {
        commandLine += ' ';
        commandLine += QuoteArgument(argument);
    }
    return commandLine;
}

ProcessResult RunProcess(const std::string& exe, const std::vector<std::string>& arguments, DWORD timeoutMs,
                         const std::string& workingDirectory)
{
    return RunFullCommandLine(exe, CommandLine(exe, arguments), timeoutMs, workingDirectory);
}

ProcessResult RunTool(const std::vector<std::string>& arguments, DWORD timeoutMs, const std::string& workingDirectory)
{
    return RunProcess(ToolPath(), arguments, timeoutMs, workingDirectory);
}

std::string ScratchDir(const std::string& name)
{
    const std::string root = BinDir() + "\\scratch";
    CreateDirectoryA(root.c_str(), nullptr);
    const std::string dir = root + "\\" + name;
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

void WriteFile(const std::string& path, const std::string& content)
{
    const UniqueHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
    DWORD written = 0;
    ::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
}

void WriteAddIn(const std::string& path)
{
    const std::string demo = BinDir() + "\\Demo.xll";
    if (!CopyFileA(demo.c_str(), path.c_str(), FALSE)) {
        throw std::runtime_error("cannot copy " + demo + " to " + path);
    }
}

}  // namespace addin::test
