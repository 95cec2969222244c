#pragma once
// Windows: secrets in the Credential Manager (generic credentials of the logged-on user,
// kept on this machine, protected by the user's logon). Linux goes through QtKeychain and
// the Secret Service instead (global/preferences.cpp), so this is built on Windows only.
// Any thread; each call is one system call that answers at once.
#include "utils/result.h"

#include <QString>

namespace utils {

// The credential's name: "<service>/<key>".
QString CredentialTarget(const QString& service, const QString& key);

// The stored text; found false (and no error) when there is no such credential.
struct CredentialValue {
    bool found = false;
    QString text;
};
Result<CredentialValue> ReadCredential(const QString& service, const QString& key);

// Stores text (UTF-8) under service/key, replacing an earlier value. error never holds text.
Result<bool> WriteCredential(const QString& service, const QString& key, const QString& text);

// Removes the credential; true also when there was none.
Result<bool> DeleteCredential(const QString& service, const QString& key);

}  // namespace utils
