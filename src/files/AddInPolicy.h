#pragma once

// Whether the application's policy lets it load an add-in. Cloud Policy and
// Group Policy write the policies for the user, per version of the
// application, under
//
//     HKEY_CURRENT_USER\Software\Policies\Microsoft\Cloud\Office\<version>\Excel
//     HKEY_CURRENT_USER\Software\Policies\Microsoft\Office\<version>\Excel
//
// Cloud Policy's settings take precedence over Group Policy's, setting by
// setting; the managed list is one setting, taken whole from Cloud Policy's
// key when that holds one.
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
// and every doubt reads toward loading: only a definite value refuses. A
// list value naming the add-in with data that is no definite 0, 1 or 2, and
// a list not read to its end, are doubts: unmanaged add-ins being blocked
// then blocks nothing, while a definite 0 read before still refuses.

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

// The keys under the user's root that hold the policies for a version key
// ("16.0"): Group Policy's and Cloud Policy's.
std::wstring AddInPolicyKeyPath(const std::wstring& versionKey);
std::wstring CloudPolicyKeyPath(const std::wstring& versionKey);

// How many values of the managed list are read at most: a list longer than
// that is not read to its end. Reading values by index costs time that
// grows with the list.
constexpr DWORD maxManagedListValues = 4096;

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
