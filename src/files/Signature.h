#pragma once

// What the file's Authenticode signature says, as the system's WinVerifyTrust
// judges it, and whether its signer is one the user trusts as a publisher.
// Every definite failure refuses: no signature, a signature that is not
// valid, a signer the user does not trust as a publisher. Nothing is
// fetched over the network: revocation is not checked and only cached
// certificates are used.

#include <windows.h>

#include <optional>
#include <string>

namespace addin {

// What the file's own certificate table (the PE security directory) holds,
// walked before WinVerifyTrust sees it: WinVerifyTrust of Wine 8 crashes on
// an entry of a type other than PKCS signed data.
enum class CertificateTable {
    None,        // no table: a file signed, if at all, through a catalog
    WellFormed,  // every entry of revision 1.0 or 2.0, PKCS signed data, inside the table
    Malformed,   // an entry past the table or the file, of another type or revision
    Unread,      // the file or its headers could not be read
};

// Walks the certificate table of the file at path, every entry bounds-checked.
CertificateTable ReadCertificateTable(const std::wstring& path);

// Whether an answer of WinVerifyTrust means the application will not load a
// file whose signature it requires. Every definite failure refuses; only
// two answers are doubts, for which the application is left to judge:
// wintrust.dll could not be used (E_NOTIMPL here), and a file Windows could
// not look at: TRUST_E_NOSIGNATURE whose last error after the call (reason)
// is an I/O error (sharing or lock violation, access denied, not found), or
// CRYPT_E_FILE_ERROR. Microsoft's "Verifying the Signature of a PE File"
// reads TRUST_E_NOSIGNATURE with any other reason as a signature that is
// not valid; the file was already opened for reading here, so only an I/O
// error can mean it could not be looked at. A file with no signature of its
// own that a system catalog lists (inACatalog) is signed there and no
// refusal. Success is no refusal here; its signer is judged apart.
bool SignatureAnswerRefuses(LONG answer, DWORD reason, bool inACatalog) noexcept;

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
    CertificateTable table = CertificateTable::Unread;
};

// Whether the check refuses the file while signatures are required: its
// answer refuses (SignatureAnswerRefuses), or the signature holds and its
// signer is definitely not a trusted publisher. A store that cannot be read
// is a doubt.
bool SignatureRefuses(const SignatureCheck& check) noexcept;

// The certificate table first (ReadCertificateTable): a malformed one is no
// valid signature, answered as TRUST_E_NOSIGNATURE without calling
// WinVerifyTrust. Then WinVerifyTrust with WINTRUST_ACTION_GENERIC_VERIFY_V2 on the file, no user
// interface, no revocation check and cached URLs only; for a file without a
// signature of its own, whether a catalog lists it. wintrust.dll and
// crypt32.dll are loaded from the system folder; where they or a function
// are missing, the answer is E_NOTIMPL (no refusal).
SignatureCheck CheckSignature(const std::wstring& path);

}  // namespace addin
