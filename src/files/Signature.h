#pragma once

// What the file's Authenticode signature says, as the system's WinVerifyTrust
// judges it, and whether its signer is one the user trusts as a publisher.
// Only a definite answer refuses: no signature, a signature that does not
// match the file, or a signer the system is told to distrust. Nothing is
// fetched over the network: revocation is not checked and only cached
// certificates are used.

#include <windows.h>

#include <optional>
#include <string>

namespace addin {

// Whether an answer of WinVerifyTrust means the application will not load a
// file whose signature it requires: TRUST_E_BAD_DIGEST,
// TRUST_E_EXPLICIT_DISTRUST, and TRUST_E_NOSIGNATURE when the thread's last
// error after the call (reason) says the file is not signed
// (TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN or
// TRUST_E_PROVIDER_UNKNOWN, as Microsoft's "Verifying the Signature of a PE
// File" example reads it); any other reason is a file Windows could not
// look at. Every other answer (success, an untrusted root, an expired or
// revoked certificate, a failure to check) leaves the decision to the
// application.
bool SignatureAnswerRefuses(LONG answer, DWORD reason) noexcept;

struct SignatureCheck {
    LONG answer = 0;                     // what WinVerifyTrust gave
    DWORD reason = 0;                    // the thread's last error right after it
    // Whether the signer's certificate is in the current user's logical
    // TrustedPublisher store; none when there is no signer to look for or
    // the store cannot be read.
    std::optional<bool> publisherTrusted;
    // Whether a system catalog lists the file's hash: a file signed that
    // way carries no signature of its own, and is no refusal.
    bool inACatalog = false;
};

// WinVerifyTrust with WINTRUST_ACTION_GENERIC_VERIFY_V2 on the file, no user
// interface, no revocation check and cached URLs only; for a file without a
// signature of its own, whether a catalog lists it. wintrust.dll and
// crypt32.dll are loaded from the system folder; where they or a function
// are missing, the answer is E_NOTIMPL (no refusal).
SignatureCheck CheckSignature(const std::wstring& path);

}  // namespace addin
