// The program's start and quit as main does them (folder lock, quit signals, recovery
// file, the in-flight question, the window's destruction), around a run started with the run button,
// for the lifecycle tests.
// Usage: faults_lifechild <settings folder> <provider http host> <provider https host> <AppKey> <mode>
//   mode "run":  runs the batch; closes the window once the run has ended (a paused run
//                waits for a quit signal). The in-flight question is answered with
//                IDV_TEST_INTERRUPTED ("again" or "keep"; unset: no question expected).
//                With IDV_TEST_POKE set, the program's own question boxes are shown
//                instead: each one is printed ("QUESTION <name> <text>") when it opens,
//                then, for "esc" or "close", sent an Esc key or a close, and 300 ms later
//                printed again ("STILL-OPEN <name> <0|1>"); "watch" only prints.
//   mode "hold": takes the folder lock, prints "LOCKED" and waits to be killed.
//   mode "export": exports every record (all processed) to ./export.xlsx with the export
//                button, prints "EXPORTING" once it is being written and waits for a quit
//                signal.
// Prints "INSTANCE-REFUSED <dialog text>" when the start is refused (another instance holds
// the folder or its database, or the lock cannot be taken), and "EXIT <code> HELD <n>" at
// the end of main.
#include "global/api.h"
#include "global/dialogs.h"
#include "global/function.h"
#include "global/runstate.h"
#include "global/settings.h"
#include "support/dialogs.h"
#include "support/workdir.h"
#include "utils/quitsignals.h"
#include "widgets/folderlock.h"
#include "widgets/batchtie.h"
#include "widgets/mainwindow.h"
#include "run/batchrunner.h"
#include "widgets/runsafety.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: faults_lifechild <settings folder> <http host> <https host> <AppKey> <mode>\n");
        return 2;
    }
    const QString mode = args.at(5);

    // The refusal dialog is answered as an operator would.
    QTimer refusal;
    QObject::connect(&refusal, &QTimer::timeout, [] {
        for (QMessageBox* box : testsupport::MessageBoxes())
            if (box->objectName() == QLatin1String("secondInstanceBox")
                || box->objectName() == QLatin1String("lockFailedBox")) {
                std::printf("INSTANCE-REFUSED %s\n", box->text().replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8().constData());
                std::fflush(stdout);
                testsupport::ClickBoxButton(QStringLiteral("确认"));
            }
    });
    refusal.start(20);
    const std::unique_ptr<widgets::FolderLock> folderLock = widgets::TakeFolderLock();
    refusal.stop();
    if (!folderLock) {
        std::printf("EXIT 1 HELD 0\n");
        return 1;
    }
    if (mode == QLatin1String("hold")) {
        std::printf("LOCKED\n");
        std::fflush(stdout);
        return app.exec();
    }

    const QString host = args.at(2);
    global::InitCatalogue({host, host, args.at(3), host});
    testsupport::OpenFreshPreferences(args.at(1));
    global::SetPreferenceStr(global::GetCurrentApi(), QStringLiteral("key"), args.at(4));

    utils::QuitSignals quitSignals;
    std::unique_ptr<widgets::MainWindow> window(widgets::BuildMainWindow());
    widgets::CloseOnQuitSignals(&quitSignals, window.get());
    int held = 0;
    // As main does: destroying the window stops the runner (the wave stored, the recovery
    // file written); the count is read once it stopped.
    auto finish = [&] {
        window->runner().stop();
        held = window->runner().heldCount();
        window.reset();
    };
    widgets::FinishOnSessionEnd(&quitSignals, finish);
    window->show();
    const QByteArray answer = qgetenv("IDV_TEST_INTERRUPTED");
    auto ask = [&answer](qint64 count) -> std::optional<bool> {
        std::printf("ASKED %lld\n", static_cast<long long>(count));
        if (answer.isEmpty())
            return std::nullopt;
        return answer == "again";
    };
    const QByteArray poke = qgetenv("IDV_TEST_POKE");
    QTimer poker;
    QList<QMessageBox*> seen;
    QObject::connect(&poker, &QTimer::timeout, [&poke, &seen] {
        for (QMessageBox* box : testsupport::MessageBoxes()) {
            if (seen.contains(box) || box->objectName() == QLatin1String("confirmBox"))
                continue;
            seen << box;
            std::printf("QUESTION %s %s\n", qPrintable(box->objectName()),
                        qPrintable(box->text().replace(QLatin1Char('\n'), QLatin1Char(' '))));
            std::fflush(stdout);
            if (poke == "esc")
                QTest::keyClick(box, Qt::Key_Escape);
            else if (poke == "close")
                box->close();
            else
                continue;
            QTimer::singleShot(300, [guard = QPointer<QMessageBox>(box), name = box->objectName()] {
                std::printf("STILL-OPEN %s %d\n", qPrintable(name), guard && guard->isVisible() ? 1 : 0);
                std::fflush(stdout);
            });
        }
    });
    if (!poke.isEmpty())
        poker.start(10);
    if (widgets::StoreRecoveredAtStart(window->runner())) {
        if (poke.isEmpty())
            widgets::ResolveInterruptedAtStart(window.get(), ask);
        else
            widgets::ResolveInterruptedAtStart(window.get());
    }
    widgets::AskBatchInterfaceAtStart(window->topRow());
    if (mode == QLatin1String("export")) {
        global::SetNextFileName(QDir::current().absoluteFilePath(QStringLiteral("export.xlsx")));
        QPushButton* exportButton = window->findChild<QPushButton*>(QStringLiteral("exportButton"));
        if (!exportButton) {
            std::printf("NO-EXPORT-BUTTON\n");
            return 3;
        }
        QTimer::singleShot(0, exportButton, [exportButton] { exportButton->click(); });
        // Said once the export's progress dialog is up: its writing has begun.
        QTimer exporting;
        QObject::connect(&exporting, &QTimer::timeout, [&exporting, &window] {
            if (window->findChild<QDialog*>(QStringLiteral("progressDialog"))) {
                std::printf("EXPORTING\n");
                std::fflush(stdout);
                exporting.stop();
            }
        });
        exporting.start(5);
        const int rc = app.exec();
        window.reset();
        std::printf("EXIT %d HELD 0\n", rc);
        std::fflush(stdout);
        return rc;
    }

    testsupport::StartingOperator starting;
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        if (!window)
            return;
        if (!starting.confirmed()) {
            starting.tick();
            if (starting.confirmed()) {
                std::printf("RUN-STARTED\n");
                std::fflush(stdout);
            }
        } else if (!window->runner().active() && global::GetRunState() == global::RunState::End) {
            window->close();
        } else if (!window->runner().active() && global::GetRunState() == global::RunState::Pause) {
            // A pause (a request timed out on a loaded machine, say) waits for an operator
            // this child does not have: end, and say why, rather than hang.
            std::printf("PAUSED\n");
            window->close();
        }
    });
    operatorTimer.start(10);

    const int rc = window && window->isVisible() ? app.exec() : 0;
    operatorTimer.stop();
    if (window)
        finish();
    std::printf("EXIT %d HELD %d\n", rc, held);
    std::fflush(stdout);
    // The same line in a file beside the database: under Wine the last of a child's output
    // can be lost when it ends right after writing it.
    QFile closing(QStringLiteral("lifechild-exit.txt"));
    if (closing.open(QIODevice::WriteOnly | QIODevice::Truncate))
        closing.write(QStringLiteral("EXIT %1 HELD %2\n").arg(rc).arg(held).toUtf8());
    return rc;
}
