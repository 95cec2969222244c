// A second copy of the program's run, in a process of its own, for the crash tests: runs
// one batch over ./upload.db of its working directory with the program's own runner, as a
// confirmed start does, and exits when the run has ended or paused. The test kills it with
// SIGKILL in the middle.
// Usage: faults_runchild <settings folder> <provider http host> <provider https host> <AppKey>
#include "global/api.h"
#include "global/function.h"
#include "global/params.h"
#include "global/runstate.h"
#include "model/database.h"
#include "support/runscreen.h"
#include "support/workdir.h"
#include "widgets/queuerun.h"

#include <QApplication>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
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
    global::SetCodeExp(global::GetApiInfoStr(api, QStringLiteral("codeExp")));
    global::SetPageSize(15);
    const auto waiting = model::UnCompletedCount();
    if (!waiting.ok()) {
        std::fprintf(stderr, "faults_runchild: %s\n", qPrintable(waiting.error));
        return 3;
    }
    global::SetRecordTotal(waiting.value + model::CompletedCount().value);

    global::SetRunState(global::RunState::Start);
    global::SetRunButton(global::RunButtonMode::Pause);
    QThread* runner = QThread::create([] { widgets::queueRun(); });
    QObject::connect(runner, &QThread::finished, &app, &QCoreApplication::quit);
    runner->start();
    app.exec();
    runner->wait();
    delete runner;
    std::printf("RUN-END %s\n", qPrintable(global::RunStateText(global::GetRunState())));
    std::fflush(stdout);
    return 0;
}
