#pragma once
// Diagnostic lines on standard output: one line per event, items joined by single blanks.
// Every line passes Redact(), which swaps each registered secret for its masked form.
// Safe from any thread.
#include <QString>
#include <QStringList>

namespace utils {

// Writes one line (after Redact) to standard output and flushes it.
void LogLine(const QString& line);

// Joins the items with single blanks and writes them as one line.
void Log(const QStringList& items);

// Registers a secret (an AppKey) so that no later line shows it. Empty texts are ignored.
void RegisterSecret(const QString& secret);

// Replaces every registered secret in the text by MaskKey(secret).
QString Redact(const QString& text);

// The masked form of an AppKey: "****" followed by its last four characters when the key
// is at least 12 characters long, else "****" alone. Never the whole key.
QString MaskKey(const QString& key);

// Tests only: receives every line instead of (or besides) stdout.
using LogSink = void (*)(const QString& line);
void SetLogSinkForTests(LogSink sink);

}  // namespace utils
