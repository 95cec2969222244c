#include "utils/xlsx/officecrypto.h"

#include <QXmlStreamReader>
#include <QtEndian>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace utils::xlsx {
namespace {

// The built-in default password, as UTF-16LE.
QByteArray defaultPassword()
{
    QByteArray out;
    for (char c : QByteArrayLiteral("VelvetSweatshop")) {
        out.append(c);
        out.append('\0');
    }
    return out;
}

QByteArray le32(quint32 v)
{
    QByteArray out(4, '\0');
    qToLittleEndian(v, out.data());
    return out;
}

const EVP_MD* digestOf(const QByteArray& name)
{
    if (name == "SHA1")
        return EVP_sha1();
    if (name == "SHA256")
        return EVP_sha256();
    if (name == "SHA384")
        return EVP_sha384();
    if (name == "SHA512")
        return EVP_sha512();
    return nullptr;
}

const EVP_CIPHER* aesOf(int keyBits, bool cbc)
{
    switch (keyBits) {
    case 128: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 192: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 256: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default: return nullptr;
    }
}

QByteArray hash(const EVP_MD* md, const QByteArray& a, const QByteArray& b = {})
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1
        || EVP_DigestUpdate(ctx.get(), a.constData(), size_t(a.size())) != 1
        || EVP_DigestUpdate(ctx.get(), b.constData(), size_t(b.size())) != 1
        || EVP_DigestFinal_ex(ctx.get(), out, &n) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(out), int(n));
}

// AES without padding over whole blocks (out may be data itself); false on a failure or
// a partial block.
bool aesDecrypt(const EVP_CIPHER* cipher, const QByteArray& key, const QByteArray& iv, const char* data,
                qsizetype size, char* out)
{
    if (!cipher || key.size() != EVP_CIPHER_key_length(cipher) || size % 16 != 0
        || (EVP_CIPHER_iv_length(cipher) > 0 && iv.size() < EVP_CIPHER_iv_length(cipher)))
        return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, tail = 0;
    return ctx
        && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                              iv.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.constData())) == 1
        && EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out), &n,
                             reinterpret_cast<const unsigned char*>(data), int(size)) == 1
        && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out) + n, &tail) == 1;
}

QByteArray aesDecrypt(const EVP_CIPHER* cipher, const QByteArray& key, const QByteArray& iv, const QByteArray& data)
{
    QByteArray out(data.size(), '\0');
    return aesDecrypt(cipher, key, iv, data.constData(), data.size(), out.data()) ? out : QByteArray();
}

// Cut to n bytes, or filled up to n with 0x36 (MS-OFFCRYPTO 2.3.4.11/12).
QByteArray fitted(QByteArray b, int n)
{
    if (b.size() >= n)
        return b.left(n);
    return b + QByteArray(n - b.size(), '\x36');
}

// The iterated password hash both schemes start from.
QByteArray spunHash(const EVP_MD* md, const QByteArray& salt, int spinCount)
{
    QByteArray h = hash(md, salt, defaultPassword());
    for (int i = 0; i < spinCount && !h.isEmpty(); ++i)
        h = hash(md, le32(quint32(i)), h);
    return h;
}

constexpr int kMaxSpinCount = 10'000'000;
constexpr qsizetype kSegment = 4096;

int intAttr(const QXmlStreamAttributes& a, const char* name)
{
    bool ok = false;
    const int v = a.value(QLatin1String(name)).toInt(&ok);
    return ok ? v : -1;
}

