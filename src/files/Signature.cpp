#include "files/Signature.h"

// wincrypt.h first: the others use its types.
#include <wincrypt.h>
#include <mscat.h>
#include <softpub.h>
#include <wintrust.h>

#include "files/PeImage.h"
#include "files/Reading.h"
#include "windows/Handles.h"
#include "windows/SystemLibrary.h"

namespace addin {

namespace {

// Both DLLs are looked up at run time from the system folder: static imports
// would be looked for beside the executable first, and installer tools are
// often run from a download folder.
using WinVerifyTrustFunction = LONG(WINAPI*)(HWND, GUID*, LPVOID);
using ProvDataFunction = CRYPT_PROVIDER_DATA*(WINAPI*)(HANDLE);
using ProvSignerFunction = CRYPT_PROVIDER_SGNR*(WINAPI*)(CRYPT_PROVIDER_DATA*, DWORD, BOOL, DWORD);
using ProvCertFunction = CRYPT_PROVIDER_CERT*(WINAPI*)(CRYPT_PROVIDER_SGNR*, DWORD);
using CertOpenStoreFunction = HCERTSTORE(WINAPI*)(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*);
using CertFindFunction = PCCERT_CONTEXT(WINAPI*)(HCERTSTORE, DWORD, DWORD, DWORD, const void*, PCCERT_CONTEXT);
using CertFreeFunction = BOOL(WINAPI*)(PCCERT_CONTEXT);
using CertCloseStoreFunction = BOOL(WINAPI*)(HCERTSTORE, DWORD);

using AcquireFunction = BOOL(WINAPI*)(HCATADMIN*, const GUID*, DWORD);
using Acquire2Function = BOOL(WINAPI*)(HCATADMIN*, const GUID*, const WCHAR*, const CERT_STRONG_SIGN_PARA*, DWORD);
using HashFunction = BOOL(WINAPI*)(HANDLE, DWORD*, BYTE*, DWORD);
using Hash2Function = BOOL(WINAPI*)(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD);
using EnumCatalogFunction = HCATINFO(WINAPI*)(HCATADMIN, BYTE*, DWORD, DWORD, HCATINFO*);
using ReleaseCatalogFunction = BOOL(WINAPI*)(HCATADMIN, HCATINFO, DWORD);
using ReleaseContextFunction = BOOL(WINAPI*)(HCATADMIN, DWORD);

template <typename Function>
Function Lookup(const UniqueModule& module, const char* name)
{
    return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module.get(), name)))
                  : nullptr;
}

// Whether the certificate is in the current user's TrustedPublisher store,
// as its logical store shows it (the user's own and the machine's entries).
std::optional<bool> InTrustedPublisherStore(PCCERT_CONTEXT certificate)
{
    const UniqueModule crypt32(LoadSystemLibrary(L"crypt32.dll"));
    const auto openStore = Lookup<CertOpenStoreFunction>(crypt32, "CertOpenStore");
    const auto find = Lookup<CertFindFunction>(crypt32, "CertFindCertificateInStore");
    const auto freeCertificate = Lookup<CertFreeFunction>(crypt32, "CertFreeCertificateContext");
    const auto closeStore = Lookup<CertCloseStoreFunction>(crypt32, "CertCloseStore");
    if (openStore == nullptr || find == nullptr || freeCertificate == nullptr || closeStore == nullptr) {
        return std::nullopt;
    }
    // Opened read-only and only if it exists: the check must not create it.
    const HCERTSTORE store =
        openStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                  CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                  L"TrustedPublisher");
    if (store == nullptr) {
        // No such store yet: nobody was ever trusted as a publisher.
        return GetLastError() == static_cast<DWORD>(ERROR_FILE_NOT_FOUND) ? std::optional<bool>(false)
                                                                          : std::nullopt;
    }
    const PCCERT_CONTEXT found =
        find(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate, nullptr);
    if (found != nullptr) {
        freeCertificate(found);
    }
    closeStore(store, 0);
    return found != nullptr;
}

// Whether a catalog of the system lists the file's hash: SHA-1 catalogs, and
// SHA-256 ones where the system has them (Windows 8 and later).
bool InACatalog(const UniqueModule& wintrust, const std::wstring& path)
{
    const auto acquire = Lookup<AcquireFunction>(wintrust, "CryptCATAdminAcquireContext");
    const auto acquire2 = Lookup<Acquire2Function>(wintrust, "CryptCATAdminAcquireContext2");
    const auto hash = Lookup<HashFunction>(wintrust, "CryptCATAdminCalcHashFromFileHandle");
    const auto hash2 = Lookup<Hash2Function>(wintrust, "CryptCATAdminCalcHashFromFileHandle2");
    const auto enumCatalog = Lookup<EnumCatalogFunction>(wintrust, "CryptCATAdminEnumCatalogFromHash");
    const auto releaseCatalog = Lookup<ReleaseCatalogFunction>(wintrust, "CryptCATAdminReleaseCatalogContext");
    const auto releaseContext = Lookup<ReleaseContextFunction>(wintrust, "CryptCATAdminReleaseContext");
    if (enumCatalog == nullptr || releaseCatalog == nullptr || releaseContext == nullptr) {
        return false;
    }
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    for (const bool sha256 : {false, true}) {
        HCATADMIN admin = nullptr;
        const bool acquired = sha256 ? acquire2 != nullptr && hash2 != nullptr
                                           && acquire2(&admin, nullptr, BCRYPT_SHA256_ALGORITHM, nullptr, 0)
                                     : acquire != nullptr && hash != nullptr && acquire(&admin, nullptr, 0);
        if (!acquired) {
            continue;
        }
        BYTE digest[64] = {};
        DWORD size = sizeof digest;
        SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
        const bool hashed = sha256 ? hash2(admin, file.get(), &size, digest, 0) : hash(file.get(), &size, digest, 0);
        HCATINFO catalog = hashed ? enumCatalog(admin, digest, size, 0, nullptr) : nullptr;
        const bool found = catalog != nullptr;
        if (found) {
            releaseCatalog(admin, catalog, 0);
        }
        releaseContext(admin, 0);
        if (found) {
            return true;
        }
    }
    return false;
}

}  // namespace

