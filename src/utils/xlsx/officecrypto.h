#pragma once
// Decryption of a workbook encrypted with the spreadsheet's built-in default password
// ("VelvetSweatshop", which spreadsheets use for a workbook protected against changes and
// open without asking): ECMA-376 Standard encryption (AES, SHA-1) and Agile encryption
// (AES, SHA-1/SHA-256/SHA-384/SHA-512, CBC). The key is derived as MS-OFFCRYPTO says and the
// password verifier checked before anything is decrypted; a workbook with a password of
// its own is never decrypted. Pure functions over bytes (OpenSSL's libcrypto); any thread.
#include <QByteArray>
#include <QString>

namespace utils::xlsx {

// What an "EncryptionInfo" stream says, read without any key work.
struct EncryptionInfo {
    enum Kind { Standard, Agile } kind = Standard;
    // The hash and cipher of the password key (Standard: SHA-1 and AES).
    QByteArray hashName;  // "SHA1", "SHA256", "SHA384", "SHA512"
    int keyBits = 0;      // 128, 192 or 256
    int blockSize = 16;
    int spinCount = 50000;
    QByteArray salt;  // the password's salt
    QByteArray verifierInput, verifierHash;  // encrypted
    QByteArray encryptedKey;                 // Agile: the package key, encrypted
    // Agile: the package key's own parameters.
    QByteArray keyDataSalt, keyDataHashName;
    int keyDataKeyBits = 0, keyDataBlockSize = 16;
};

// Reads the stream; false when it is malformed or names an algorithm this reader does not
// know (RC4, CryptoAPI, extensible encryption, a cipher other than AES).
bool ParseEncryptionInfo(const QByteArray& stream, EncryptionInfo* info);

enum class Decryption { Decrypted, OwnPassword, TooLarge, Corrupt };
// Decrypts the "EncryptedPackage" stream with the default password into *plain (a zip),
// in place (the package's bytes become the plain ones), refusing a declared size past cap.
// OwnPassword when the default password does not pass the verifier.
Decryption DecryptDefaultPassword(const EncryptionInfo& info, QByteArray package, qint64 cap, QByteArray* plain);

}  // namespace utils::xlsx
