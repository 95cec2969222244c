/*
 * Prepares a batch for runner tests and reads back what became of it. Records go in through the
 * program's own import and come back through its export, while Sqlite3() looks at the same file
 * from outside the process. What was sent is read from the simulator's request list, and wave
 * sizes from log lines held by one capture shared by the whole process. CaptureLines() has to come
 * before the run whose lines are wanted.
 */
#include "support/batch.h"

#include "global/settings.h"
#include "support/hostprocess.h"
#include "support/logcapture.h"

#include "global/function.h"
#include "global/screen.h"
#include "utils/log.h"

#include <QJsonObject>
#include <QProcess>
#include <memory>
#include <QUrlQuery>

namespace testsupport {

const QString k641 = QStringLiteral("[641]身份证实名认证(Tovra)");
const QString kRunKey = QStringLiteral("0123456789abcdef0123456789ABCDEF");

QString Sqlite3(const QString& sql)
{
    const HostRun run = RunHostProgram(QStringLiteral("sqlite3"), {QStringLiteral("upload.db"), sql}, 20000);
    if (!run.finished)
        return QStringLiteral("sqlite3 did not finish");
    // Errors are appended to the output, so a failed statement shows up in the compared text and
    // does not pass for an empty result.
    return QString::fromUtf8(run.out + run.err).trimmed();
}

namespace {

std::unique_ptr<LogCapture>& capture()
{
    static std::unique_ptr<LogCapture> c;
    return c;
}

QString queryItem(const QJsonValue& request, const QString& name)
{
    // A request without the parameter gives an empty string, so the lists built from this keep one
    // entry per request.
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

int RecordNumber(const QString& idcard)
{
    // Undoes the zero padding of IdcardFor(): 7 gives "110105194900000007", whose last 8 digits
    // read as 7. This holds up to 99999999; a longer number would lose its first digit here.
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
    const auto inserted = model::BatchInsert(sheet, {}, k641);
    if (!inserted.ok())
        return inserted.error;
    // The sheet has n + 1 rows, but the header is no record, so n is expected.
    if (inserted.value != n)
        return QStringLiteral("inserted %1 of %2 records").arg(inserted.value).arg(n);
    if (const auto screen = global::CurrentScreen())
        screen->setRecordTotal(n);
    return {};
}

void SetRunSettings(int concurrency, const QString& appKey)
{
    global::SetPreferenceStr(QStringLiteral("selectedApi"), QString(), k641);
    global::SetPreferenceStr(k641, QStringLiteral("concurrency"), QString::number(concurrency));
    global::SetPreferenceStr(k641, QStringLiteral("key"), appKey);
}

void SetRunDefaults(global::Screen& screen)
{
    // Anchored at both ends: 10000 to 10099 match, 1000 and 100000 do not.
    screen.setCodeExp(QStringLiteral("^100[0-9]{2}$"));
    screen.setPageSize(15);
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
    for (const model::Persons& p : all.value)
        byCard.insert(p.Idcard, p);
    return byCard;
}

void CaptureLines()
{
    // A second call keeps the running capture and its lines.
    if (!capture())
        capture() = std::make_unique<LogCapture>();
}

QStringList CapturedLines()
{
    return capture() ? capture()->lines() : QStringList();
}

void ClearCapturedLines()
{
    if (capture())
        capture()->clear();
}

QList<int> WaveSizes()
{
    return WaveSizes(CapturedLines());
}

QList<int> WaveSizes(const QStringList& lines)
{
    QList<int> sizes;
    // The size is the third space-separated field; a line with fewer fields counts as 0.
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("--执行任务：")))
            sizes << line.split(QLatin1Char(' ')).value(2).toInt();
    return sizes;
}

}  // namespace testsupport
