// The turn runs of one account take: a named mutex, free, held by another
// run, or left abandoned by a run that was ended.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "windows/Handles.h"
#include "windows/ProcessFacts.h"
#include "windows/RunTurn.h"

namespace addin::test {
namespace {

// Each test its own name: the account's real turn is left to the runs.
std::wstring TestTurnName(const char* test)
{
    return L"Local\\addin-tool-turn-test-" + std::wstring(test, test + std::char_traits<char>::length(test)) + L"-" +
           std::to_wstring(GetCurrentProcessId());
}

struct Holder {
    HANDLE mutex;
    HANDLE taken;    // event: the holder has the mutex
    HANDLE release;  // event: the holder may give it back; null: it ends holding it
};

DWORD WINAPI Hold(void* context)
{
    const Holder& holder = *static_cast<Holder*>(context);
    WaitForSingleObject(holder.mutex, INFINITE);
    SetEvent(holder.taken);
    if (holder.release != nullptr) {
        WaitForSingleObject(holder.release, INFINITE);
        ReleaseMutex(holder.mutex);
    }
    return 0;
}

TEST(RunTurn, IsNamedAfterTheAccountInTheSessionNamespace)
{
    const std::wstring sid = ReadLiveUserSid();
    ASSERT_EQ(sid.rfind(L"S-1-", 0), 0u) << "no SID read";
    EXPECT_EQ(RunTurnName(sid), L"Local\\addin-tool-turn-" + sid);
}

TEST(RunTurn, FreeIsHeldAndGivenBack)
{
    const std::wstring name = TestTurnName("free");
    {
        const RunTurn turn(name, 1000);
        EXPECT_EQ(turn.Result(), RunTurn::Outcome::Held);
        EXPECT_TRUE(turn.Holds());
    }
    // Given back: another thread gets it at once.
    const UniqueHandle mutex(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()));
    EXPECT_FALSE(mutex.valid()) << "the mutex outlived the turn's only handle";
}

TEST(RunTurn, HeldByAnotherIsWaitedForOnlyWithinTheWait)
{
    const std::wstring name = TestTurnName("held");
    const UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
    const UniqueHandle taken(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Holder holder{mutex.get(), taken.get(), release.get()};
    const UniqueHandle thread(CreateThread(nullptr, 0, &Hold, &holder, 0, nullptr));
    ASSERT_EQ(WaitForSingleObject(taken.get(), 10000), WAIT_OBJECT_0);
    {
        const RunTurn turn(name, 300);
        EXPECT_EQ(turn.Result(), RunTurn::Outcome::TimedOut);
        EXPECT_FALSE(turn.Holds());
        EXPECT_GE(turn.WaitedMs(), 250u);
    }
    SetEvent(release.get());
    ASSERT_EQ(WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
    const RunTurn turn(name, 10000);
    EXPECT_EQ(turn.Result(), RunTurn::Outcome::Held);
}

TEST(RunTurn, AbandonedIsTaken)
{
    const std::wstring name = TestTurnName("abandoned");
    const UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
    const UniqueHandle taken(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Holder holder{mutex.get(), taken.get(), nullptr};
    const UniqueHandle thread(CreateThread(nullptr, 0, &Hold, &holder, 0, nullptr));
    ASSERT_EQ(WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
    const RunTurn turn(name, 1000);
    EXPECT_EQ(turn.Result(), RunTurn::Outcome::Abandoned);
    EXPECT_TRUE(turn.Holds());
}

}  // namespace
}  // namespace addin::test
