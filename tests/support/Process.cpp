#include "support/Process.h"

#include <chrono>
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

namespace {

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : handle(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return handle; }
    HANDLE* put() { reset(); return &handle; }
    void reset()
    {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
        handle = nullptr;
    }

private:
    HANDLE handle = nullptr;
};

}  // namespace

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

std::wstring Widen(const std::string& text)
{
    if (text.empty()) {
        return std::wstring();
    }
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string ToUtf8(const std::wstring& text)
{
    if (text.empty()) {
        return std::string();
    }
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], length, nullptr, nullptr);
    return narrow;
}

ProcessResult RunCommandLine(const std::string& exe, const std::string& tail, DWORD timeoutMs,
                             const std::string& workingDirectory)
{
    return RunFullCommandLine(exe, QuoteArgument(exe) + tail, timeoutMs, workingDirectory);
}

ChildProcess::ChildProcess(const std::string& exe, const std::string& commandLine,
                           const std::string& workingDirectory)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    Handle outWrite, errWrite, input;
    // Big pipes, read only after the child wrote: the child's helpers (a
    // server it started) may hold the write ends long after it exits.
    if (!CreatePipe(&outRead, outWrite.put(), &inheritable, 1 << 20) ||
        !CreatePipe(&errRead, errWrite.put(), &inheritable, 1 << 20)) {
        return;
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    *input.put() = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = outWrite.get();
    startup.hStdError = errWrite.get();
    PROCESS_INFORMATION started = {};
    // The wide call, so a program in a folder deeper than MAX_PATH can run.
    std::wstring wideCommandLine = Widen(commandLine);
    const std::wstring application = Widen(exe);
    const std::wstring directory = Widen(workingDirectory);
    begin = std::chrono::steady_clock::now();
    if (!CreateProcessW(application.c_str(), &wideCommandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &started)) {
        return;
    }
    CloseHandle(started.hThread);
    process = started.hProcess;
    result.started = true;
    result.processId = started.dwProcessId;
}

ChildProcess::~ChildProcess()
{
    if (process != nullptr) {
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process, 0xDEAD);
            WaitForSingleObject(process, 5000);
        }
        CloseHandle(process);
    }
    for (HANDLE pipe : {outRead, errRead}) {
        if (pipe != nullptr) {
            CloseHandle(pipe);
        }
    }
}

void ChildProcess::Read()
{
    if (outRead != nullptr) {
        Drain(outRead, result.output);
        Drain(errRead, result.errorOutput);
    }
}

const std::string& ChildProcess::Output()
{
    Read();
    return result.output;
}

bool ChildProcess::Wait(DWORD ms)
{
    if (process == nullptr) {
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Windows of the test's own thread keep answering what is sent to
        // them (a program probing them must not find them hung); posted
        // messages stay queued.
        const bool ended = MsgWaitForMultipleObjects(1, &process, FALSE, 20, QS_SENDMESSAGE) == WAIT_OBJECT_0;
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
    if (process == nullptr) {
        return result;
    }
    const DWORD spent = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
    result.finished = Wait(timeoutMs > spent ? timeoutMs - spent : 0);
    if (!result.finished) {
        TerminateProcess(process, 0xDEAD);
        WaitForSingleObject(process, 5000);
        Read();
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    GetExitCodeProcess(process, &result.exitCode);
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
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot write " + path);
    }
    DWORD written = 0;
    ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

void WriteAddIn(const std::string& path)
{
    const std::string demo = BinDir() + "\\Demo.xll";
    if (!CopyFileA(demo.c_str(), path.c_str(), FALSE)) {
        throw std::runtime_error("cannot copy " + demo + " to " + path);
    }
}

}  // namespace addin::test
