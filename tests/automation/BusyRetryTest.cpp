#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/BusyRetry.h"
#include "automation/Dispatch.h"
#include "support/FakeDispatch.h"

namespace addin {
namespace {

using test::Call;
using test::FakeDispatch;
using test::FakeVariant;
using test::Hold;
using test::RaisedBy;

// The application's answer to a call it ignored while its object model is
// suspended (VBA_E_IGNORE), and its generic failure of a member.
const HRESULT callIgnored = static_cast<HRESULT>(0x800AC472L);
const HRESULT memberFailed = static_cast<HRESULT>(0x800A03ECL);

// A member that refuses its first calls with a given answer, then answers
// with 7. Every Invoke it receives is recorded by the fake.
class Refusing {
public:
    Refusing(HRESULT refusal, int refusals) : refusal(refusal), refusalsLeft(refusals)
    {
        object.On(L"Count", [this](const Call&, FakeVariant& result) {
            if (refusalsLeft > 0) {
                --refusalsLeft;
                // A careless server's leftovers in a refused call's result.
                result = FakeVariant::Text(L"leftover");
                return this->refusal;
            }
            result = FakeVariant::I4(7);
            return S_OK;
        });
    }

    // The answer of one property get of Count, or the failure it raised.
    HRESULT Get(VariantValue& value)
    {
        const DispatchPtr held = Hold(&object);
        return RaisedBy([&] { value = GetProperty(held, L"Count"); });
    }

    std::size_t Sends() const { return object.Calls().size(); }

    FakeDispatch object;

private:
    HRESULT refusal;
    int refusalsLeft;
};

struct RetryCase {
    const char* label;
    HRESULT refusal;
    int refusals;
    DWORD limitMs;
    HRESULT raised;      // S_OK: the call went through with 7
    std::size_t sends;   // Invokes the server received
};

void PrintTo(const RetryCase& c, std::ostream* out)
{
    *out << c.label;
}

class RefusedCall : public testing::TestWithParam<RetryCase> {};

TEST_P(RefusedCall, IsSentAgainOnlyWhenBusyAndWithinTheLimit)
{
    const RetryCase& c = GetParam();
    Refusing member(c.refusal, c.refusals);
    {
        BusyRetry scope(c.limitMs);
        VariantValue value;
        EXPECT_EQ(member.Get(value), c.raised);
        if (c.raised == S_OK) {
            ASSERT_EQ(value.Type(), VT_I4);
            EXPECT_EQ(V_I4(&value.get()), 7);
        }
    }
    EXPECT_EQ(member.Sends(), c.sends);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedCall,
    testing::Values(
        RetryCase{"RejectedTwiceThenAnswered", RPC_E_CALL_REJECTED, 2, 5000, S_OK, 3},
        RetryCase{"RetryLaterOnceThenAnswered", RPC_E_SERVERCALL_RETRYLATER, 1, 5000, S_OK, 2},
        RetryCase{"LimitZeroFailsAtTheFirstRejection", RPC_E_CALL_REJECTED, 1, 0, RPC_E_CALL_REJECTED, 1},
        RetryCase{"LimitZeroFailsAtTheFirstRetryLater", RPC_E_SERVERCALL_RETRYLATER, 1, 0,
                  RPC_E_SERVERCALL_RETRYLATER, 1},
        RetryCase{"IgnoredTwiceThenAnswered", callIgnored, 2, 5000, S_OK, 3},
        RetryCase{"LimitZeroFailsAtTheFirstIgnore", callIgnored, 1, 0, callIgnored, 1},
        // Waits of 50, 100 and the last 150 ms of the budget: four sends.
        RetryCase{"IgnoredPastTheLimit", callIgnored, 1000000, 300, callIgnored, 4},
        // Anything else may have been carried out: never sent twice.
        RetryCase{"GeneralFailure", E_FAIL, 1, 5000, E_FAIL, 1},
        RetryCase{"MemberFailed", memberFailed, 1, 5000, memberFailed, 1},
        RetryCase{"ServerFault", RPC_E_SERVERFAULT, 1, 5000, RPC_E_SERVERFAULT, 1},
        RetryCase{"Disconnected", RPC_E_DISCONNECTED, 1, 5000, RPC_E_DISCONNECTED, 1},
        RetryCase{"ServerUnavailable", HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), 1, 5000,
                  HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), 1},
        RetryCase{"TimedOut", RPC_E_TIMEOUT, 1, 5000, RPC_E_TIMEOUT, 1},
        RetryCase{"Exception", DISP_E_EXCEPTION, 1, 5000, DISP_E_EXCEPTION, 1}),
    [](const testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.label); });

