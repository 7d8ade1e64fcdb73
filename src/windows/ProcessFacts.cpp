#include "windows/ProcessFacts.h"

#include <memory>

#include "windows/Handles.h"

namespace addin {

namespace {

// Frees one block of the process heap.
struct HeapBlockFree {
    void operator()(void* block) const noexcept { HeapFree(GetProcessHeap(), 0, block); }
};
// Owns one block of the process heap; freed when it goes.
using HeapBlock = std::unique_ptr<void, HeapBlockFree>;

ProcessFactsSource factsSource = nullptr;  // null: the live facts

bool TokenUserIsLocalSystem(HANDLE token, bool& localSystem) noexcept
{
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return false;
    }
    // TOKEN_USER holds pointers, so the buffer is aligned for them.
    const HeapBlock buffer(HeapAlloc(GetProcessHeap(), 0, size));
    if (!buffer) {
        return false;
    }
    if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        return false;
    }
    localSystem = IsWellKnownSid(static_cast<TOKEN_USER*>(buffer.get())->User.Sid, WinLocalSystemSid) != FALSE;
    return true;
}

}  // namespace

ProcessFacts ReadLiveProcessFacts() noexcept
{
    ProcessFacts facts;
    facts.sessionKnown = ProcessIdToSessionId(GetCurrentProcessId(), &facts.sessionId) != FALSE;
    UniqueHandle token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        facts.accountKnown = TokenUserIsLocalSystem(token.get(), facts.localSystem);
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
