#include "model/recovery.h"

#include "model/sqlite.h"
#include "model/store_internal.h"
#include "utils/log.h"
#include "utils/privatefile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace model {

const char* const kRecoveryPath = "./upload.db.recovery";

namespace {

QString path()
{
    return QString::fromLatin1(kRecoveryPath);
}

}  // namespace

QString WriteRecoveryFile(const Recovery& recovery)
{
    const QList<HeldRecord>& records = recovery.held;
    if (recovery.isEmpty()) {
        if (QFile::exists(path()) && !QFile::remove(path()))
            return QStringLiteral("cannot remove %1").arg(path());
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
        return file.error();
    QFile out(file.tempPath());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size())
        return out.errorString();
    out.close();
    return file.Commit();
}

utils::Result<Recovery> ReadRecoveryFile()
{
    QFile in(path());
    if (!in.exists())
        return {};
    if (!in.open(QIODevice::ReadOnly))
        return {{}, in.errorString()};
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(in.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return {{}, QStringLiteral("%1: %2").arg(path(), parseError.errorString())};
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

utils::Result<qint64> StoreRecovered(const Recovery& recovery)
{
    const QList<HeldRecord>& records = recovery.held;
    if (recovery.isEmpty())
        return {0, {}};
    auto handle = InitDB(QStringLiteral("queue"));
    if (!handle.ok())
        return {0, handle.error};
    auto lease = handle.value->Acquire();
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
        for (const HeldRecord& r : records) {
            if (!error.isEmpty())
                break;
            Statement st(conn, QByteArrayLiteral(
                                   "UPDATE data_source SET completed = 1, result = ?, msg = ?, jobid = ? "
                                   "WHERE id = ? AND completed = 0 AND id IN (SELECT id FROM in_flight WHERE state = 0);"));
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
