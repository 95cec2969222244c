#include "model/recovery.h"

#include "model/sqlite.h"
#include "model/store_internal.h"
#include "utils/log.h"
#include "utils/privatefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <optional>

namespace model {

// A relative path: reading and writing meet the same file only while the process keeps its working
// directory.
const char* const kRecoveryPath = "./upload.db.recovery";

namespace {

QString path()
{
    return QString::fromLatin1(kRecoveryPath);
}

// Set while the file was found unreadable and is still in its place: it holds paid verdicts
// that nobody has read, so no write may replace or remove it.
std::atomic<bool> g_unreadInPlace{false};

// One verdict object of the file, or nothing when it is not complete and well-formed.
std::optional<HeldRecord> verdictOf(const QJsonObject& o)
{
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue result = o.value(QStringLiteral("result"));
    const QJsonValue msg = o.value(QStringLiteral("msg"));
    const QJsonValue jobid = o.value(QStringLiteral("jobid"));
    const QJsonValue state = o.value(QStringLiteral("state"));
    // A missing member is undefined and fails its type test. toInteger() gives 0 for a fraction
    // such as 12.5, so the id is refused by the range test.
    if (!id.isDouble() || id.toInteger() <= 0 || double(id.toInteger()) != id.toDouble() || !result.isString()
        || !msg.isString() || !jobid.isString() || !state.isDouble())
        return std::nullopt;
    HeldRecord r;
    r.id = id.toInteger();
    r.verdict = {result.toString(), msg.toString(), jobid.toString()};
    // A fractional state becomes -1 and, like any unknown number, drops the verdict. The in-flight
    // state stands for Answered in the file, because an answered record keeps no mark of its own.
    switch (state.toInt(-1)) {
    case detail::kStateInFlight:
        r.delivery = Delivery::Answered;
        break;
    case detail::kStateUndelivered:
        r.delivery = Delivery::Undelivered;
        break;
    case detail::kStateUncertain:
        r.delivery = Delivery::Uncertain;
        break;
    default:
        return std::nullopt;
    }
    return r;
}

// The end of the JSON string that starts at text[from] (a quote): the index after its
// closing quote, or -1 when the text ends inside it.
qsizetype stringEnd(const QByteArray& text, qsizetype from)
{
    // A backslash takes the next character with it, so an escaped quote does not close the string.
    // In "a\"b" the quote at index 3 is skipped, the one at index 5 closes, and the result is 6.
    for (qsizetype i = from + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return -1;
}

// May return text.size(), so callers check the bound before they read text[i].
qsizetype skipSpace(const QByteArray& text, qsizetype i)
{
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t'))
        ++i;
    return i;
}

// What still parses in a file that does not parse whole. Each verdict is an object without
// nested containers that starts with its "id" member (the writer sorts the members), so
// every such start is tried on its own: damage costs the verdicts it touches, never the
// ones after it. Unsent ids count only up to the last one followed by its delimiter: a
// number cut short could name another record.
Recovery salvage(const QByteArray& text)
{
    Recovery found;
    // Each search goes on just after the last brace tried, not after the object found, so a broken
    // verdict cannot hide the next one.
    for (qsizetype at = text.indexOf('{'); at >= 0; at = text.indexOf('{', at + 1)) {
        const qsizetype key = skipSpace(text, at + 1);
        // key may equal text.size(), for which sliced() gives an empty view. The outer object is
        // passed over, as its first member is "unsent". A brace inside a message cannot look like
        // a start either, because the writer escapes the quotes after it.
        if (!QByteArrayView(text).sliced(key).startsWith("\"id\""))
            continue;
        qsizetype end = -1;
        // Strings are jumped over whole, so a closing brace inside a message does not end the
        // object. If the text ends inside a string, i becomes negative, end stays -1 and this
        // start is given up.
        for (qsizetype i = key; i >= 0 && i < text.size(); ++i) {
            if (text[i] == '"') {
                i = stringEnd(text, i) - 1;
                if (i < 0)
                    break;
            } else if (text[i] == '}') {
                end = i + 1;
                break;
            } else if (text[i] == '{' || text[i] == '[') {
                // Also reached when a verdict was cut short and the next one begins: the first is
                // dropped, the second gets its own turn in the outer loop.
                break;  // not a verdict
            }
        }
        if (end < 0)
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(text.mid(at, end - at));
        if (!doc.isObject())
            continue;
        if (const std::optional<HeldRecord> r = verdictOf(doc.object()))
            found.held << *r;
    }
    // The members are sorted, so this list stands before "verdicts" and is still there when the
    // end of the file is lost. The 8 below is the length of the name with its two quotes.
    const qsizetype list = text.indexOf("\"unsent\"");
    if (list >= 0) {
        qsizetype i = skipSpace(text, list + 8);
        if (i < text.size() && text[i] == ':')
            i = skipSpace(text, i + 1);
        if (i < text.size() && text[i] == '[') {
            ++i;
            for (;;) {
                i = skipSpace(text, i);
                qsizetype digits = i;
                while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
                    ++digits;
                if (digits == i)
                    break;
                const qsizetype next = skipSpace(text, digits);
                // In a text that ends as [12, 34 the 12 is kept and the 34 is not, since it may be
                // the start of 345.
                if (next >= text.size() || (text[next] != ',' && text[next] != ']'))
                    break;
                bool ok = false;
                const qint64 id = text.mid(i, digits - i).toLongLong(&ok);
                // A number too large for qint64 clears ok and is passed over; the ids after it are
                // still read.
                if (ok && id > 0)
                    found.unsent << id;
                if (text[next] == ']')
                    break;
                i = next + 1;
            }
        }
    }
    return found;
}

}  // namespace

utils::Result<void> WriteRecoveryFile(const Recovery& recovery)
{
    const QList<HeldRecord>& records = recovery.held;
    if (g_unreadInPlace.load()) {
        // Moving it aside may work now; until it does, the file stays as it is.
        if (const utils::Result<QString> aside = SetRecoveryFileAside(); !aside.ok())
            return {QStringLiteral("未能读取的恢复文件保留在原处，未覆盖：") + aside.error};
    }
    if (recovery.isEmpty()) {
        if (QFile::exists(path()) && !QFile::remove(path()))
            return {QStringLiteral("cannot remove %1").arg(path())};
        return {};
    }
    QJsonArray list;
    for (const HeldRecord& r : records)
        list.append(QJsonObject{{QStringLiteral("id"), r.id},
                                {QStringLiteral("result"), r.verdict.result},
                                {QStringLiteral("msg"), r.verdict.message},
                                {QStringLiteral("jobid"), r.verdict.jobId},
                                {QStringLiteral("state"), detail::StateOf(r.delivery)}});
    QJsonArray unsent;
    for (qint64 id : recovery.unsent)
        unsent.append(id);
    const QByteArray text =
        QJsonDocument(QJsonObject{{QStringLiteral("verdicts"), list}, {QStringLiteral("unsent"), unsent}}).toJson();
    utils::AtomicFile file(path());
    if (file.tempPath().isEmpty())
        return {file.error()};
    QFile out(file.tempPath());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size())
        return {out.errorString()};
    out.close();
    return {file.Commit()};
}

// A missing file is no error and gives an empty Recovery. After a failed read or parse the result
// can carry both an error and salvaged verdicts, so a caller that looks only at the error loses
// them.
utils::Result<Recovery> ReadRecoveryFile()
{
    QFile in(path());
    if (!in.exists())
        return {};
    if (!in.open(QIODevice::ReadOnly)) {
        g_unreadInPlace = true;
        return {{}, in.errorString()};
    }
    const QByteArray text = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        g_unreadInPlace = true;
        return {salvage(text), in.errorString()};
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        g_unreadInPlace = true;
        const QString why = parseError.error != QJsonParseError::NoError
                                ? QStringLiteral("%1（第 %2 字节）").arg(parseError.errorString()).arg(parseError.offset)
                                : QStringLiteral("不是对象");
        return {salvage(text), QStringLiteral("%1: %2").arg(path(), why)};
    }
    QList<HeldRecord> records;
    for (const QJsonValue& v : doc.object().value(QStringLiteral("verdicts")).toArray()) {
        const QJsonObject o = v.toObject();
        HeldRecord r;
        r.id = o.value(QStringLiteral("id")).toInteger();
        r.verdict = {o.value(QStringLiteral("result")).toString(), o.value(QStringLiteral("msg")).toString(),
                     o.value(QStringLiteral("jobid")).toString()};
        const int state = o.value(QStringLiteral("state")).toInt();
        r.delivery = state == detail::kStateUndelivered ? Delivery::Undelivered
                     : state == detail::kStateUncertain ? Delivery::Uncertain
                                                         : Delivery::Answered;
        // toInteger() gives 0 for an id that is missing or not a number, so such entries are left
        // out here.
        if (r.id > 0)
            records << r;
    }
    Recovery recovery;
    recovery.held = records;
    for (const QJsonValue& v : doc.object().value(QStringLiteral("unsent")).toArray())
        if (v.toInteger() > 0)
            recovery.unsent << v.toInteger();
    return {recovery, {}};
}