TEST(RefusedCallWithoutScope, IsNotSentAgain)
{
    ASSERT_EQ(BusyRetry::Current(), nullptr);
    Refusing member(RPC_E_CALL_REJECTED, 1);
    VariantValue value;
    EXPECT_EQ(member.Get(value), RPC_E_CALL_REJECTED);
    EXPECT_EQ(member.Sends(), 1u);
}

TEST(RefusedCall, EachSendAgainIsCountedForTheRunLog)
{
    struct CountCase {
        int refusals;
        DWORD limitMs;
        unsigned long resent;
    };
    for (const CountCase c : {CountCase{3, 5000, 3}, CountCase{1, 0, 0}, CountCase{0, 5000, 0}}) {
        Refusing member(RPC_E_CALL_REJECTED, c.refusals);
        BusyRetry scope(c.limitMs);
        const unsigned long before = BusyRetry::ResentCalls();
        VariantValue value;
        member.Get(value);
        EXPECT_EQ(BusyRetry::ResentCalls() - before, c.resent) << c.refusals << " refusals, limit " << c.limitMs;
        EXPECT_EQ(member.Sends(), c.resent + 1);
    }
}

// A lookup is a call into the server too, and is refused the same way.
class RefusingLookups final : public FakeDispatch {
public:
    int refusalsLeft = 0;
    int lookups = 0;

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override
    {
        ++lookups;
        if (refusalsLeft > 0) {
            --refusalsLeft;
            return RPC_E_CALL_REJECTED;
        }
        return FakeDispatch::GetIDsOfNames(iid, names, count, lcid, ids);
    }
};

TEST(RefusedLookup, IsSentAgainAndTheCallThenMadeOnce)
{
    RefusingLookups object;
    object.refusalsLeft = 2;
    object.Expect(L"Count", DISPATCH_PROPERTYGET, FakeVariant::I4(3));
    BusyRetry scope(5000);
    const DispatchPtr held = Hold(&object);
    const VariantValue value = GetProperty(held, L"Count");
    EXPECT_EQ(object.lookups, 3);
    EXPECT_EQ(object.Calls().size(), 1u);
    ASSERT_EQ(value.Type(), VT_I4);
    EXPECT_EQ(V_I4(&value.get()), 3);
}

// A window of the command's thread that notes the message it was posted.
class PostedTo {
public:
    PostedTo()
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = &PostedTo::Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"addin-test-posted-to";
        RegisterClassW(&windowClass);
        window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 windowClass.hInstance, nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    PostedTo(const PostedTo&) = delete;
    PostedTo& operator=(const PostedTo&) = delete;
    ~PostedTo() { DestroyWindow(window); }

