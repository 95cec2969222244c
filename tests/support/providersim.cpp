/*
 * Starts an external simulator on ports it picks itself, reads them from the line it prints once
 * it listens, and from then on talks to it over loopback HTTP. start() has to succeed first: the
 * addresses, the request log and the catalogue are all built from the ports it stores. On Windows
 * a broker reached over HTTP holds the process and a number stands for it here; elsewhere a
 * QProcess member does. stop() forgets the ports, while kill() keeps them, so the dead simulator's
 * address can still be used.
 */
#include "support/providersim.h"

#include "global/api.h"
#include "utils/buildconfig.h"
#include "utils/httprequest.h"

#include <QFileInfo>

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace testsupport {

ProviderSim::ProviderSim() = default;

ProviderSim::~ProviderSim() { stop(); }

bool ProviderSim::start(const QStringList& extraArgs, QString* error)
{
    // The single way out for a failed start: it kills whatever was already launched, so no
    // half-started simulator stays behind. The text is built before kill() runs, so it still holds
    // the error of the step that failed.
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        kill();
        return false;
    };
    // Makes start() repeatable: an earlier simulator is gone before its certificate folder is
    // replaced, and the ports are 0 until new ones are known.
    stop();
    // The certificates of the folder whose CA a default build trusts, so that the program's
    // https requests reach the simulator with the certificate verified, in this process
    // and in children alike. The simulator locks the folder while it creates them.
    const QString trusted = QString::fromUtf8(IDV_EXTRA_CA_BUNDLE);
    if (!trusted.isEmpty()) {
        m_certDir = QFileInfo(trusted).absolutePath();
    } else {
        m_tempDir = std::make_unique<QTemporaryDir>();
        if (!m_tempDir->isValid())
            return fail(QStringLiteral("no temporary folder for the simulator's certificates"));
        m_certDir = m_tempDir->filePath(QStringLiteral("certs"));
    }

    // A stray simulator from a crashed test still exits after the idle time; later flags win.
    QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--tls-port"),
                     QStringLiteral("0"), QStringLiteral("--cert-dir"), m_certDir,
                     QStringLiteral("--idle-exit"), QStringLiteral("300")};
    args += extraArgs;
#ifdef Q_OS_WIN
    const QByteArray broker = qgetenv("IDV_SIM_BROKER");
    if (broker.isEmpty())
        return fail(QStringLiteral("IDV_SIM_BROKER is not set: under Wine the simulator comes from simbroker.py"));
    const auto r = utils::HttpRequest(QStringLiteral("POST"), QStringLiteral("http://%1/start").arg(QString::fromLatin1(broker)),
                                      {}, {}, 30, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(args)).toJson()));
    if (!r.ok())
        return fail(QStringLiteral("simulator broker: %1").arg(r.error));
    // The answer is the port line, a blank line, then the simulator's number: "LISTENING http=4001
    // https=4002", blank, "7" gives m_brokerId 7. A missing or unreadable number becomes 0, which
    // counts as no simulator below.
    const QStringList answer = r.value.split(QStringLiteral("\n\n"));
    const QString line = answer.value(0);
    m_brokerId = answer.value(1).trimmed().toInt();
#else
    m_proc.setProgram(QStringLiteral(IDV_PROVIDER_SIM));
    m_proc.setArguments(args);
    // Errors go straight to the test's own error output; standard output stays piped, because the
    // port line is read from it.
    m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
    // Dies with the test process, even when the test crashes.
    m_proc.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    m_proc.start();
    if (!m_proc.waitForStarted(5000))
        return fail(QStringLiteral("cannot start %1: %2").arg(m_proc.program(), m_proc.errorString()));

#endif
    // The https number may be negative: "http=4001 https=-1" matches and stores -1 as the TLS
    // port.
    static const QRegularExpression listening(QStringLiteral("^LISTENING http=(\\d+) https=(-?\\d+)"));
#ifdef Q_OS_WIN
    const auto match = listening.match(line);
    if (m_brokerId > 0 && match.hasMatch()) {
        m_port = match.captured(1).toInt();
        m_tlsPort = match.captured(2).toInt();
        return true;
    }
    return fail(QStringLiteral("simulator did not report its ports (last line: %1)").arg(line));
