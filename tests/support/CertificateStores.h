#pragma once

// The test publishers' certificates in the current user's certificate
// stores, put there as an administrator's deployment would: through
// CertOpenStore and CertAddEncodedCertificateToStore. The certificates and
// the add-ins signed with them are made at build time (BinDir()\signed).

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstring>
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

// How a copy of a signed file has its certificate table (the security
// directory) damaged: the signature's bytes zeroed behind an intact entry
// header, or one header field changed.
enum class DamagedTable {
    ZeroedBlob,      // the PKCS#7 bytes all zero
    WrongRevision,   // wRevision 0x0300
    WrongType,       // wCertificateType 4 (a timestamp stack)
    PastTheTable,    // dwLength 8 bytes past the table's end
    TypeOne,         // wCertificateType 1 (X.509)
};

// A copy of the file at from, written to to, with its first certificate
// table entry damaged as asked. Fails when from holds no table.
inline testing::AssertionResult WriteDamagedSignature(const std::string& from, DamagedTable how,
                                                      const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto dword = [&bytes](size_t at) {
        DWORD value = 0;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        return value;
    };
    if (bytes.size() < 0x40) {
        return testing::AssertionFailure() << "cannot read " << from;
    }
    const size_t optional = dword(0x3C) + 4 + sizeof(IMAGE_FILE_HEADER);
    if (optional + 2 > bytes.size()) {
        return testing::AssertionFailure() << "no optional header in " << from;
    }
    WORD magic = 0;
    std::memcpy(&magic, bytes.data() + optional, sizeof magic);
    const size_t directory = optional + (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? 112 : 96)
                             + IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(IMAGE_DATA_DIRECTORY);
    if (directory + 8 > bytes.size()) {
        return testing::AssertionFailure() << "no data directories in " << from;
    }
    const DWORD table = dword(directory);
    const DWORD tableSize = dword(directory + 4);
    if (table == 0 || tableSize < 8 || static_cast<size_t>(table) + tableSize > bytes.size()) {
        return testing::AssertionFailure() << "no certificate table in " << from;
    }
    const DWORD length = dword(table);
    const WORD revision = 0x0300;
    WORD type = 0;
    switch (how) {
    case DamagedTable::ZeroedBlob:
        std::memset(&bytes[table + 8], 0, length - 8);
        break;
    case DamagedTable::WrongRevision:
        std::memcpy(&bytes[table + 4], &revision, sizeof revision);
        break;
    case DamagedTable::WrongType:
        type = 4;
        std::memcpy(&bytes[table + 6], &type, sizeof type);
        break;
    case DamagedTable::PastTheTable: {
        const DWORD past = tableSize + 8;
        std::memcpy(&bytes[table], &past, sizeof past);
        break;
    }
    case DamagedTable::TypeOne:
        type = 1;
        std::memcpy(&bytes[table + 6], &type, sizeof type);
        break;
    }
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        return testing::AssertionFailure() << "cannot write " << to;
    }
    return testing::AssertionSuccess();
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
