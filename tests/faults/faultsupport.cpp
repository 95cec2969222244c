/*
 * Seeds numbered records, points the run at one interface, and reads back what was sent, stored
 * and logged. The record number is embedded in the card number, which ties a provider request to
 * its database row. Log lines gather in one shared list after CaptureLines() installs the sink,
 * and WaveSizes() counts from that list, so capture must begin before the run and be cleared
 * between runs that are judged separately.
 */
#include "faults/faultsupport.h"

#include "global/function.h"
#include "global/params.h"
#include "utils/log.h"

#include <QJsonObject>
#include <QMutex>
#include <QUrlQuery>

namespace faults {

const QString k641 = QStringLiteral("[641]身份证实名认证(Tovra)");

namespace {

// Guards g_lines, since the sink runs on whatever thread wrote the line.
QMutex g_linesMutex;
QStringList g_lines;

void keepLine(const QString& line)
{
    QMutexLocker lock(&g_linesMutex);
    g_lines << line;
}

// A missing item gives an empty string, so the lists built from it keep one entry per request, in
// request order.
QString queryItem(const QJsonValue& request, const QString& name)
{
    return QUrlQuery(request.toObject().value(QStringLiteral("query")).toString())
        .queryItemValue(name, QUrl::FullyDecoded);
}

}  // namespace

QString IdcardFor(int i)
{
    // Birth date 1949-01-01, then an 8-digit serial: the simulator judges the card valid
    // or not by its checksum; either verdict is fine here.
    return QStringLiteral("1101051949%1").arg(i, 8, 10, QLatin1Char('0'));
}

// Reverses IdcardFor() for numbers of up to eight digits: a card ending in 00000012 gives 12. Text
// that isn't a number gives 0, which no seeded record has.
int RecordNumber(const QString& idcard)
{
    return idcard.right(8).toInt();
}

QString FillRecords(int n)
{
    model::InitDatabase();
    utils::Sheet sheet;
    sheet.rows << QStringList{QStringLiteral("姓名"), QStringLiteral("身份证号")};
    for (int i = 1; i <= n; ++i)
        sheet.rows << QStringList{QStringLiteral("张%1").arg(i), IdcardFor(i)};
    sheet.columnCount = 2;
    const auto inserted = model::BatchInsert(sheet);
    if (!inserted.ok())
        return inserted.error;
    // A successful insert may still report fewer rows, so the total is set only once the count
    // matches.
    if (inserted.value != n)
        return QStringLiteral("inserted %1 of %2 records").arg(inserted.value).arg(n);
    global::SetRecordTotal(n);
    return {};
}

void SetRunSettings(int concurrency, const QString& appKey)
{
    global::SetPreferenceStr(QStringLiteral("selectedApi"), QString(), k641);
    global::SetPreferenceStr(k641, QStringLiteral("concurrency"), QString::number(concurrency));
    global::SetPreferenceStr(k641, QStringLiteral("key"), appKey);
}

QStringList SentIdcards(const QJsonArray& requests)
{
    QStringList ids;
    for (const QJsonValue& v : requests)
        ids << queryItem(v, QStringLiteral("idcard"));
    return ids;
}

QStringList SentKeys(const QJsonArray& requests)
{
    QStringList keys;
    for (const QJsonValue& v : requests)
        keys << queryItem(v, QStringLiteral("key"));
    return keys;
}

QMap<QString, model::Persons> RecordsByIdcard(QString* error)
{
    QMap<QString, model::Persons> byCard;
    const auto all = model::ExportDataList();
    if (error)
        *error = all.error;
    // If two rows share a card number, the later one replaces the earlier.
    for (const model::Persons& p : all.value)
        byCard.insert(p.Idcard, p);
    return byCard;
}

void CaptureLines()
{
    utils::SetLogSinkForTests(keepLine);
}

QStringList CapturedLines()
{
    QMutexLocker lock(&g_linesMutex);
    return g_lines;
}

void ClearCapturedLines()
{
    QMutexLocker lock(&g_linesMutex);
    g_lines.clear();
}

// The size is the third space-separated field, and adjacent spaces count as empty fields; a line
// with fewer fields adds 0.
QList<int> WaveSizes()
{
    QList<int> sizes;
    for (const QString& line : CapturedLines())
        if (line.startsWith(QStringLiteral("--执行任务：")))
            sizes << line.split(QLatin1Char(' ')).value(2).toInt();
    return sizes;
}

}  // namespace faults
