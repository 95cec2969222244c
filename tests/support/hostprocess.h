#pragma once
// Runs a program to its end: a test's own child, or a program of the machine the tests
// run on (sqlite3, python3). On Linux a child process; under Wine a Windows test cannot
// start a Linux program, so support/simbroker.py runs each one that is not an .exe
// (IDV_SIM_BROKER), with the paths among its arguments and its working folder turned
// into Linux ones. Any thread.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

struct HostRun {
    bool finished = false;  // ran and exited on its own within the time
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// In the current folder, with input on its standard input; timeoutMs < 0: no limit.
HostRun RunHostProgram(const QString& program, const QStringList& args, int timeoutMs = 60000,
                       const QByteArray& input = {});

}  // namespace testsupport
