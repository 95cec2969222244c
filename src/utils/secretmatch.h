#pragma once
// Finding a secret in text the way others may echo it: as it is; percent-encoded in part
// or whole, once or several times over ("%2541" is "%41" is "A"), with "+" for a blank;
// with characters written as JSON escapes ("\u0041", "\n"); in full-width forms ("０",
// "Ａ"); split by line breaks or blanks, or across the texts of neighbouring JSON members
// ("a":"first half","b":"second half", also between nested values and with a failed
// query's ":" joins). A "%" or "\u" of the text's own just before a secret ("100%0123…")
// does not hide it. A provider, a proxy that re-encodes its input, or a JSON writer may
// produce any of these, and a body is logged raw. Pure functions, any thread; the work is
// linear in the text's length for each secret (times the secret's length at worst).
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

// The pieces in which text spells a secret across the members of JSON (as above), each with
// the secret's mask; none for a secret spelled within one member's text. The texts taken
// from such an answer keep a piece each, away from the others, and must mask them alone.
QList<SecretMask> SecretPiecesAcrossMembers(const QString& text, const QList<SecretMask>& secrets);

// The text with JSON escapes and percent-encoding decoded until neither is left; invalid
// UTF-8 that results becomes U+FFFD. "+" stays as it is.
QString DecodeEchoed(const QString& text);

}  // namespace utils
