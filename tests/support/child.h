#pragma once
// The program's own code in a child process, as the fault tests start it: the children
// (tests/faults/*child.cpp) read their settings folder, the provider's two hosts and the
// run's AppKey first. Test thread only.
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

class ProviderSim;

// Starts program in folder with the settings in folder/prefs, sim's hosts and kRunKey,
// then extra, and starts it with StartProcess. Standard error goes to the test's own unless channels says otherwise;
// whatever else the test wants (environment, an output file) is set on child before.
void StartChild(QProcess& child, const QString& program, const ProviderSim& sim, const QString& folder,
                const QStringList& extra = {}, const QString& prefs = QStringLiteral("prefs"),
                QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel);

// Starts child as it is set up and waits for it to come up (10 s); a start that failed is
// tried again, 3 tries at most.
void StartProcess(QProcess& child);

// Waits for a child just started to come up (10 s) and to end within ms. One that does
// not is killed and reaped, so that what it printed can still be read: false then.
bool RunsToEnd(QProcess& child, int ms);

}  // namespace testsupport
