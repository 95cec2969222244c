/*
 * Reads, writes and deletes one generic Windows credential per service and key. All three
 * operations build the same target name, so what one stores the others find; they share no other
 * state. A missing entry counts as success when reading or deleting, while other failures come
 * back as text with the system's error code.
 */
#include "utils/credentialstore.h"

#include <windows.h>
#include <wincred.h>

#include <string>

namespace utils {

QString CredentialTarget(const QString& service, const QString& key)
{
    return service + QLatin1Char('/') + key;
}

Result<CredentialValue> ReadCredential(const QString& service, const QString& key)
{
    const std::wstring target = CredentialTarget(service, key).toStdWString();
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND)
            return {CredentialValue{}, {}};
        return {CredentialValue{}, QStringLiteral("CredRead error %1").arg(code)};
    }
    CredentialValue v;
    v.found = true;
    // The blob is stored without a terminating null, so its byte count must be passed. fromUtf8
    // makes its own copy, which has to happen before the wipe and CredFree below.
    v.text = QString::fromUtf8(reinterpret_cast<const char*>(cred->CredentialBlob), qsizetype(cred->CredentialBlobSize));
    SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    return {v, {}};
}

Result<bool> WriteCredential(const QString& service, const QString& key, const QString& text)
{
    std::wstring target = CredentialTarget(service, key).toStdWString();
    std::wstring user = service.toStdWString();
    QByteArray blob = text.toUtf8();
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user.data();
    cred.CredentialBlobSize = DWORD(blob.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool ok = CredWriteW(&cred, 0);
    // Read before the wipe, since a later call could overwrite the thread's last error.
    const DWORD code = ok ? 0 : GetLastError();
    SecureZeroMemory(blob.data(), size_t(blob.size()));
    if (!ok)
        return {false, QStringLiteral("CredWrite error %1").arg(code)};
    return {true, {}};
}

Result<bool> DeleteCredential(const QString& service, const QString& key)
{
    const std::wstring target = CredentialTarget(service, key).toStdWString();
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND)
        return {false, QStringLiteral("CredDelete error %1").arg(GetLastError())};
    return {true, {}};
}

}  // namespace utils
