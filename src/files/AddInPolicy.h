#pragma once

// Whether the application's policy lets it load an add-in. Group Policy
// writes the policies for the user, per version of the application, under
//
//     HKEY_CURRENT_USER\Software\Policies\Microsoft\Office\<version>\Excel
//
//     Security\requireaddinsig       1: application add-ins must be signed
//                                    by a trusted publisher
//     Resiliency\RestrictToList      1: block all unmanaged add-ins
//     Resiliency\AddinList\policyon  1: the list of managed add-ins is in force
//     Resiliency\AddinList\<name>    an add-in by its file name or full path:
//                                    0 always disabled, 1 always enabled,
//                                    2 the user decides
//
// requireaddinsig and RestrictToList are read as REG_DWORD, the list's values
// and policyon as a REG_DWORD or a REG_SZ holding a decimal number; any other
// value reads as not set. The policies are read, never written,
// and every doubt reads toward loading: only a definite value refuses.

#include <windows.h>

#include <optional>
#include <string>

#include "files/AddInFile.h"

namespace addin {

// The policies as they bear on one add-in.
struct AddInPolicy {
    bool blocked = false;             // listed as 0, or unmanaged while unmanaged ones are blocked
    bool signaturesRequired = false;  // requireaddinsig is 1
};

// The key under the user's root that holds the policies for a version key
// ("16.0").
std::wstring AddInPolicyKeyPath(const std::wstring& versionKey);

// A policy value's number: REG_DWORD, or REG_SZ holding decimal digits alone
// (blanks around them allowed). None for anything else.
std::optional<DWORD> PolicyNumber(DWORD type, const BYTE* data, DWORD size);

// The policies for the add-in at path (absolute) under user (the user's root,
// HKEY_CURRENT_USER for the real thing), for the version key.
AddInPolicy ReadAddInPolicy(HKEY user, const std::wstring& versionKey, const std::wstring& path);

// The policy's verdict on the add-in at path: BlockedByPolicy, or, where
// signatures are required, NotSignedByTrustedPublisher for an .xll whose
// signature WinVerifyTrust definitely rejects (Signature.h); Ok otherwise.
// publisherTrusted (when given) receives whether a checked signature's signer
// is in the user's TrustedPublisher store; none when no signer was looked at.
AddInFileVerdict CheckAddInPolicy(const std::wstring& path, const AddInPolicy& policy,
                                  std::optional<bool>* publisherTrusted = nullptr);

}  // namespace addin
