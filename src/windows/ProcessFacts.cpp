#include "windows/ProcessFacts.h"

namespace addin {

namespace {

ProcessFactsSource factsSource = nullptr;  // null: the live facts

bool TokenUserIsLocalSystem(HANDLE token, bool& localSystem) noexcept
{
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return false;
    }
    // TOKEN_USER holds pointers, so the buffer is aligned for them.
    void* const buffer = HeapAlloc(GetProcessHeap(), 0, size);
    if (buffer == nullptr) {
        return false;
    }
    const bool read = GetTokenInformation(token, TokenUser, buffer, size, &size) != FALSE;
    if (read) {
        localSystem = IsWellKnownSid(static_cast<TOKEN_USER*>(buffer)->User.Sid, WinLocalSystemSid) != FALSE;
    }
    HeapFree(GetProcessHeap(), 0, buffer);
    return read;
}

}  // namespace

ProcessFacts ReadLiveProcessFacts() noexcept
{
    ProcessFacts facts;
    facts.sessionKnown = ProcessIdToSessionId(GetCurrentProcessId(), &facts.sessionId) != FALSE;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        facts.accountKnown = TokenUserIsLocalSystem(token, facts.localSystem);
        CloseHandle(token);
    }
    return facts;
}

ProcessFacts CurrentProcessFacts()
{
    return factsSource != nullptr ? factsSource() : ReadLiveProcessFacts();
}

ProcessFactsSource SetProcessFactsSource(ProcessFactsSource source) noexcept
{
    const ProcessFactsSource replaced = factsSource;
    factsSource = source;
    return replaced;
}

}  // namespace addin
