/*
 * Runs host programs to their end and uses one of them, a Python with openpyxl, to read workbooks.
 * PythonWith() finds the interpreter by trial import through RunToEnd(); ReadForeign() hands it a
 * script that prints the first sheet as JSON and turns that into a ForeignBook.
 */
#include "support/python.h"

#include "support/hostprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>

namespace testsupport {
namespace {

// Every value is printed as text, since toRows() would turn a JSON number into "". A cell holding
// 1.5 arrives as "1.5", and its type is kept separately.
const char* const kReadScript = R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
rows, types = [], []
if ws._cells:
    for r in ws.iter_rows():
        rows.append(["" if c.value is None else str(c.value) for c in r])
        types.append([c.data_type for c in r])
print(json.dumps({"sheets": wb.sheetnames, "rows": rows, "types": types}))
)PY";

QList<QStringList> toRows(const QJsonArray& array)
{
    QList<QStringList> rows;
    for (const QJsonValue& r : array) {
        QStringList cells;
        for (const QJsonValue& c : r.toArray())
            cells << c.toString();
        rows << cells;
    }
    return rows;
}

}  // namespace

QString PythonWith(const QString& module)
{
    static QMutex mutex;
    static QMap<QString, QString> found;
    // Held during the trial imports too, so threads asking at the same time do not each launch
    // interpreters.
    QMutexLocker lock(&mutex);
    if (found.contains(module))
        return found.value(module);
    QString path;
    for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        if (RunToEnd(candidate, {QStringLiteral("-c"), QStringLiteral("import ") + module}, nullptr, 30000).isEmpty()) {
            path = candidate;
            break;
        }
    }
    // A failed search is stored as well: "" is returned from then on without trying again.
    found.insert(module, path);
    return path;
}

QString PythonWithOpenpyxl()
{
    return PythonWith(QStringLiteral("openpyxl"));
}

ForeignBook ReadForeign(const QString& path)
{
    ForeignBook book;
    // The path travels as its own argument, sys.argv[1] in the script, so spaces and quotes in it
    // need no escaping.
    const HostRun p = RunHostProgram(PythonWithOpenpyxl(), {QStringLiteral("-c"), QString::fromUtf8(kReadScript), path});
    if (!p.finished || p.exitCode != 0) {
        book.error = QString::fromUtf8(p.err);
        if (book.error.isEmpty())
            book.error = QStringLiteral("openpyxl did not finish");
        return book;
    }
    const QJsonObject o = QJsonDocument::fromJson(p.out).object();
    for (const QJsonValue& s : o.value(QStringLiteral("sheets")).toArray())
        book.sheets << s.toString();
    book.rows = toRows(o.value(QStringLiteral("rows")).toArray());
    book.types = toRows(o.value(QStringLiteral("types")).toArray());
    return book;
}

QString RunToEnd(const QString& program, const QStringList& args, QByteArray* out, int timeoutMs)
{
    const HostRun run = RunHostProgram(program, args, timeoutMs);
    if (!run.finished || run.exitCode != 0) {
        const QString error = QString::fromUtf8(run.err).trimmed();
        // A silent failure still needs a text, because an empty result means success. The caller's
        // out is left untouched on failure.
        return error.isEmpty() ? QStringLiteral("did not run") : error;
    }
    if (out)
        *out = run.out;
    return QString();
}

}  // namespace testsupport
