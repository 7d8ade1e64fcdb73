#pragma once

// The test publishers' certificates in the current user's certificate
// stores, put there as an administrator's deployment would: through
// CertOpenStore and CertAddEncodedCertificateToStore. The certificates and
// the add-ins signed with them are made at build time (BinDir()\signed).

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/Process.h"

namespace addin::test {

// BinDir()\signed\<publisher>.der, or empty when it was not built.
inline std::string PublisherCertificate(const std::string& publisher)
{
    std::ifstream file(BinDir() + "\\signed\\" + publisher + ".der", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The demo add-in signed by the publisher (BinDir()\signed\Demo-<publisher>.xll).
inline std::string SignedDemo(const std::string& publisher)
{
    return BinDir() + "\\signed\\Demo-" + publisher + ".xll";
}

// Adds the DER certificate to the current user's system store by that name
// ("Root", "TrustedPublisher"), replacing a copy already there.
inline testing::AssertionResult AddToUserStore(const std::string& der, const wchar_t* storeName)
{
    if (der.empty()) {
        return testing::AssertionFailure() << "no certificate";
    }
    const HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, storeName);
    if (store == nullptr) {
        return testing::AssertionFailure() << "CertOpenStore failed: " << GetLastError();
    }
    const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                        reinterpret_cast<const BYTE*>(der.data()),
                                                        static_cast<DWORD>(der.size()),
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!added) {
        return testing::AssertionFailure() << "CertAddEncodedCertificateToStore failed: " << error;
    }
    return testing::AssertionSuccess();
}

// Removes the certificate from that store, if it is there.
inline void RemoveFromUserStore(const std::string& der, const wchar_t* storeName)
{
    if (der.empty()) {
        return;
    }
    const PCCERT_CONTEXT certificate = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
    // The user's own registry store, where the certificate was added: the
    // logical store's collection does not pass a deletion on under Wine.
    const HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, storeName);
    if (certificate != nullptr && store != nullptr) {
        // The found context is freed by the deletion.
        const PCCERT_CONTEXT found =
            CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                       certificate, nullptr);
        EXPECT_TRUE(found == nullptr || CertDeleteCertificateFromStore(found)) << "cannot remove a certificate";
        EXPECT_NE(found, nullptr) << "a certificate added was not found";
    }
    if (store != nullptr) {
        CertCloseStore(store, 0);
    }
    if (certificate != nullptr) {
        CertFreeCertificateContext(certificate);
    }
}

// The test publishers as the tests want them while it lives: "trusted" in
// Root and TrustedPublisher, "other" in Root alone. Taken out again after.
class TestPublishers {
public:
    TestPublishers()
    {
        EXPECT_TRUE(AddToUserStore(trusted, L"Root"));
        EXPECT_TRUE(AddToUserStore(trusted, L"TrustedPublisher"));
        EXPECT_TRUE(AddToUserStore(other, L"Root"));
    }
    TestPublishers(const TestPublishers&) = delete;
    TestPublishers& operator=(const TestPublishers&) = delete;
    ~TestPublishers()
    {
        RemoveFromUserStore(trusted, L"TrustedPublisher");
        RemoveFromUserStore(trusted, L"Root");
        RemoveFromUserStore(other, L"Root");
    }

private:
    const std::string trusted = PublisherCertificate("trusted");
    const std::string other = PublisherCertificate("other");
};

}  // namespace addin::test
