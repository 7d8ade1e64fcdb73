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

}  // namespace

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

ProcessResult RunFullCommandLine(const std::string& exe, const std::string& fullCommandLine, DWORD timeoutMs,
                                 const std::string& workingDirectory)
{
    ProcessResult result;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    Handle outRead, outWrite, errRead, errWrite, input;
    // Big pipes, read only after the child wrote: the child's helpers (a
    // server it started) may hold the write ends long after it exits.
    if (!CreatePipe(outRead.put(), outWrite.put(), &inheritable, 1 << 20) ||
        !CreatePipe(errRead.put(), errWrite.put(), &inheritable, 1 << 20)) {
        return result;
    }
    SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
    *input.put() = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = outWrite.get();
    startup.hStdError = errWrite.get();
    PROCESS_INFORMATION process = {};
    // The wide call, so a program in a folder deeper than MAX_PATH can run.
    std::wstring commandLine = Widen(fullCommandLine);
    const std::wstring application = Widen(exe);
    const std::wstring directory = Widen(workingDirectory);
    const auto begin = std::chrono::steady_clock::now();
    if (!CreateProcessW(application.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
        return result;
    }
    result.started = true;
    result.processId = process.dwProcessId;
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
    outWrite.reset();
    errWrite.reset();

    for (;;) {
        const DWORD elapsed = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::steady_clock::now() - begin)
                                                     .count());
        const DWORD wait = WaitForSingleObject(processHandle.get(), 20);
        Drain(outRead.get(), result.output);
        Drain(errRead.get(), result.errorOutput);
        if (wait == WAIT_OBJECT_0) {
            result.finished = true;
            break;
        }
        if (elapsed > timeoutMs) {
            TerminateProcess(processHandle.get(), 0xDEAD);
            WaitForSingleObject(processHandle.get(), 5000);
            break;
        }
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    GetExitCodeProcess(processHandle.get(), &result.exitCode);
    return result;
}

ProcessResult RunProcess(const std::string& exe, const std::vector<std::string>& arguments, DWORD timeoutMs,
                         const std::string& workingDirectory)
{
    std::string tail;
    for (const std::string& argument : arguments) {
        tail += ' ';
        tail += QuoteArgument(argument);
    }
    return RunCommandLine(exe, tail, timeoutMs, workingDirectory);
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

}  // namespace addin::test
