/*
 * Keeps a folder supplied with a CA certificate and a server certificate and key signed by that
 * CA. EnsureCertificates takes a file lock, returns at once if the files on disk still pass
 * existingUsable, and otherwise builds both certificates in memory with makeCert and puts them in
 * place through writeAtomically. The CA's private key is never written, so a new server
 * certificate cannot be issued under an existing CA and all three files are replaced together.
 */
#include "certs.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace providersim {
namespace {

namespace fs = std::filesystem;

struct X509Free { void operator()(X509* x) const { X509_free(x); } };
struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
using CertPtr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

CertPtr readCert(const fs::path& p)
{
    // A missing file and one that does not parse both give null, which existingUsable treats as a
    // reason to generate again.
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f)
        return nullptr;
    CertPtr c(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return c;
}

KeyPtr readKey(const fs::path& p)
{
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f)
        return nullptr;
    KeyPtr k(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return k;
}

// The existing files are usable when the server certificate is signed by the CA, matches
// its key and both are still valid for a day.
bool existingUsable(const fs::path& dir)
{
    CertPtr ca = readCert(dir / "ca.pem");
    CertPtr server = readCert(dir / "server.pem");
    KeyPtr key = readKey(dir / "server.key");
    if (!ca || !server || !key)
        return false;
    // Checks only the signature against the CA's public key, not names or dates. Errors come back
    // as negative values, hence the comparison with 1 and not a truth test.
    if (X509_verify(server.get(), X509_get0_pubkey(ca.get())) != 1)
        return false;
    if (X509_check_private_key(server.get(), key.get()) != 1)
        return false;
    time_t tomorrow = time(nullptr) + 86400;
    // X509_cmp_time gives a positive result only when the expiry lies after `tomorrow`, and 0 on
    // error, so an unreadable date also counts as unusable.
    return X509_cmp_time(X509_get0_notAfter(server.get()), &tomorrow) > 0
           && X509_cmp_time(X509_get0_notAfter(ca.get()), &tomorrow) > 0;
}

bool addExt(X509* cert, X509V3_CTX* ctx, int nid, const char* value)
{
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (!ext)
        return false;
    // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A null `issuer` makes a self-signed certificate, with `issuerKey` then being the subject's own
// key. Returns null if an extension or the signature fails.
CertPtr makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool isCa)
{
    CertPtr cert(X509_new());
    if (!cert)
        return nullptr;
    X509* x = cert.get();
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(x, 2);
    BIGNUM* serial = BN_new();
    BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x));
    BN_free(serial);
    // Starting an hour in the past lets a peer whose clock runs slightly behind accept the
    // certificate at once.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 10L * 365 * 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("IdVerify provider simulator"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    // Must follow the name entries above: a self-signed certificate copies its own subject here,
    // which would otherwise still be empty.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    // The hash is taken from the public key set above. The CA needs this identifier too, because
    // "keyid:always" on the server certificate fails if the issuer has none.
    bool ok = addExt(x, &ctx, NID_subject_key_identifier, "hash");
    if (isCa) {
        ok = ok && addExt(x, &ctx, NID_basic_constraints, "critical,CA:TRUE")
             && addExt(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && addExt(x, &ctx, NID_authority_key_identifier, "keyid:always")
             && addExt(x, &ctx, NID_basic_constraints, "critical,CA:FALSE")
             && addExt(x, &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment")
             && addExt(x, &ctx, NID_ext_key_usage, "serverAuth")
             && addExt(x, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signing comes last because the signature covers every field and extension; a later change
    // would invalidate it.
    if (!ok || X509_sign(x, issuerKey, EVP_sha256()) == 0)
        return nullptr;
    return cert;
}

// Writes through a temporary file and a rename, so a reader never sees half a file.
template <typename WriteFn>
bool writeAtomically(const fs::path& target, mode_t mode, WriteFn write)
{
    // The temporary file sits beside the target, so the rename stays within one file system and
    // replaces the target in one step.
    const fs::path tmp = target.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0)
        return false;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        return false;
    }
    const bool ok = write(f);
    // fclose is tested first so that the file is closed even when the write failed. It also
    // flushes, so a full disk may only show up here; the target is then left untouched.
    if (std::fclose(f) != 0 || !ok)
        return false;
    std::error_code ec;
    fs::rename(tmp, target, ec);
    return !ec;
}

}  // namespace

bool EnsureCertificates(const std::string& dirName, std::string* error)
{
    const fs::path dir(dirName);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        *error = "cannot create " + dirName + ": " + ec.message();
        return false;
    }
    // Two simulators sharing the default folder must not both generate.
    const int lockFd = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT, 0644);
    // Waits until any other holder is done. If the lock file cannot be opened, the work goes on
    // without a lock.
    if (lockFd >= 0)
        flock(lockFd, LOCK_EX);
    // Closing the descriptor releases the lock on every return path. The .lock file itself stays
    // in the folder.
    struct Unlock {
        int fd;
        ~Unlock()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } unlock{lockFd};

    // Checked only once the lock is held: a second simulator that waited finds the first one's
    // files and reuses them.
    if (existingUsable(dir))
        return true;

    KeyPtr caKey(EVP_EC_gen("P-256"));
    KeyPtr serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) {
        *error = "key generation failed";
        return false;
    }
    CertPtr ca = makeCert(caKey.get(), "IdVerify simulator test CA", nullptr, caKey.get(), true);
    // The CA comes first because the server certificate takes its issuer name, key identifier and
    // signature from it.
    CertPtr server = ca ? makeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false) : nullptr;
    if (!ca || !server) {
        *error = "certificate generation failed";
        return false;
    }
    // The CA last: a reader that finds ca.pem also finds the server pair it signed.
    const bool ok =
        writeAtomically(dir / "server.key", 0600,
                        [&](FILE* f) { return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1; })
        && writeAtomically(dir / "server.pem", 0644, [&](FILE* f) { return PEM_write_X509(f, server.get()) == 1; })
        && writeAtomically(dir / "ca.pem", 0644, [&](FILE* f) { return PEM_write_X509(f, ca.get()) == 1; });
    if (!ok)
        *error = "cannot write certificates into " + dirName;
    return ok;
}

}  // namespace providersim