CertificateTable ReadCertificateTable(const std::wstring& path)
{
    const UniqueHandle file(OpenForReading(path));
    const std::optional<PeImage> image = PeImage::Read(file.get());
    if (!image) {
        return CertificateTable::Unread;
    }
    const IMAGE_DATA_DIRECTORY table = image->SecurityDirectory();
    if (table.VirtualAddress == 0 && table.Size == 0) {
        return CertificateTable::None;
    }
    const ULONGLONG start = table.VirtualAddress;
    const ULONGLONG end = start + table.Size;
    // Each entry starts on an 8-byte boundary; the table holds whole entries
    // and nothing else, so a header that does not fit is a broken table.
    ULONGLONG at = start;
    DWORD entries = 0;
    while (at < end) {
        WIN_CERTIFICATE header = {};
        const DWORD headerSize = offsetof(WIN_CERTIFICATE, bCertificate);
        if (end - at < headerSize || !image->ReadAt(at, &header, headerSize) || header.dwLength < headerSize
            || header.dwLength > end - at) {
            return CertificateTable::Malformed;
        }
        if ((header.wRevision != WIN_CERT_REVISION_1_0 && header.wRevision != WIN_CERT_REVISION_2_0)
            || header.wCertificateType != WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
            return CertificateTable::Malformed;
        }
        ++entries;
        at += (static_cast<ULONGLONG>(header.dwLength) + 7) & ~static_cast<ULONGLONG>(7);
    }
    // The last entry's contents must also lie within the file.
    BYTE last = 0;
    return entries > 0 && image->ReadAt(end - 1, &last, 1) ? CertificateTable::WellFormed
                                                            : CertificateTable::Malformed;
}

bool SignatureAnswerRefuses(LONG answer, DWORD reason, bool inACatalog) noexcept
{
    if (answer == ERROR_SUCCESS || answer == E_NOTIMPL || answer == CRYPT_E_FILE_ERROR) {
        return false;
    }
    if (answer == TRUST_E_NOSIGNATURE) {
        const bool ioError = reason == ERROR_SHARING_VIOLATION || reason == ERROR_LOCK_VIOLATION
                             || reason == ERROR_ACCESS_DENIED || reason == ERROR_FILE_NOT_FOUND
                             || reason == ERROR_PATH_NOT_FOUND;
        return !ioError && !inACatalog;
    }
    return true;
}

bool SignatureRefuses(const SignatureCheck& check) noexcept
{
    return SignatureAnswerRefuses(check.answer, check.reason, check.inACatalog)
           || (check.answer == ERROR_SUCCESS && check.publisherTrusted == false);
}

SignatureCheck CheckSignature(const std::wstring& path)
{
    SignatureCheck check;
    check.answer = E_NOTIMPL;
    check.table = ReadCertificateTable(path);
    if (check.table == CertificateTable::Malformed) {
        // No valid signature, and not one to hand WinVerifyTrust.
        check.answer = TRUST_E_NOSIGNATURE;
        check.reason = static_cast<DWORD>(TRUST_E_NOSIGNATURE);
        return check;
    }
    const UniqueModule wintrust(LoadSystemLibrary(L"wintrust.dll"));
    const auto verify = Lookup<WinVerifyTrustFunction>(wintrust, "WinVerifyTrust");
    const auto provData = Lookup<ProvDataFunction>(wintrust, "WTHelperProvDataFromStateData");
    const auto provSigner = Lookup<ProvSignerFunction>(wintrust, "WTHelperGetProvSignerFromChain");
    const auto provCert = Lookup<ProvCertFunction>(wintrust, "WTHelperGetProvCertFromChain");
    if (verify == nullptr) {
        return check;
    }

    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // The state is kept so the signer can be read; it is closed below.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // No window: nobody may be asked anything.
    const HWND noUser = static_cast<HWND>(INVALID_HANDLE_VALUE);
    check.answer = verify(noUser, &action, &data);
    check.reason = GetLastError();

    if (check.answer == ERROR_SUCCESS && data.hWVTStateData != nullptr && provData != nullptr
        && provSigner != nullptr && provCert != nullptr) {
        CRYPT_PROVIDER_DATA* provider = provData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer = provider != nullptr ? provSigner(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* certificate = signer != nullptr ? provCert(signer, 0) : nullptr;
        if (certificate != nullptr && certificate->pCert != nullptr) {
            check.publisherTrusted = InTrustedPublisherStore(certificate->pCert);
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    verify(noUser, &action, &data);
    // A file with a certificate table of its own is not catalog-signed.
    if (check.answer == TRUST_E_NOSIGNATURE && check.table != CertificateTable::WellFormed) {
        check.inACatalog = InACatalog(wintrust, path);
    }
    return check;
}

}  // namespace addin
