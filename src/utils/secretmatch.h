#pragma once
// Finding a secret in text the way others may echo it: as it is, or percent-encoded in
// part or whole (%XX with either case of hex digits, "+" for a blank), as a provider or a
// proxy that re-encodes its input writes it. Pure functions, any thread.
#include <QString>

namespace utils {

// Replaces every occurrence of secret in text, in any of those forms, by mask.
QString ReplaceSecretForms(const QString& text, const QString& secret, const QString& mask);

}  // namespace utils
