#pragma once

// Runs window-fixture.exe, which makes top-level windows of chosen classes
// and kinds (visible, hidden, hung, stalled, ...) for the tests.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/Process.h"
#include "windows/Handles.h"

namespace addin::test {

// One run of window-fixture.exe; terminated (and its windows gone) when this
// goes out of scope.
class WindowFixture {
public:
    // Generous: how long the fixture gets to make its windows, and to end.
    static constexpr DWORD fixtureHangGuardMs = 30000;

    explicit WindowFixture(const std::vector<std::string>& windowArguments) : arguments(windowArguments)
    {
        Start();
    }
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    ~WindowFixture()
    {
        if (process) {
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), fixtureHangGuardMs);
            // Its windows may outlive the process by a moment; the next test
            // must not meet them.
            for (int i = 0; i < 300 && AnyWindowLeft(); ++i) {
                Sleep(10);
            }
        }
    }

    // Empty once every window exists; else what went wrong.
    const std::string& Failure() const { return failure; }
    DWORD ProcessId() const { return processId; }
    std::size_t Size() const { return windows.size(); }
    HWND Window(std::size_t index) const { return windows[index]; }

    // Still a window of this fixture (a handle of a destroyed window may be
    // reused by another process).
    bool Exists(std::size_t index) const
    {
        DWORD owner = 0;
        return IsWindow(windows[index]) && GetWindowThreadProcessId(windows[index], &owner) != 0 &&
               owner == processId;
    }

    // Indexes of the windows that received WM_CLOSE so far, in order; any
    // other line the fixture wrote is kept in UnexpectedLines.
    std::vector<int> CloseRequests()
    {
        Drain();
        return closes;
    }
    const std::vector<std::string>& UnexpectedLines() const { return unexpected; }

    // How many WM_NULL messages the slow window at index answered so far.
    int NullsAnswered(int index)
    {
        Drain();
        return static_cast<int>(std::count(nulls.begin(), nulls.end(), index));
    }

    bool Running() const { return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT; }

    // Lets the fixture's stalled windows read their messages again.
    void Resume() const
    {
        const UniqueHandle resume(CreateEventA(nullptr, TRUE, FALSE, (eventName + "-resume").c_str()));
        ASSERT_TRUE(resume.valid());
        SetEvent(resume.get());
    }

    // Waits until the window at index reported WM_CLOSE; false after ms.
    bool AwaitCloseRequest(int index, DWORD ms)
    {
        const DWORD start = GetTickCount();
        for (;;) {
            const std::vector<int> seen = CloseRequests();
            if (std::find(seen.begin(), seen.end(), index) != seen.end()) {
                return true;
            }
            if (GetTickCount() - start >= ms) {
                return false;
            }
            Sleep(20);
        }
    }

    // True when the fixture ended by itself with exit code 0.
    bool EndsCleanly() const
    {
        DWORD code = 1;
        return WaitForSingleObject(process.get(), fixtureHangGuardMs) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(process.get(), &code) && code == 0;
    }

private:
    void Start()
    {
        static unsigned serial = 0;
        eventName = "addin-window-fixture-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
        const UniqueHandle ready(CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
        if (!ready) {
            failure = "cannot make the event " + eventName + ": " + ErrorDescription(GetLastError());
            return;
        }
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        UniqueHandle outWrite;
        if (!CreatePipe(outRead.put(), outWrite.put(), &inheritable, 1 << 16)) {
            failure = "cannot make the pipe: " + ErrorDescription(GetLastError());
            return;
        }
        SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = outWrite.get();
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        const std::string exe = BinDir() + "\\window-fixture.exe";
        std::string commandLine = QuoteArgument(exe) + " " + QuoteArgument(eventName);
        for (const std::string& argument : arguments) {
            commandLine += " " + QuoteArgument(argument);
        }
        const std::string started = "command line: " + commandLine;
        PROCESS_INFORMATION process = {};
        const BOOL created = CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                            nullptr, &startup, &process);
        const DWORD startError = GetLastError();
        // Our copy of the write end must not leak into the tool run next.
        outWrite.reset();
        if (!created) {
            failure = started + "\nnot started: " + ErrorDescription(startError);
            return;
        }
        const UniqueHandle thread(process.hThread);
        this->process.reset(process.hProcess);
        processId = process.dwProcessId;
        HANDLE waits[2] = {ready.get(), this->process.get()};
        const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, fixtureHangGuardMs);
        if (wait != WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(this->process.get(), &code);
            std::string output;
            test::Drain(outRead.get(), output);
            failure = started + "\n" +
                      (wait == WAIT_OBJECT_0 + 1
                           ? "the fixture ended with exit code " + HexCode(code) + " before its windows were ready"
                           : "the fixture's windows were not ready in time") +
                      "\nits output: " + output;
            return;
        }
        Drain();
        const auto windowArguments = std::count_if(arguments.begin(), arguments.end(), [](const std::string& a) {
            return a.empty() || (a[0] != '/' && a[0] != '-');
        });
        if (windows.size() != static_cast<std::size_t>(windowArguments)) {
            failure = started + "\nthe fixture reported " + std::to_string(windows.size()) + " windows";
        }
    }

    void Drain()
    {
        test::Drain(outRead.get(), pending);
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            Parse(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }

    void Parse(const std::string& line)
    {
        std::istringstream words(line);
        std::string word;
        int index = -1;
        words >> word >> index;
        if (word == "window" && index == static_cast<int>(windows.size())) {
            std::string handle;
            words >> handle;
            windows.push_back(reinterpret_cast<HWND>(
                static_cast<std::uintptr_t>(std::strtoull(handle.c_str(), nullptr, 16))));
        } else if (word == "null" && index >= 0) {
            nulls.push_back(index);
        } else if (word == "close" && index >= 0) {
            closes.push_back(index);
        } else {
            unexpected.push_back(line);
        }
    }

    bool AnyWindowLeft() const
    {
        for (std::size_t i = 0; i < windows.size(); ++i) {
            if (Exists(i)) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> arguments;
    std::string eventName;
    std::string failure;
    UniqueHandle process;
    DWORD processId = 0;
    UniqueHandle outRead;
    std::string pending;
    std::vector<HWND> windows;
    std::vector<int> closes;
    std::vector<int> nulls;
    std::vector<std::string> unexpected;
};

}  // namespace addin::test