utils::Result<QString> SetRecoveryFileAside()
{
    const QFileInfo file(path());
    const QString stem = file.absoluteFilePath() + QLatin1Char('.')
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = stem + QStringLiteral(".damaged");
    // exists() follows links and is false for a dangling one, hence the second test. A taken name
    // leads to "-2.damaged", then "-3.damaged" and so on.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = stem + QStringLiteral("-%1.damaged").arg(n);
    // QFile::rename does not overwrite, so a file that appears under this name in the meantime is
    // kept and the call fails.
    if (!QFile::rename(file.absoluteFilePath(), target))
        return {{}, QStringLiteral("无法将 %1 改名为 %2").arg(file.absoluteFilePath(), target)};
    // Cleared only after the rename worked; from here on WriteRecoveryFile may create a new file.
    // A failure to set the permissions is logged but does not undo this.
    g_unreadInPlace = false;
    // Verdicts and record ids: for this user only, whatever mode the file had.
    if (!QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner))
        utils::Log({QStringLiteral("恢复文件权限未能设为仅本用户："), target});
    utils::Log({QStringLiteral("无法读取的恢复文件已移至："), QDir::toNativeSeparators(target)});
    return {target, {}};
}

utils::Result<qint64> StoreRecovered(const Recovery& recovery)
{
    const QList<HeldRecord>& records = recovery.held;
    if (recovery.isEmpty())
        return {0, {}};
    auto lease = detail::LeaseOf(QStringLiteral("queue"));
    if (!lease.ok())
        return {0, lease.error};
    Connection& conn = *lease.value;
    qint64 stored = 0;
    QString error;
    {
        Transaction tx(conn);
        error = tx.beginError();
        if (error.isEmpty())
            error = conn.exec(detail::kInFlightScript);
        // A held verdict's record is marked in flight, or still reserved when its wave left
        // on the sent-wave file alone (sentwave.h).
        const QByteArray store = QByteArray("UPDATE data_source SET completed = 1, result = ?, msg = ?, jobid = ? "
                                            "WHERE id = ? AND completed = 0 AND id IN (SELECT id FROM in_flight "
                                            "WHERE state IN (")
                                 + QByteArray::number(detail::kStateInFlight) + ','
                                 + QByteArray::number(detail::kStateReserved) + "));";
        for (const HeldRecord& r : records) {
            if (!error.isEmpty())
                break;
            Statement st(conn, store);
            if (!st.bindText(1, r.verdict.result) || !st.bindText(2, r.verdict.message)
                || !st.bindText(3, r.verdict.jobId) || !st.bindInt64(4, r.id) || !st.run()) {
                error = st.error();
                break;
            }
            if (conn.changes() == 0)
                continue;
            ++stored;
            const int state = detail::StateOf(r.delivery);
            Statement mark(conn, state == detail::kStateInFlight
                                     ? QByteArrayLiteral("DELETE FROM in_flight WHERE id = ?;")
                                     : QByteArrayLiteral("INSERT OR REPLACE INTO in_flight (id, state) VALUES (?, ?);"));
            if (!mark.bindInt64(1, r.id) || (state != detail::kStateInFlight && !mark.bindInt64(2, state))
                || !mark.run())
                error = mark.error();
        }
        for (qint64 id : recovery.unsent) {
            if (!error.isEmpty())
                break;
            Statement drop(conn, QByteArrayLiteral(
                                     "DELETE FROM in_flight WHERE id = ? AND state = 0 AND id IN "
                                     "(SELECT id FROM data_source WHERE completed = 0);"));
            if (!drop.bindInt64(1, id) || !drop.run())
                error = drop.error();
        }
        if (error.isEmpty())
            error = tx.commit();
    }
    if (!error.isEmpty()) {
        utils::Log({QStringLiteral("StoreRecovered:"), error});
        return {0, error};
    }
    utils::Log({QStringLiteral("恢复文件中的结果已保存："), QString::number(stored), QStringLiteral("/"),
                QString::number(records.size())});
    return {stored, {}};
}

}  // namespace model
