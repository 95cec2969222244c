/*
 * Runs a program to its end and hands back its output, directly through QProcess or, for a
 * non-.exe on Windows, through an HTTP broker. Both ways fill the same HostRun, and exitCode means
 * something only when finished is true.
 */
#include "support/hostprocess.h"

#include "utils/httprequest.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace testsupport {

#ifdef Q_OS_WIN
namespace {
HostRun viaBroker(const QString& program, const QStringList& args, int timeoutMs, const QByteArray& input)
{
    HostRun run;
    // Input and output travel as base64, since JSON strings cannot carry arbitrary bytes.
    const QJsonObject ask{{QStringLiteral("argv"), QJsonArray::fromStringList(QStringList{program} + args)},
                          {QStringLiteral("cwd"), QDir::currentPath()},
                          {QStringLiteral("timeout"), timeoutMs},
                          {QStringLiteral("stdin"), QString::fromLatin1(input.toBase64())}};
    // Waits longer than the program may run, so the broker can still report a timeout itself:
    // 60000 ms gives 90 s. No limit becomes one hour.
    const int waitSec = timeoutMs < 0 ? 3600 : timeoutMs / 1000 + 30;
    const auto r = utils::HttpRequest(QStringLiteral("POST"),
                                      QStringLiteral("http://%1/run").arg(QString::fromLatin1(qgetenv("IDV_SIM_BROKER"))),
                                      {}, {}, waitSec, QString::fromUtf8(QJsonDocument(ask).toJson()));
    if (!r.ok()) {
        run.err = QStringLiteral("host program broker: %1").arg(r.error).toUtf8();
        return run;
    }
    // An unreadable answer parses to an empty object, which leaves finished false and the code -1.
    const QJsonObject answer = QJsonDocument::fromJson(r.value.toUtf8()).object();
    run.finished = answer.value(QStringLiteral("finished")).toBool();
    run.exitCode = answer.value(QStringLiteral("code")).toInt(-1);
    run.out = QByteArray::fromBase64(answer.value(QStringLiteral("out")).toString().toLatin1());
    run.err = QByteArray::fromBase64(answer.value(QStringLiteral("err")).toString().toLatin1());
    return run;
}
}  // namespace
#endif

HostRun RunHostProgram(const QString& program, const QStringList& args, int timeoutMs, const QByteArray& input)
{
#ifdef Q_OS_WIN
    if (!program.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        return viaBroker(program, args, timeoutMs, input);
#endif
    HostRun run;
    QProcess p;
    p.start(program, args);
    if (!input.isEmpty())
        p.write(input);
    // Without end of input, a program that reads to the end would hang until the timeout.
    p.closeWriteChannel();
    run.finished = p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit;
    if (!run.finished) {
        // Also reached after a crash or a failed start; output written before a kill is still
        // collected below.
        p.kill();
        p.waitForFinished(5000);
    }
    run.exitCode = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

}  // namespace testsupport
