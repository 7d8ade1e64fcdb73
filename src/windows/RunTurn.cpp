#include "windows/RunTurn.h"

#include <sddl.h>

#include "windows/ProcessFacts.h"

namespace addin {

namespace {

// Generic all to the account; a medium label (no write up), so that a
// mutex an elevated run made is still one a non-elevated run may take.
// Without the label an elevated run's mutex would carry the high level, and
// a non-elevated run would be refused the turn.
UniqueLocal TurnSecurity(const std::wstring& sid, bool labelled) noexcept
{
    std::wstring text = L"D:(A;;GA;;;" + sid + L")";
    if (labelled) {
        text += L"S:(ML;;NW;;;ME)";
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return UniqueLocal();
    }
    return UniqueLocal(descriptor);
}

UniqueHandle MakeOrOpen(const std::wstring& name, const std::wstring& sid, DWORD& error) noexcept
{
    // A run without the right to set a label (or a system that knows none)
    // still makes the mutex, with the DACL alone.
    for (const bool labelled : {true, false}) {
        if (sid.empty()) {
            break;
        }
        UniqueLocal descriptor = TurnSecurity(sid, labelled);
        if (!descriptor) {
            continue;
        }
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.get(), FALSE};
        UniqueHandle mutex(CreateMutexW(&attributes, FALSE, name.c_str()));
        if (mutex) {
            return mutex;
        }
        error = GetLastError();
        if (error == ERROR_ACCESS_DENIED) {
            break;
        }
    }
    // Made by another run with a descriptor this one cannot change: opened
    // for what a turn needs.
    UniqueHandle mutex(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()));
    if (!mutex) {
        // Nor made with the default descriptor: the turn is not to be had.
        mutex.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
    }
    if (!mutex) {
        error = GetLastError();
    }
    return mutex;
}

std::wstring UserSid() noexcept
{
    try {
        return ReadLiveUserSid();
    } catch (...) {
        return std::wstring();
    }
}

}  // namespace

std::wstring RunTurnName(const std::wstring& sid)
{
    return L"Local\\addin-tool-turn-" + sid;
}

RunTurn::RunTurn(DWORD waitMs) noexcept
{
    const std::wstring sid = UserSid();
    if (sid.empty()) {
        error = GetLastError() != 0 ? GetLastError() : ERROR_INVALID_SID;
        return;
    }
    try {
        Take(RunTurnName(sid), sid, waitMs);
    } catch (...) {
        error = ERROR_OUTOFMEMORY;
    }
}

RunTurn::RunTurn(const std::wstring& name, DWORD waitMs) noexcept
{
    Take(name, UserSid(), waitMs);
}

void RunTurn::Take(const std::wstring& name, const std::wstring& sid, DWORD waitMs) noexcept
{
    mutex = MakeOrOpen(name, sid, error);
    if (!mutex) {
        outcome = Outcome::Unavailable;
        return;
    }
    // Nothing of COM is out yet, so the wait need not dispatch messages.
    const DWORD started = GetTickCount();
    const DWORD waited = WaitForSingleObject(mutex.get(), waitMs);
    waitedMs = GetTickCount() - started;
    switch (waited) {
    case WAIT_OBJECT_0:
        outcome = Outcome::Held;
        break;
    case WAIT_ABANDONED:
        outcome = Outcome::Abandoned;
        break;
    case WAIT_TIMEOUT:
        outcome = Outcome::TimedOut;
        mutex.reset();
        break;
    default:
        error = GetLastError();
        outcome = Outcome::Unavailable;
        mutex.reset();
        break;
    }
}

RunTurn::~RunTurn()
{
    if (Holds() && mutex) {
        ReleaseMutex(mutex.get());
    }
}

}  // namespace addin
