#include "windows/ProcessFacts.h"

#include <sddl.h>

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

// The token's TOKEN_USER, or nothing when it cannot be read.
HeapBlock ReadTokenUser(HANDLE token) noexcept
{
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return HeapBlock();
    }
    // TOKEN_USER holds pointers, so the buffer is aligned for them.
    HeapBlock buffer(HeapAlloc(GetProcessHeap(), 0, size));
    if (!buffer || !GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        return HeapBlock();
    }
    return buffer;
}

bool TokenUserIsLocalSystem(HANDLE token, bool& localSystem) noexcept
{
    const HeapBlock user = ReadTokenUser(token);
    if (!user) {
        return false;
    }
    localSystem = IsWellKnownSid(static_cast<TOKEN_USER*>(user.get())->User.Sid, WinLocalSystemSid) != FALSE;
    return true;
}

HeapBlock ReadProcessUser(HANDLE process) noexcept
{
    UniqueHandle token;
    if (!OpenProcessToken(process, TOKEN_QUERY, token.put())) {
        return HeapBlock();
    }
    return ReadTokenUser(token.get());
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

Account ReadLiveAccount(DWORD processId) noexcept
{
    // The least access that still opens the token: granted for processes of
    // other integrity levels too, where a wider access would be refused.
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) {
        return Account::Unknown;
    }
    const HeapBlock theirs = ReadProcessUser(process.get());
    const HeapBlock ours = ReadProcessUser(GetCurrentProcess());
    if (!theirs || !ours) {
        return Account::Unknown;
    }
    return EqualSid(static_cast<TOKEN_USER*>(theirs.get())->User.Sid, static_cast<TOKEN_USER*>(ours.get())->User.Sid)
               ? Account::This
               : Account::Other;
}

std::wstring ReadLiveUserSid()
{
    const HeapBlock user = ReadProcessUser(GetCurrentProcess());
    wchar_t* text = nullptr;
    if (!user || !ConvertSidToStringSidW(static_cast<TOKEN_USER*>(user.get())->User.Sid, &text)) {
        return std::wstring();
    }
    const UniqueLocal owned(text);
    return std::wstring(text);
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
