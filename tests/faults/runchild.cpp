// A second copy of the program's run, in a process of its own, for the crash tests: runs
// one batch over ./upload.db of its working directory with the program's own runner, as a
// confirmed start does, and exits when the run has ended or paused. The test kills it with
// SIGKILL in the middle; the exit test has a thread of its own call exit() instead.
// Usage: faults_runchild <settings folder> <provider http host> <provider https host> <AppKey>
//        [<ms>: exit(0) from a plain thread this long after the start]
// IDV_TEST_POWER_CUT=<n>: the power goes at the n-th sync of the database (0: none); the
// child prints "SYNCS <count>" at its end.
#include "global/api.h"
#include "global/function.h"
#include "global/runstate.h"
#include "global/screen.h"
#include "global/settings.h"
#include "model/database.h"
#ifndef Q_OS_WIN
#include "support/powercutvfs.h"
#endif
#include "support/runscreen.h"
#include "support/workdir.h"
#include "run/batchrunner.h"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool powerCut = qEnvironmentVariableIsSet("IDV_TEST_POWER_CUT");
#ifndef Q_OS_WIN
    if (powerCut)  // before anything opens the database
        testsupport::InstallPowerCutVfs(qEnvironmentVariableIntValue("IDV_TEST_POWER_CUT"));
#endif
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5 && args.size() != 6) {
        std::fprintf(stderr, "usage: faults_runchild <settings folder> <provider http host> <provider https host> <AppKey>\n");
        return 2;
    }

    // The test wrote the interface and concurrency into the folder; the AppKey's
    // credential store lives in this process only, so it comes as an argument.
    const QString host = args.at(2);
    global::InitCatalogue({host, host, args.at(3), host});  // first: it names the settings' keys
    testsupport::OpenFreshPreferences(args.at(1));
    const QString api = global::GetCurrentApi();
    global::SetPreferenceStr(api, QStringLiteral("key"), args.at(4));

    testsupport::RunScreen screen;
    screen.screen().setCodeExp(global::GetApiInfoStr(api, QStringLiteral("codeExp")));
    screen.screen().setPageSize(15);
    const auto waiting = model::UnCompletedCount();
    if (!waiting.ok()) {
        std::fprintf(stderr, "faults_runchild: %s\n", qPrintable(waiting.error));
        return 3;
    }
    screen.screen().setRecordTotal(waiting.value + model::CompletedCount().value);

    // On the heap like the window's: exit() destroys neither, its hook stops the run.
    auto* runner = new widgets::BatchRunner(screen.screen());
    // Once exit() is called the process ends there. This thread then parks: Qt's own event
    // loop running beside the static destructors would be a race of Qt's, not the runner's.
    static std::atomic<bool> exiting{false};
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [runner] {
        while (exiting.load())
            std::this_thread::sleep_for(std::chrono::seconds(1));
        if (!runner->active())
            QCoreApplication::quit();
    });
    runner->start();
    poll.start(10);
    if (args.size() == 6) {
        const int ms = args.at(5).toInt();
        // Like the X connection's reader thread of Qt's xcb plugin when the connection
        // breaks. It ends the process; nobody is left to join it.
        std::thread([ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            exiting = true;
            std::printf("EXIT-CALLED\n");
            std::fflush(stdout);
            std::exit(0);
        }).detach();
    }
    app.exec();
    delete runner;
    std::printf("RUN-END %s\n", qPrintable(global::RunStateText(global::GetRunState())));
#ifndef Q_OS_WIN
    if (powerCut)
        std::printf("SYNCS %d\n", testsupport::PowerCutSyncs());
#endif
    std::fflush(stdout);
    return 0;
}
