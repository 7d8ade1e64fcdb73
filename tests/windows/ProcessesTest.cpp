// Processes found by image name and session, against a process the test
// starts (suspended, so it stays while it is looked for).
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/Process.h"
#include "windows/Handles.h"
#include "windows/ProcessSource.h"
#include "windows/Processes.h"

namespace addin {
namespace {

class ProcessesOfASession : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
        const std::string exe = test::BinDir() + "\\empty-program.exe";
        std::string command = "\"" + exe + "\" /automation -Embedding";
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


// Another process's command line, and its account, as the live source reads
// them (under Wine, from the process's own memory).
TEST_F(ProcessesOfASession, ReadsTheCommandLineAndAccountOfAnotherProcess)
{
    ProcessSource& live = CurrentProcessSource();
    const DWORD id = GetProcessId(child.get());
    const std::optional<std::wstring> commandLine = live.CommandLineOf(id);
    ASSERT_TRUE(commandLine.has_value());
    EXPECT_NE(commandLine->find(L"empty-program.exe\" /automation -Embedding"), std::wstring::npos)
        << ToUtf8(*commandLine);
    EXPECT_TRUE(StartedByAutomation(*commandLine));
    EXPECT_EQ(live.AccountOf(id), Account::This);
    EXPECT_FALSE(live.CommandLineOf(0).has_value());
}

// A source whose session list cannot be had: the question has no answer.
class NoList final : public ProcessSource {
public:
    std::optional<std::vector<SessionProcess>> SessionProcesses(DWORD) override { return std::nullopt; }
};

TEST_F(ProcessesOfASession, AskTheSourceInForce)
{
    NoList noList;
    ProcessSource* const replaced = SetProcessSource(&noList);
    EXPECT_EQ(ImageRunsInSession(L"empty-program.exe", session), std::nullopt);
    EXPECT_EQ(SetProcessSource(replaced), &noList);
    EXPECT_EQ(ImageRunsInSession(L"empty-program.exe", session), std::optional<bool>(true));
}

struct CommandLineCase {
    const wchar_t* commandLine;
    bool byAutomation;
};

TEST(StartedByAutomation, IsASwitchNotAPartOfAWordOrPath)
{
    const CommandLineCase cases[] = {
        {L"\"C:\\Program Files\\Excel\\EXCEL.EXE\" /automation -Embedding", true},
        {L"EXCEL.EXE -Embedding", true},
        {L"EXCEL.EXE /AUTOMATION", true},
        {L"EXCEL.EXE -automation\t/x", true},
        {L"\"C:\\Program Files\\Excel\\EXCEL.EXE\"", false},
        {L"EXCEL.EXE /e", false},
        {L"EXCEL.EXE /embeddings", false},
        {L"\"C:\\ -Embedding\\EXCEL.EXE\" book.xlsx", false},
        {L"EXCEL.EXE automation", false},
        {L"", false},
    };
    for (const CommandLineCase& c : cases) {
        EXPECT_EQ(StartedByAutomation(c.commandLine), c.byAutomation) << ToUtf8(c.commandLine);
    }
}

}  // namespace
}  // namespace addin