    HWND window = nullptr;
    bool handled = false;  // the posted message reached the window

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_APP) {
            reinterpret_cast<PostedTo*>(GetWindowLongPtrW(window, GWLP_USERDATA))->handled = true;
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

// The thread is a single-threaded apartment: while it waits to send again,
// the messages that reach it are handled, not left until the call is over.
TEST(BusyPause, HandlesTheThreadsMessages)
{
    PostedTo target;
    ASSERT_NE(target.window, nullptr);
    ASSERT_TRUE(PostMessageW(target.window, WM_APP, 0, 0));
    const BusyRetry scope(10000);
    std::vector<bool> handledAtSend;
    const HRESULT hr = SendRetryingBusy([&] {
        handledAtSend.push_back(target.handled);
        return handledAtSend.size() == 1 ? RPC_E_CALL_REJECTED : S_OK;
    });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(handledAtSend, (std::vector<bool>{false, true}));
}

TEST(BusyBudget, IsSharedByTheCommandsCallsAndRenewedForQuit)
{
    const DWORD limitMs = 300;
    BusyRetry scope(limitMs);
    Refusing always(RPC_E_CALL_REJECTED, 1000000);
    VariantValue value;

    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(always.Get(value), RPC_E_CALL_REJECTED);
    const ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_EQ(scope.SpentMs(), limitMs);
    EXPECT_GE(always.Sends(), 3u) << "a growing wait still sends several times within the limit";
    // Sleep may end a tick early; the waits themselves add up to the limit.
    EXPECT_GE(elapsed + 50, limitMs);

    // Spent: the next refused call of the same command fails at once.
    const std::size_t before = always.Sends();
    EXPECT_EQ(always.Get(value), RPC_E_CALL_REJECTED);
    EXPECT_EQ(always.Sends(), before + 1);

    // Renewed: it gets the whole limit again.
    BusyRetry::Current()->Renew();
    EXPECT_EQ(scope.SpentMs(), 0u);
    EXPECT_EQ(always.Get(value), RPC_E_CALL_REJECTED);
    EXPECT_GE(always.Sends(), before + 3);
    EXPECT_EQ(scope.SpentMs(), limitMs);
}

TEST(BusyBudget, TakesWaitsCutToWhatIsLeft)
{
    BusyRetry scope(250);
    EXPECT_EQ(scope.TakeWait(100), 100u);
    EXPECT_EQ(scope.TakeWait(100), 100u);
    EXPECT_EQ(scope.TakeWait(100), 50u);
    EXPECT_EQ(scope.TakeWait(100), 0u);
    EXPECT_EQ(scope.SpentMs(), 250u);
}

TEST(BusyWaits, GrowFromShortToAtMostOneSecond)
{
    EXPECT_LE(BusyRetry::WaitBeforeAttempt(0), 100u);
    EXPECT_GT(BusyRetry::WaitBeforeAttempt(0), 0u);
    for (unsigned attempt = 1; attempt < 40; ++attempt) {
        EXPECT_GE(BusyRetry::WaitBeforeAttempt(attempt), BusyRetry::WaitBeforeAttempt(attempt - 1));
        EXPECT_LE(BusyRetry::WaitBeforeAttempt(attempt), 1000u);
    }
    EXPECT_GT(BusyRetry::WaitBeforeAttempt(3), BusyRetry::WaitBeforeAttempt(0));
    EXPECT_EQ(BusyRetry::WaitBeforeAttempt(39), 1000u);
}

TEST(BusyScopes, NestAndPutTheOuterOneBack)
{
    EXPECT_EQ(BusyRetry::Current(), nullptr);
    {
        BusyRetry outer(1000);
        EXPECT_EQ(BusyRetry::Current(), &outer);
        {
            BusyRetry inner(0);
            EXPECT_EQ(BusyRetry::Current(), &inner);
        }
        EXPECT_EQ(BusyRetry::Current(), &outer);
    }
    EXPECT_EQ(BusyRetry::Current(), nullptr);
}

// ---- The apartment's message filter ---------------------------------------

class MessageFilter : public testing::Test {
protected:
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
    void TearDown() override { CoUninitialize(); }

    // The filter registered now; registration is left as it was.
    static IMessageFilter* Registered()
    {
        IMessageFilter* registered = nullptr;
        EXPECT_HRESULT_SUCCEEDED(CoRegisterMessageFilter(nullptr, &registered));
        IMessageFilter* none = nullptr;
        EXPECT_HRESULT_SUCCEEDED(CoRegisterMessageFilter(registered, &none));
        EXPECT_EQ(none, nullptr);
        if (registered != nullptr) {
            registered->Release();  // the reference handed out with it
        }
        return registered;
    }
};

TEST_F(MessageFilter, IsRegisteredForTheScopeAlone)
{
    EXPECT_EQ(Registered(), nullptr);
    {
        BusyRetry scope(1000);
        IMessageFilter* const filter = Registered();
        ASSERT_NE(filter, nullptr);
        IMessageFilter* queried = nullptr;
        ASSERT_HRESULT_SUCCEEDED(filter->QueryInterface(IID_IMessageFilter, reinterpret_cast<void**>(&queried)));
        EXPECT_EQ(queried, filter);
        queried->Release();
        EXPECT_EQ(filter->HandleInComingCall(CALLTYPE_TOPLEVEL, nullptr, 0, nullptr), DWORD(SERVERCALL_ISHANDLED));
        EXPECT_EQ(filter->MessagePending(nullptr, 0, PENDINGTYPE_TOPLEVEL), DWORD(PENDINGMSG_WAITDEFPROCESS));
    }
    EXPECT_EQ(Registered(), nullptr);
}

TEST_F(MessageFilter, AsksCOMToWaitWithinTheBudgetThenGivesUp)
{
    BusyRetry scope(1000);
    IMessageFilter* const filter = Registered();
    ASSERT_NE(filter, nullptr);
    const DWORD cancel = static_cast<DWORD>(-1);

    // Not a rejection COM can send again.
    EXPECT_EQ(filter->RetryRejectedCall(nullptr, 0, SERVERCALL_ISHANDLED), cancel);
    EXPECT_EQ(scope.SpentMs(), 0u);

    DWORD waited = 0;
    DWORD tick = 0;
    for (int i = 0; i < 100; ++i) {
        const DWORD rejectType = i % 2 == 0 ? SERVERCALL_RETRYLATER : SERVERCALL_REJECTED;
        const DWORD answer = filter->RetryRejectedCall(nullptr, tick, rejectType);
        if (answer == cancel) {
            break;
        }
        // Below 100 would mean "at once": every answer is a real wait.
        EXPECT_GE(answer, 100u);
        EXPECT_LE(answer, 1000u);
        waited += answer;
        tick += answer;
    }
    EXPECT_EQ(scope.SpentMs(), 1000u);
    EXPECT_GE(waited, 1000u);
    EXPECT_EQ(filter->RetryRejectedCall(nullptr, tick, SERVERCALL_RETRYLATER), cancel);
}

// COM reads an answer below 100 as "at once", so the filter cannot wait
// less than that: with a shorter rest of the budget the rejection stands,
// and the waits never add up to more than the budget.
TEST_F(MessageFilter, LetsTheRejectionStandWhenLessThanItsShortestWaitIsLeft)
{
    const DWORD cancel = static_cast<DWORD>(-1);
    // Waits of 100, 100, 200 and 400 ms leave 50.
    BusyRetry scope(850);
    IMessageFilter* const filter = Registered();
    ASSERT_NE(filter, nullptr);

    DWORD waited = 0;
    DWORD tick = 0;
    for (int i = 0; i < 100; ++i) {
        const DWORD answer = filter->RetryRejectedCall(nullptr, tick, SERVERCALL_RETRYLATER);
        if (answer == cancel) {
            break;
        }
        EXPECT_GE(answer, 100u);
        waited += answer;
        tick += answer;
    }
    EXPECT_EQ(waited, 800u);
    EXPECT_EQ(scope.SpentMs(), 800u);

    // Exactly the shortest wait left: still a wait.
    BusyRetry enoughLeft(250);
    IMessageFilter* const enoughLeftFilter = Registered();
    ASSERT_NE(enoughLeftFilter, nullptr);
    EXPECT_EQ(enoughLeft.TakeWait(150), 150u);
    EXPECT_EQ(enoughLeftFilter->RetryRejectedCall(nullptr, 150, SERVERCALL_REJECTED), 100u);
    EXPECT_EQ(enoughLeft.SpentMs(), 250u);

    // One millisecond short of it: none.
    BusyRetry tooLittleLeft(250);
    IMessageFilter* const tooLittleLeftFilter = Registered();
    ASSERT_NE(tooLittleLeftFilter, nullptr);
    EXPECT_EQ(tooLittleLeft.TakeWait(151), 151u);
    EXPECT_EQ(tooLittleLeftFilter->RetryRejectedCall(nullptr, 151, SERVERCALL_REJECTED), cancel);
    EXPECT_EQ(tooLittleLeft.SpentMs(), 151u);
}

TEST_F(MessageFilter, WithLimitZeroLetsTheFirstRejectionStand)
{
    BusyRetry scope(0);
    IMessageFilter* const filter = Registered();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->RetryRejectedCall(nullptr, 0, SERVERCALL_RETRYLATER), static_cast<DWORD>(-1));
}

TEST_F(MessageFilter, PutsBackTheFilterItReplaced)
{
    BusyRetry outer(1000);
    IMessageFilter* const outerFilter = Registered();
    {
        BusyRetry inner(1000);
        IMessageFilter* const innerFilter = Registered();
        EXPECT_NE(innerFilter, nullptr);
        EXPECT_NE(innerFilter, outerFilter);
    }
    EXPECT_EQ(Registered(), outerFilter);
}

}  // namespace
}  // namespace addin
