#pragma once
// Finding a secret in text the way others may echo it: as it is; percent-encoded in part
// or whole, once or several times over ("%2541" is "%41" is "A"), with "+" for a blank;
// with characters written as JSON escapes ("\u0041", "\n"); split by line breaks or
// blanks. A provider, a proxy that re-encodes its input, or a JSON writer may produce any
// of these, and a body is logged raw. Pure functions, any thread.
#include <QList>
#include <QString>

namespace utils {

struct SecretMask {
    QString secret;
    QString mask;
};

// Replaces every occurrence of each secret in text, in any of those forms, by its mask:
// the whole stretch of text that spells the secret (escapes, codes and breaks included)
// gives way to the mask. Secrets earlier in the list win where two overlap, so pass the
// longest first. Blanks and line breaks inside a secret are not part of it.
QString ReplaceSecretForms(const QString& text, const QList<SecretMask>& secrets);

// The text with JSON escapes and percent-encoding decoded until neither is left; invalid
// UTF-8 that results becomes U+FFFD. "+" stays as it is.
QString DecodeEchoed(const QString& text);

}  // namespace utils
