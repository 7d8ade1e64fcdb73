// Processes found by image name and session, against a process the test
// starts (suspended, so it stays while it is looked for).
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/Process.h"
#include "windows/Handles.h"
#include "windows/Processes.h"

namespace addin {
namespace {

class ProcessesOfASession : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
        const std::string exe = test::BinDir() + "\\empty-program.exe";
        std::string command = "\"" + exe + "\"";
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started = {};
        ASSERT_TRUE(CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                   nullptr, &startup, &started));
        child.reset(started.hProcess);
        UniqueHandle thread(started.hThread);
    }
    void TearDown() override
    {
        if (child) {
            TerminateProcess(child.get(), 0);
            WaitForSingleObject(child.get(), 5000);
        }
    }

    DWORD session = 0;
    UniqueHandle child;  // started here, ended here
};

TEST_F(ProcessesOfASession, FindsARunningImageByNameInAnyCase)
{
    EXPECT_EQ(ImageRunsInSession(L"empty-program.exe", session), std::optional<bool>(true));
    EXPECT_EQ(ImageRunsInSession(L"EMPTY-PROGRAM.EXE", session), std::optional<bool>(true));
}

TEST_F(ProcessesOfASession, ReadsTheSessionOfEachProcess)
{
    // Were the child's session unreadable, it would count as in any session.
    EXPECT_EQ(ImageRunsInSession(L"empty-program.exe", session + 1), std::optional<bool>(false));
}

TEST_F(ProcessesOfASession, FindsNothingByAnotherNameOrAPartOfIt)
{
    for (const wchar_t* name : {L"no-such-program.exe", L"empty-program", L"program.exe", L""}) {
        EXPECT_EQ(ImageRunsInSession(name, session), std::optional<bool>(false)) << ToUtf8(name);
    }
}

TEST_F(ProcessesOfASession, EndedProcessIsNotFound)
{
    ASSERT_TRUE(TerminateProcess(child.get(), 0));
    ASSERT_EQ(WaitForSingleObject(child.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    child.reset();
    EXPECT_EQ(ImageRunsInSession(L"empty-program.exe", session), std::optional<bool>(false));
}

}  // namespace
}  // namespace addin
