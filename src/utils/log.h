#pragma once
// Diagnostic lines on standard output: one line per event, items joined by single blanks.
// Every line passes Redact(), which swaps each registered secret for its masked form, and
// then MaskPersonal() (utils/personalmask.h), which masks personal numbers and names.
// Safe from any thread.
#include <QString>
#include <QStringList>

namespace utils {

// Writes one line (after Redact and MaskPersonal) to standard output and flushes it.
void LogLine(const QString& line);

// Joins the items with single blanks and writes them as one line.
void Log(const QStringList& items);

// The shortest key that is masked inside other text. A shorter one cannot be told apart
// from ordinary text: a saved key "1" would turn every "1" of every later line into
// "****". Real AppKeys are 32 characters. The bound also decides whether MaskKey shows
// the last four characters.
constexpr qsizetype kMinMaskedKeyLength = 12;

// Registers the secret (an AppKey) held under name (the setting that stores it, or the
// run that sends it) so that no later line shows it, replacing whatever name held before:
// a replaced key is masked no longer. A secret shorter than kMinMaskedKeyLength (or
// empty) only clears the name; where such a key itself is shown, MaskKey gives "****".
void RegisterSecret(const QString& name, const QString& secret);

// Replaces every registered secret in the text by MaskKey(secret), in each form an echo
// may take (utils/secretmatch.h), and the pieces held by the thread's answer scopes. Personal data is left alone: status lines and dialogs
// show the operator's own records.
QString Redact(const QString& text);

// A provider's answer that spells a registered key across two of its members
// ("reason":"…first half","result":{"orderid":"second half"}): while the scope lives, Redact
// on the constructing thread also masks each piece on its own, because the verdict keeps
// the pieces in texts of their own (message, job id) that are stored and logged apart.
// Pieces shorter than kMinMaskedPieceLength stay: a piece "1" would mask the result code.
// Scopes nest; each thread has its own.
constexpr qsizetype kMinMaskedPieceLength = 4;
class AnswerScope {
public:
    explicit AnswerScope(const QString& answer);
    ~AnswerScope();
    AnswerScope(const AnswerScope&) = delete;
    AnswerScope& operator=(const AnswerScope&) = delete;

private:
    qsizetype m_added = 0;
};

// The masked form of an AppKey: "****" followed by its last four characters when the key
// has at least kMinMaskedKeyLength characters, else "****" alone. Never the whole key.
QString MaskKey(const QString& key);

// Tests only: receives every line instead of (or besides) stdout.
using LogSink = void (*)(const QString& line);
void SetLogSinkForTests(LogSink sink);

}  // namespace utils