#else
    // One limit for the whole wait, not per line: if other output arrives after 12 seconds, 3
    // remain.
    QDeadlineTimer deadline(15000);
    QByteArray line;
    while (!deadline.hasExpired()) {
        // Waits only when no whole line is buffered. Several lines can arrive in one read, and
        // waiting for new data would then stall with the port line already here. A timeout or an
        // exit of the process ends the loop.
        if (!m_proc.canReadLine() && !m_proc.waitForReadyRead(int(deadline.remainingTime())))
            break;
        // Data came without a line end yet; reading now would cut the port line in two.
        if (!m_proc.canReadLine())
            continue;
        line = m_proc.readLine().trimmed();
        const auto match = listening.match(QString::fromUtf8(line));
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            m_tlsPort = match.captured(2).toInt();
            return true;
        }
    }
    return fail(QStringLiteral("simulator did not report its ports (last line: %1)").arg(QString::fromUtf8(line)));
#endif
}

#ifdef Q_OS_WIN
namespace {
// Any failure gives an empty string, so isRunning() reports false when the broker does not answer.
QString brokerCall(const QString& method, const QString& what, int id)
{
    const auto r = utils::HttpRequest(method, QStringLiteral("http://%1/%2/%3").arg(QString::fromLatin1(qgetenv("IDV_SIM_BROKER")), what).arg(id),
                                      {}, {}, 30);
    return r.ok() ? r.value : QString();
}
}  // namespace

void ProviderSim::stop()
{
    if (m_brokerId > 0)
        brokerCall(QStringLiteral("POST"), QStringLiteral("stop"), m_brokerId);
    m_brokerId = 0;
    m_port = 0;
    m_tlsPort = 0;
}

void ProviderSim::kill()
{
    // The number is kept, so isRunning() can still ask about the killed simulator and stop() can
    // still name it.
    if (m_brokerId > 0)
        brokerCall(QStringLiteral("POST"), QStringLiteral("kill"), m_brokerId);
}

bool ProviderSim::isRunning() const
{
    return m_brokerId > 0 && brokerCall(QStringLiteral("GET"), QStringLiteral("running"), m_brokerId) == QStringLiteral("1");
}
#else
void ProviderSim::stop()
{
    if (m_proc.state() != QProcess::NotRunning) {
        // Asks politely first and kills after 5 seconds, so stop() may block for about 10 seconds
        // at worst.
        m_proc.terminate();
        if (!m_proc.waitForFinished(5000)) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    m_port = 0;
    m_tlsPort = 0;
}

void ProviderSim::kill()
{
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.kill();
        // Waits for the exit, so that isRunning() is normally false as soon as kill() returns.
        m_proc.waitForFinished(5000);
    }
}

bool ProviderSim::isRunning() const { return m_proc.state() != QProcess::NotRunning; }
#endif

QString ProviderSim::caFile() const { return m_certDir + QStringLiteral("/ca.pem"); }

void ProviderSim::serveCatalogue() const
{
    // The third address is the TLS one. The ports are copied into text here, so after a restart
    // this must be called again.
    global::InitCatalogue({host(), host(), tlsHost(), host()});
}

bool ProviderSim::startServing(const QStringList& extraArgs, QString* error)
{
    // A failed start leaves the catalogue as it was.
    if (!start(extraArgs, error))
        return false;
    serveCatalogue();
    return true;
}

QString ProviderSim::host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

QString ProviderSim::tlsHost() const { return QStringLiteral("127.0.0.1:%1").arg(m_tlsPort); }

QJsonArray ProviderSim::requests() const
{
    const auto r = utils::HttpRequest(QStringLiteral("GET"), QStringLiteral("http://%1/__log").arg(host()), {}, {}, 10);
    if (!r.ok()) {
        qWarning("provider_sim log: %s", qPrintable(r.error));
        return {};
    }
    // An empty array can mean no requests, a failed call or an unreadable answer; only the failed
    // call leaves a warning.
    return QJsonDocument::fromJson(r.value.toUtf8()).array();
}

void ProviderSim::clearRequests()
{
    const auto r = utils::HttpRequest(QStringLiteral("POST"), QStringLiteral("http://%1/__reset").arg(host()), {}, {}, 10);
    if (!r.ok())
        qWarning("provider_sim reset: %s", qPrintable(r.error));
}

}  // namespace testsupport
