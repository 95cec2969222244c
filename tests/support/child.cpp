#include "support/child.h"

#include "support/batch.h"
#include "support/providersim.h"

#include <QDir>

namespace testsupport {

void StartChild(QProcess& child, const QString& program, const ProviderSim& sim, const QString& folder,
                const QStringList& extra, const QString& prefs, QProcess::ProcessChannelMode channels)
{
    child.setProgram(program);
    child.setArguments(QStringList{QDir(folder).filePath(prefs), sim.host(), sim.tlsHost(), kRunKey} + extra);
    child.setWorkingDirectory(folder);
    child.setProcessChannelMode(channels);
    child.start();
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
