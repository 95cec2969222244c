#include "utils/log.h"

#include "utils/perthread.h"
#include "utils/personalmask.h"
#include "utils/secretmatch.h"

#include <mutex>
#include <QHash>
#include <algorithm>
#include <atomic>
#include <cstdio>

namespace utils {
namespace {
// The tables below are never destroyed: a worker may still log while exit() runs the static
// destructors (a library may call exit() from any thread), until the run is stopped.
std::mutex& secretsMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
// Name -> secret, and the distinct secrets longest first (so a key that contains another
// is replaced whole). Both under secretsMutex.
QHash<QString, QString>& secretsByName()
{
    static auto* s = new QHash<QString, QString>;
    return *s;
}
QStringList& secrets()
{
    static auto* s = new QStringList;
    return *s;
}
std::atomic<LogSink> g_sink{nullptr};

// The pieces of keys that this thread's answer scopes hold, innermost last (a type of its
// own: PerThread keeps one object per type and thread).
struct AnswerPieces {
    QList<SecretMask> list;
};
QList<SecretMask>& answerPieces()
{
    return PerThread<AnswerPieces>().list;
}

QList<SecretMask> registeredMasks()
{
    QList<SecretMask> masks;
    std::lock_guard lock(secretsMutex());
    for (const QString& s : secrets())  // longest first: a key inside another goes whole
        masks.append({s, MaskKey(s)});
    return masks;
}
}  // namespace

AnswerScope::AnswerScope(const QString& answer)
{
    for (const SecretMask& piece : SecretPiecesAcrossMembers(answer, registeredMasks())) {
        if (piece.secret.size() < kMinMaskedPieceLength)
            continue;
        answerPieces().append(piece);
        ++m_added;
    }
}

AnswerScope::~AnswerScope()
{
    QList<SecretMask>& pieces = answerPieces();
    pieces.resize(pieces.size() - m_added);
}

void RegisterSecret(const QString& name, const QString& secret)
{
    std::lock_guard lock(secretsMutex());
    if (secret.size() >= kMinMaskedKeyLength)
        secretsByName().insert(name, secret);
    else
        secretsByName().remove(name);
    QStringList distinct;
    for (const QString& s : std::as_const(secretsByName()))
        if (!distinct.contains(s))
            distinct.append(s);
    std::sort(distinct.begin(), distinct.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    secrets() = distinct;
}

QString MaskKey(const QString& key)
{
    if (key.size() >= kMinMaskedKeyLength)
        return QStringLiteral("****") + key.right(4);
    return QStringLiteral("****");
}

QString Redact(const QString& text)
{
    QList<SecretMask> masks = registeredMasks();
    if (!answerPieces().isEmpty()) {
        // After the whole keys, longest first, so that a piece never breaks a whole echo.
        QList<SecretMask> pieces = answerPieces();
        std::stable_sort(pieces.begin(), pieces.end(),
                         [](const SecretMask& a, const SecretMask& b) { return a.secret.size() > b.secret.size(); });
        masks += pieces;
    }
    // Also the echoes: split, escaped, percent-encoded once or more.
    return ReplaceSecretForms(text, masks);
}

void LogLine(const QString& line)
{
    const QString clean = MaskPersonal(Redact(line));
    if (LogSink sink = g_sink.load())
        sink(clean);
    const QByteArray bytes = clean.toUtf8() + '\n';
    static auto* writeMutex = new std::mutex;  // never destroyed, see secretsMutex
    std::lock_guard lock(*writeMutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void Log(const QStringList& items)
{
    LogLine(items.join(QLatin1Char(' ')));
}

void SetLogSinkForTests(LogSink sink)
{
    g_sink.store(sink);
}

}  // namespace utils
