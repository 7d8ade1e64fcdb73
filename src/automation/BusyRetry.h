#pragma once

// Sending again what a busy application refused. The application rejects
// incoming calls while a user edits a cell, a dialog is open or it is still
// starting; such a call was never carried out, so sending it again is safe.
// Nothing else is ever sent twice.

#include <windows.h>
#include <objidl.h>

namespace addin {

// Is hr a server's refusal of a call it did not carry out because it is busy?
// COM's refusals, and the application's own answer that it ignored the call.
bool IsBusyRejection(HRESULT hr) noexcept;

class BusyRetry;

// The client side of the apartment's message filter: asks COM to send a
// rejected call again, with the waits charged to the owning scope's budget.
// Windows consults it; Wine never does, so the call layer retries as well.
class BusyMessageFilter final : public IMessageFilter {
public:
    explicit BusyMessageFilter(BusyRetry& owner) noexcept : owner(owner) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    // Lives inside its BusyRetry, which outlasts the registration.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD callType, HTASK caller, DWORD tickCount,
                                               LPINTERFACEINFO interfaceInfo) override;
    // A wait of 100 ms or more before COM sends the call again, or (DWORD)-1
    // to let the rejection stand once less than 100 ms of the budget is left:
    // the waits never add up to more than the budget.
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK callee, DWORD tickCount, DWORD rejectType) override;
    DWORD STDMETHODCALLTYPE MessagePending(HTASK callee, DWORD tickCount, DWORD pendingType) override;

private:
    BusyRetry& owner;  // not owning: the scope this filter belongs to
};

// The retry scope of one command, on the command's thread. While it lives,
// every call of the call layer that a busy server refuses is sent again
// after a short, growing wait, until it goes through or the waits add up to
// the limit; the limit is shared by all the command's calls. Scopes nest:
// the newest one is in force and the previous one returns when it ends.
class BusyRetry final {
public:
    // limitMs 0: a rejection stands at once. Registers the message filter.
    explicit BusyRetry(DWORD limitMs) noexcept;
    BusyRetry(const BusyRetry&) = delete;
    BusyRetry& operator=(const BusyRetry&) = delete;
    // Revokes the message filter, putting back the one it replaced.
    ~BusyRetry();

    // The scope in force on this thread; null when none (nothing is retried).
    static BusyRetry* Current() noexcept;

    // A fresh budget of the same length, for a call that must get its own
    // chance whatever the command spent (a started application's Quit).
    void Renew() noexcept;
    DWORD SpentMs() const noexcept { return spentMs; }
    DWORD LeftMs() const noexcept;

    // Charges the wait before the next send of a rejected call and returns
    // it: wanted, cut to what is left. 0 when nothing is left.
    DWORD TakeWait(DWORD wantedMs) noexcept;

    // The wait before the attempt-th send again (attempt 0 is the first):
    // 50 ms, doubling, at most 1 s.
    static DWORD WaitBeforeAttempt(unsigned attempt) noexcept;

    // Refused calls sent again in this process so far, by the call layer or
    // through the message filter: what the run log reports. Safe from any
    // thread.
    static unsigned long ResentCalls() noexcept;
    static void CountResend() noexcept;

private:
    const DWORD limitMs;          // the whole budget of waits
    DWORD spentMs = 0;            // waited so far
    BusyRetry* const previous;    // not owning: the scope this one hides
    BusyMessageFilter filter;     // registered with COM while this scope lives
    IMessageFilter* replacedFilter = nullptr;  // owned reference, handed back to COM at the end
    bool filterRegistered = false;             // CoRegisterMessageFilter succeeded
};

// Waits ms while dispatching the thread's messages: the command's thread is
// a single-threaded apartment, which must keep reading them while it waits,
// or COM's calls and windows' broadcasts to it stall.
void PauseDispatchingMessages(DWORD ms) noexcept;

// Sends by calling send() and sends again while a busy server refuses it and
// the scope in force has budget left; gives the last answer.
template <class Send>
HRESULT SendRetryingBusy(Send&& send)
{
    HRESULT hr = send();
    for (unsigned attempt = 0; IsBusyRejection(hr); ++attempt) {
        BusyRetry* const scope = BusyRetry::Current();
        const DWORD wait = scope != nullptr ? scope->TakeWait(BusyRetry::WaitBeforeAttempt(attempt)) : 0;
        if (wait == 0) {
            break;
        }
        PauseDispatchingMessages(wait);
        BusyRetry::CountResend();
        hr = send();
    }
    return hr;
}

}  // namespace addin
