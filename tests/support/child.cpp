#include "support/child.h"

#include "support/batch.h"
#include "support/providersim.h"

#include <QDir>
#include <QThread>

namespace testsupport {

void StartChild(QProcess& child, const QString& program, const ProviderSim& sim, const QString& folder,
                const QStringList& extra, const QString& prefs, QProcess::ProcessChannelMode channels)
{
    child.setProgram(program);
    child.setArguments(QStringList{QDir(folder).filePath(prefs), sim.host(), sim.tlsHost(), kRunKey} + extra);
    child.setWorkingDirectory(folder);
    child.setProcessChannelMode(channels);
    StartProcess(child);
}

void StartProcess(QProcess& child)
{
    // Wine's process creation fails now and then under load ("Internal error"). A child
    // that never started has done nothing, so it is started again, a few times at most.
    for (int attempt = 1;; ++attempt) {
        child.start();
        if (child.waitForStarted(10000) || child.error() != QProcess::FailedToStart || attempt == 3)
            return;
        qInfo("child not started (%s), try %d", qPrintable(child.errorString()), attempt + 1);
        QThread::msleep(200);
    }
}

bool RunsToEnd(QProcess& child, int ms)
{
    if (child.waitForStarted(10000) && child.waitForFinished(ms))
        return true;
    child.kill();
    child.waitForFinished(5000);
    return false;
}

}  // namespace testsupport
