#include "support/python.h"

#include "support/hostprocess.h"

#include <QMap>
#include <QMutex>

namespace testsupport {

QString PythonWith(const QString& module)
{
    static QMutex mutex;
    static QMap<QString, QString> found;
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
    found.insert(module, path);
    return path;
}

QString PythonWithOpenpyxl()
{
    return PythonWith(QStringLiteral("openpyxl"));
}

QString RunToEnd(const QString& program, const QStringList& args, QByteArray* out, int timeoutMs)
{
    const HostRun run = RunHostProgram(program, args, timeoutMs);
    if (!run.finished || run.exitCode != 0) {
        const QString error = QString::fromUtf8(run.err).trimmed();
        return error.isEmpty() ? QStringLiteral("did not run") : error;
    }
    if (out)
        *out = run.out;
    return QString();
}

}  // namespace testsupport
