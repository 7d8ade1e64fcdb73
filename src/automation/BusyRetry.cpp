#include "automation/BusyRetry.h"

#include <atomic>

namespace addin {

namespace {

// The command's one thread makes every call, so one slot is enough.
BusyRetry* currentScope = nullptr;

const DWORD firstWaitMs = 50;
const DWORD longestWaitMs = 1000;
// RetryRejectedCall's answers below 100 mean "send again at once".
const DWORD shortestFilterWaitMs = 100;
const DWORD cancelRetry = static_cast<DWORD>(-1);

// VBA_E_IGNORE: the application's own answer to a call it cannot take in
// its current state (its object model suspended, as while a cell is
// edited). The call was ignored, not carried out.
const HRESULT callIgnored = static_cast<HRESULT>(0x800AC472L);
// Read by the watchdog's thread when it ends a run.
std::atomic<unsigned long> resentCalls{0};

}  // namespace

void PauseDispatchingMessages(DWORD ms) noexcept
{
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Not ours to take: left for the loop that asked for it.
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= end) {
            return;
        }
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

bool IsBusyRejection(HRESULT hr) noexcept
{
    return hr == RPC_E_CALL_REJECTED || hr == RPC_E_SERVERCALL_RETRYLATER || hr == callIgnored;
}

// ---- BusyMessageFilter ----------------------------------------------------

HRESULT STDMETHODCALLTYPE BusyMessageFilter::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMessageFilter)) {
        *object = static_cast<IMessageFilter*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

DWORD STDMETHODCALLTYPE BusyMessageFilter::HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO)
{
    return SERVERCALL_ISHANDLED;
}

DWORD STDMETHODCALLTYPE BusyMessageFilter::RetryRejectedCall(HTASK, DWORD tickCount, DWORD rejectType)
{
    if (rejectType != SERVERCALL_RETRYLATER && rejectType != SERVERCALL_REJECTED) {
        return cancelRetry;
    }
    // tickCount is how long this call has been going, so the wait grows
    // with it, as the call layer's does.
    DWORD wanted = tickCount < shortestFilterWaitMs ? shortestFilterWaitMs : tickCount;
    if (wanted > longestWaitMs) {
        wanted = longestWaitMs;
    }
    // COM takes an answer below 100 ms as "send again at once", so a rest
    // of the budget shorter than that cannot be waited: the rejection stands.
    if (owner.LeftMs() < shortestFilterWaitMs) {
        return cancelRetry;
    }
    BusyRetry::CountResend();
    return owner.TakeWait(wanted);
}

DWORD STDMETHODCALLTYPE BusyMessageFilter::MessagePending(HTASK, DWORD, DWORD)
{
    return PENDINGMSG_WAITDEFPROCESS;
}

// ---- BusyRetry -------------------------------------------------------------

BusyRetry::BusyRetry(DWORD limitMs) noexcept : limitMs(limitMs), previous(currentScope), filter(*this)
{
    currentScope = this;
    // Fails outside a single-threaded apartment; the call layer still retries.
    filterRegistered = SUCCEEDED(CoRegisterMessageFilter(&filter, &replacedFilter));
}

BusyRetry::~BusyRetry()
{
    if (filterRegistered) {
        IMessageFilter* ours = nullptr;
        CoRegisterMessageFilter(replacedFilter, &ours);
        if (ours != nullptr) {
            ours->Release();
        }
    }
    if (replacedFilter != nullptr) {
        replacedFilter->Release();
    }
    currentScope = previous;
}

BusyRetry* BusyRetry::Current() noexcept
{
    return currentScope;
}

void BusyRetry::Renew() noexcept
{
    spentMs = 0;
}

DWORD BusyRetry::LeftMs() const noexcept
{
    return spentMs < limitMs ? limitMs - spentMs : 0;
}

DWORD BusyRetry::TakeWait(DWORD wantedMs) noexcept
{
    const DWORD left = LeftMs();
    const DWORD wait = wantedMs < left ? wantedMs : left;
    spentMs += wait;
    return wait;
}

DWORD BusyRetry::WaitBeforeAttempt(unsigned attempt) noexcept
{
    DWORD wait = firstWaitMs;
    for (unsigned i = 0; i < attempt && wait < longestWaitMs; ++i) {
        wait *= 2;
    }
    return wait < longestWaitMs ? wait : longestWaitMs;
}

unsigned long BusyRetry::ResentCalls() noexcept
{
    return resentCalls.load();
}

void BusyRetry::CountResend() noexcept
{
    ++resentCalls;
}

}  // namespace addin
