// The program as the operator runs it, for the close tests: the real main window over
// ./upload.db of its working directory, a run started with the run button and its
// confirmation, then the window closed through its window's close (the path of the close
// box) at the moment the arguments name. After the event loop it ends as main does.
// Usage: faults_closechild <settings folder> <provider http host> <provider https host> <AppKey>
//        <line prefix> <count> <delay ms>
//   The window is closed <delay ms> after the <count>-th diagnostic line that starts with
//   <line prefix>; with the prefix "-" (or when the run stops first) once the run is over.
// Prints "CLOSE-TO-EXIT-MS <n>" (the time from the close to the end of main) and
// "WRITES-AFTER-CLOSE <n>" (verdicts of the wave in flight written after the close).
#include "global/api.h"
#include "global/function.h"
#include "global/runstate.h"
#include "global/settings.h"
#include "support/dialogs.h"
#include "support/workdir.h"
#include "utils/log.h"
#include "widgets/mainwindow.h"
#include "run/batchrunner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <cstdio>

namespace {

QString g_prefix;
int g_count = 0;
int g_delayMs = 0;
std::atomic<int> g_seen{0};
std::atomic<bool> g_closed{false};
std::atomic<int> g_writesAfterClose{0};  // verdict writes of the wave the close caught
QPointer<QWidget> g_window;
QElapsedTimer g_sinceClose;

void closeWindow()
{
    if (!g_window || !g_window->isVisible() || g_sinceClose.isValid())
        return;
    g_sinceClose.start();
    g_closed = true;
    g_window->windowHandle()->close();
}

// Runs on whatever thread wrote the line.
void onLine(const QString& line)
{
    if (g_closed && line.startsWith(QLatin1String("update data_source")))
        ++g_writesAfterClose;
    if (g_prefix == QLatin1String("-") || !line.startsWith(g_prefix))
        return;
    if (g_seen.fetch_add(1) + 1 != g_count)
        return;
    // On the GUI thread (posted from any other), as the runner's updates go.
    global::RunOnGui([] { QTimer::singleShot(g_delayMs, qApp, closeWindow); });
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 8) {
        std::fprintf(stderr, "usage: faults_closechild <settings folder> <provider http host> <provider https host> "
                             "<AppKey> <prefix> <count> <delay ms>\n");
        return 2;
    }
    const QString host = args.at(2);
    g_prefix = args.at(5);
    g_count = args.at(6).toInt();
    g_delayMs = args.at(7).toInt();

    global::InitCatalogue({host, host, args.at(3), host});
    testsupport::OpenFreshPreferences(args.at(1));
    global::SetPreferenceStr(global::GetCurrentApi(), QStringLiteral("key"), args.at(4));
    utils::SetLogSinkForTests(onLine);

    g_window = widgets::BuildMainWindow();
    g_window->show();
    widgets::BatchRunner* runner = g_window->findChild<widgets::BatchRunner*>(QStringLiteral("batchRunner"));

    // The operator: "开始", then "确认" in the confirmation; once the run is over (or has
    // paused) without the trigger, the window is closed all the same.
    testsupport::StartingOperator starting;
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        if (!starting.confirmed()) {
            starting.tick();
        } else if (!runner->active() && global::GetRunState() != global::RunState::Start) {
            closeWindow();
        }
    });
    operatorTimer.start(10);

    const int rc = app.exec();
    operatorTimer.stop();
    // As main does after its event loop: destroying the window stops its runner.
    runner->stop();
    const int held = runner->heldCount();
    delete g_window.data();
    std::printf("CLOSE-TO-EXIT-MS %lld\n", g_sinceClose.isValid() ? g_sinceClose.elapsed() : -1LL);
    std::printf("HELD-AT-EXIT %d\n", held);
    std::printf("WRITES-AFTER-CLOSE %d\n", g_writesAfterClose.load());
    std::fflush(stdout);
    return rc;
}
