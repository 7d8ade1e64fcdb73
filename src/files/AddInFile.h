#pragma once

// The verdict on an add-in file before the application is touched: what is
// refused, in which order. Each check is one step (CheckAddInFile); the
// questions behind them live in their own units: files/ZoneMark (where the
// file came from), files/RegisteredApplication (which application would load
// it), files/LoaderSearch (whether the loader finds the DLLs it imports).
// Everything here reads headers, import tables and registry values only;
// nothing is run.

#include <windows.h>

#include <optional>
#include <string>

namespace addin {

// The absolute path of a command-line argument (process code page, which is
// UTF-8 under the manifest), made once with the wide functions so that the
// check and the application see the same path, at any length. Empty when the
// argument cannot be converted or made absolute.
std::wstring AbsoluteWidePath(const std::string& argument);

// A regular file on a disk: not a directory, device, pipe or console.
bool IsDiskFile(const std::wstring& path);

// The first check an add-in file fails, in the order they run.
enum class AddInFileVerdict {
    Ok,
    NotFound,        // no regular file on a disk at that path
    FromInternet,    // Zone.Identifier says internet (3) or restricted (4)
    NotADll,         // an .xll that is not a Windows DLL
    Is32BitOn64Bit,  // an x86 .xll against an x64 application
    Is64BitOn32Bit,  // an x64 .xll against an x86 application
    MissingDependency,  // an .xll importing a DLL that no search finds
    BlockedByPolicy,    // the user's policy blocks it (AddInPolicy)
    NotSignedByTrustedPublisher,  // signatures required, and an .xll's is missing, broken or distrusted
};

// Whether the imported DLLs are looked for; off, the other checks still run.
enum class DependencyCheck { On, Off };

// Whether the user's add-in policies are read (files/AddInPolicy); off, the
// other checks still run.
enum class PolicyCheck { On, Off };

// Checks the file at path (absolute, from AbsoluteWidePath). The application
// is the one progId names under classesRoot, read only for an x86 or x64 XLL;
// when its machine is unknown the bitness and dependency checks are
// skipped. For MissingDependency, missingDll (when given) receives the name
// as the import table spells it; dependencyCheckStopped (when given) whether
// the dependency check ran out of work before it ended (it refuses nothing
// then). The policies last: the current user's, for the version the
// application runs (PolicyVersionKey); policySkipped (when given) receives
// whether that was unknown, so none were read. publisherTrusted (when given)
// receives whether the signer of a signature the policy made it check is in
// the user's TrustedPublisher store.
AddInFileVerdict CheckAddInFile(const std::wstring& path, HKEY classesRoot, const std::wstring& progId,
                                DependencyCheck dependencies = DependencyCheck::On,
                                std::string* missingDll = nullptr, PolicyCheck policy = PolicyCheck::On,
                                std::optional<bool>* publisherTrusted = nullptr,
                                bool* dependencyCheckStopped = nullptr, bool* policySkipped = nullptr);

}  // namespace addin