QByteArray base64Attr(const QXmlStreamAttributes& a, const char* name)
{
    const auto decoded = QByteArray::fromBase64Encoding(a.value(QLatin1String(name)).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

bool parseAgile(const QByteArray& xml, EncryptionInfo* info)
{
    info->kind = EncryptionInfo::Agile;
    QXmlStreamReader r(xml);
    bool keyData = false, password = false;
    while (!r.atEnd()) {
        if (r.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = r.attributes();
        const bool aesCbc = a.value(QLatin1String("cipherAlgorithm")) == u"AES" && a.value(QLatin1String("cipherChaining")) == u"ChainingModeCBC";
        if (r.name() == u"keyData" && !keyData) {
            keyData = aesCbc;
            info->keyDataSalt = base64Attr(a, "saltValue");
            info->keyDataHashName = a.value(QLatin1String("hashAlgorithm")).toLatin1();
            info->keyDataKeyBits = intAttr(a, "keyBits");
            info->keyDataBlockSize = intAttr(a, "blockSize");
        } else if (r.name() == u"encryptedKey"
                   && r.namespaceUri() == u"http://schemas.microsoft.com/office/2006/keyEncryptor/password" && !password) {
            password = aesCbc;
            info->spinCount = intAttr(a, "spinCount");
            info->salt = base64Attr(a, "saltValue");
            info->hashName = a.value(QLatin1String("hashAlgorithm")).toLatin1();
            info->keyBits = intAttr(a, "keyBits");
            info->blockSize = intAttr(a, "blockSize");
            info->verifierInput = base64Attr(a, "encryptedVerifierHashInput");
            info->verifierHash = base64Attr(a, "encryptedVerifierHashValue");
            info->encryptedKey = base64Attr(a, "encryptedKeyValue");
        }
    }
    return !r.hasError() && keyData && password && info->blockSize == 16 && info->keyDataBlockSize == 16
        && info->spinCount >= 0 && info->spinCount <= kMaxSpinCount && digestOf(info->hashName)
        && digestOf(info->keyDataHashName) && aesOf(info->keyBits, true) && aesOf(info->keyDataKeyBits, true)
        && info->salt.size() >= 16 && info->keyDataSalt.size() >= 1 && !info->verifierInput.isEmpty()
        && !info->verifierHash.isEmpty() && !info->encryptedKey.isEmpty();
}

// The package starts with the size of the plain zip; the rest is whole cipher blocks.
Decryption checkSize(const QByteArray& package, qint64 cap)
{
    if (package.size() < 8)
        return Decryption::Corrupt;
    const quint64 size = qFromLittleEndian<quint64>(package.constData());
    const qsizetype body = package.size() - 8;
    if (size > quint64(cap))
        return Decryption::TooLarge;
    return size > quint64(body) || body % 16 != 0 ? Decryption::Corrupt : Decryption::Decrypted;
}

// Drops the size in front of the decrypted bytes and the padding after them.
Decryption finish(QByteArray* plain)
{
    const quint64 size = qFromLittleEndian<quint64>(plain->constData());
    plain->remove(0, 8);
    plain->truncate(qsizetype(size));
    return Decryption::Decrypted;
}

Decryption decryptStandard(const EncryptionInfo& info, QByteArray package, qint64 cap, QByteArray* plain)
{
    const EVP_MD* sha1 = EVP_sha1();
    const QByteArray h = hash(sha1, spunHash(sha1, info.salt, info.spinCount), le32(0));
    if (h.size() != 20)
        return Decryption::Corrupt;
    // The key: SHA-1 of the hash against 0x36 and 0x5C pads, as many bytes as it needs.
    QByteArray inner(64, '\x36'), outer(64, '\x5C');
    for (int k = 0; k < h.size(); ++k) {
        inner[k] = char(inner[k] ^ h[k]);
        outer[k] = char(outer[k] ^ h[k]);
    }
    const QByteArray key = (hash(sha1, inner) + hash(sha1, outer)).left(info.keyBits / 8);
    const EVP_CIPHER* ecb = aesOf(info.keyBits, false);
    const QByteArray verifier = aesDecrypt(ecb, key, {}, info.verifierInput);
    const QByteArray verifierHash = aesDecrypt(ecb, key, {}, info.verifierHash);
    if (verifier.size() != 16 || verifierHash.size() < 20)
        return Decryption::Corrupt;
    if (hash(sha1, verifier) != verifierHash.left(20))
        return Decryption::OwnPassword;
    const Decryption sized = checkSize(package, cap);
    if (sized != Decryption::Decrypted)
        return sized;
    *plain = std::move(package);
    char* body = plain->data() + 8;
    if (!aesDecrypt(ecb, key, {}, body, plain->size() - 8, body))
        return Decryption::Corrupt;
    return finish(plain);
}

Decryption decryptAgile(const EncryptionInfo& info, QByteArray package, qint64 cap, QByteArray* plain)
{
    static const char kVerifierInputBlock[] = "\xfe\xa7\xd2\x76\x3b\x4b\x9e\x79";
    static const char kVerifierHashBlock[] = "\xd7\xaa\x0f\x6d\x30\x61\x34\x4e";
    static const char kKeyBlock[] = "\x14\x6e\x0b\xe7\xab\xac\xd0\xd6";
    const EVP_MD* md = digestOf(info.hashName);
    const QByteArray h = spunHash(md, info.salt, info.spinCount);
    const auto keyFor = [&](const char* block) {
        return fitted(hash(md, h, QByteArray(block, 8)), info.keyBits / 8);
    };
    const EVP_CIPHER* cbc = aesOf(info.keyBits, true);
    const QByteArray iv = info.salt.left(16);
    const QByteArray input = aesDecrypt(cbc, keyFor(kVerifierInputBlock), iv, info.verifierInput);
    const QByteArray expected = aesDecrypt(cbc, keyFor(kVerifierHashBlock), iv, info.verifierHash);
    const QByteArray inputHash = hash(md, input.left(info.salt.size()));
    if (input.isEmpty() || inputHash.isEmpty() || expected.size() < inputHash.size())
        return Decryption::Corrupt;
    if (expected.left(inputHash.size()) != inputHash)
        return Decryption::OwnPassword;
    const QByteArray secret = aesDecrypt(cbc, keyFor(kKeyBlock), iv, info.encryptedKey).left(info.keyDataKeyBits / 8);
    if (secret.size() != info.keyDataKeyBits / 8)
        return Decryption::Corrupt;
    const Decryption sized = checkSize(package, cap);
    if (sized != Decryption::Decrypted)
        return sized;
    // Segments of 4096 bytes, each with its own IV from the key data's salt and its index.
    const EVP_MD* keyMd = digestOf(info.keyDataHashName);
    const EVP_CIPHER* dataCipher = aesOf(info.keyDataKeyBits, true);
    *plain = std::move(package);
    char* body = plain->data() + 8;
    const qsizetype bodySize = plain->size() - 8;
    for (qsizetype at = 0, index = 0; at < bodySize; at += kSegment, ++index) {
        const QByteArray segmentIv = fitted(hash(keyMd, info.keyDataSalt, le32(quint32(index))), 16);
        if (!aesDecrypt(dataCipher, secret, segmentIv, body + at, std::min(kSegment, bodySize - at), body + at))
            return Decryption::Corrupt;
    }
    return finish(plain);
}

}  // namespace

bool ParseEncryptionInfo(const QByteArray& s, EncryptionInfo* info)
{
    *info = {};
    if (s.size() < 8)
        return false;
    const char* p = s.constData();
    const quint16 major = qFromLittleEndian<quint16>(p), minor = qFromLittleEndian<quint16>(p + 2);
    const quint32 flags = qFromLittleEndian<quint32>(p + 4);
    if (major == 4 && minor == 4 && flags == 0x40)
        return parseAgile(s.mid(8), info);
    // Standard: version 2-4.2, CryptoAPI and AES set, not external.
    if (major < 2 || major > 4 || minor != 2 || (flags & 0x24) != 0x24 || (flags & 0x10) || s.size() < 12)
        return false;
    const quint32 headerSize = qFromLittleEndian<quint32>(p + 8);
    if (headerSize < 32 || headerSize > quint32(s.size()) - 12)
        return false;
    const char* hdr = p + 12;
    const quint32 algId = qFromLittleEndian<quint32>(hdr + 8), hashId = qFromLittleEndian<quint32>(hdr + 12);
    info->kind = EncryptionInfo::Standard;
    info->hashName = "SHA1";
    info->keyBits = int(qFromLittleEndian<quint32>(hdr + 16));
    const bool aes = (algId == 0x660E && info->keyBits == 128) || (algId == 0x660F && info->keyBits == 192)
                     || (algId == 0x6610 && info->keyBits == 256);
    if (!aes || (hashId != 0x8004 && hashId != 0))
        return false;
    // The verifier: salt size (16), salt, verifier (16), hash size (20), hash (32 for AES).
    const qsizetype v = 12 + qsizetype(headerSize);
    if (s.size() < v + 4 + 16 + 16 + 4 + 32 || qFromLittleEndian<quint32>(p + v) != 16
        || qFromLittleEndian<quint32>(p + v + 36) != 20)
        return false;
    info->salt = s.mid(v + 4, 16);
    info->verifierInput = s.mid(v + 20, 16);
    info->verifierHash = s.mid(v + 40, 32);
    return true;
}

Decryption DecryptDefaultPassword(const EncryptionInfo& info, QByteArray package, qint64 cap, QByteArray* plain)
{
    plain->clear();
    const Decryption d = info.kind == EncryptionInfo::Standard ? decryptStandard(info, std::move(package), cap, plain)
                                                               : decryptAgile(info, std::move(package), cap, plain);
    if (d != Decryption::Decrypted)
        plain->clear();
    return d;
}

}  // namespace utils::xlsx
