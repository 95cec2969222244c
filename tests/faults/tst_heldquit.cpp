// Quitting through the close box while the store refuses the held verdicts (another
// connection holds its write lock): the window asks first, "等待重试" tries to store them
// again, "退出" closes and the recovery file keeps them for the next start.
#include "global/api.h"
#include "global/function.h"
#include "model/database.h"
#include "model/inflight.h"
#include "model/recovery.h"
#include "model/sqlite.h"
#include "support/batch.h"
#include "support/dialogs.h"
#include "support/windowparts.h"
#include "support/workdir.h"
#include "run/batchrunner.h"
#include "widgets/mainwindow.h"
#include "utils/quitsignals.h"
#include "widgets/runsafety.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>

namespace {

const QString kTitle = QStringLiteral("结果未保存");

QMessageBox* heldBox()
{
    for (QMessageBox* box : testsupport::MessageBoxes())
        if (box->objectName() == QLatin1String("heldAtQuitBox"))
            return box;
    return nullptr;
}

QList<model::HeldRecord> threeVerdicts()
{
    QList<model::HeldRecord> held;
    for (qint64 id = 1; id <= 3; ++id)
        held << model::HeldRecord{id, {QStringLiteral("1"), QStringLiteral("一致"), QStringLiteral("job-%1").arg(id)},
                                  model::Delivery::Answered};
    return held;
}

}  // namespace

class TestHeldQuit : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SettingsDir> m_dir;
    std::unique_ptr<widgets::MainWindow> m_window;
    std::unique_ptr<model::Connection> m_locker;

    void openWindowHolding()
    {
        QVERIFY(testsupport::FillRecords(5).isEmpty());
        testsupport::SetRunSettings(5, testsupport::kRunKey);
        m_window = testsupport::ShowMainWindow(testsupport::StartupNotice::Keep);
        // Paid answers the store refused earlier, held by the runner; their records were
        // marked in flight when their wave went out.
        QCOMPARE(model::MarkInFlight({1, 2, 3}).error, QString());
        m_window->runner().holdRecovered(threeVerdicts());
        auto locker = model::Connection::Open(QStringLiteral("./upload.db"));
        QVERIFY2(locker.ok(), qPrintable(locker.error));
        m_locker = std::move(locker.value);
        QCOMPARE(m_locker->exec("BEGIN EXCLUSIVE;"), QString());
    }

    // Closes the window as the close box does; operator answers each question (its index
    // and the box) while the window waits for it. Returns whether the window closed.
    bool closeAnswering(const std::function<QString(int, QMessageBox*)>& operatorAnswer, int* asked)
    {
        *asked = 0;
        QTimer operatorTimer;
        connect(&operatorTimer, &QTimer::timeout, this, [&] {
            // Each question is a box of its own (possibly at the address of the last one).
            QMessageBox* box = heldBox();
            if (!box || box->property("answered").toBool() || !box->isVisible())
                return;
            box->setProperty("answered", true);
            const QString button = operatorAnswer((*asked)++, box);
            testsupport::ClickBoxButton(button);
        });
        operatorTimer.start(20);
        return m_window->close();
    }

private slots:
    void initTestCase() { global::InitCatalogue(); }

    void init() { m_dir = std::make_unique<testsupport::SettingsDir>(); }
    void cleanup()
    {
        if (m_locker) {
            m_locker->exec("ROLLBACK;");
            m_locker.reset();
        }
        testsupport::CloseAllDialogs();
        m_window.reset();
        model::ResetHandlesForTests();
        m_dir.reset();
    }

    // "等待重试" while the lock is still held asks again; once it is released, "等待重试"
    // stores the verdicts and the window closes.
    void retryStores()
    {
        openWindowHolding();
        if (QTest::currentTestFailed())
            return;
        QStringList texts;
        int asked = 0;
        const bool closed = closeAnswering(
            [&](int index, QMessageBox* box) {
                texts << box->windowTitle() + QLatin1Char('|') + box->text();
                QStringList buttons;
                for (QAbstractButton* b : box->buttons())
                    buttons << b->text();
                texts << buttons.join(QLatin1Char(','));
                if (index == 1)
                    m_locker->exec("COMMIT;");  // the other process lets go
                return QStringLiteral("等待重试");
            },
            &asked);
        QVERIFY(closed);
        QCOMPARE(asked, 2);
        QVERIFY2(texts.at(0).startsWith(kTitle + QStringLiteral("|有 3 条已付费的核验结果尚未存入数据库。")),
                 qPrintable(texts.at(0)));
        QCOMPARE(texts.at(1), QStringLiteral("等待重试,退出"));
        QCOMPARE(m_window->runner().heldCount(), 0);
        QString error;
        const auto records = testsupport::RecordsByIdcard(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        int stored = 0;
        for (const model::Persons& p : records)
            if (p.Completed == 1) {
                QCOMPARE(p.Result, QStringLiteral("1"));
                ++stored;
            }
        QCOMPARE(stored, 3);
        m_window.reset();
        QVERIFY(!QFile::exists(QString::fromLatin1(model::kRecoveryPath)));
    }

    // Esc or the close box on the question decide nothing: the box stays, the window
    // stays open, the verdicts stay held and no recovery file is written; a button press
    // still answers it afterwards.
    void onlyAButtonAnswers_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Esc") << true;
        QTest::newRow("close box") << false;
    }
    void onlyAButtonAnswers()
    {
        QFETCH(bool, escape);
        openWindowHolding();
        if (QTest::currentTestFailed())
            return;
        QElapsedTimer poked;
        bool stillOpen = false;
        int heldWhileOpen = -1;
        bool recoveryWhileOpen = true;
        QTimer operatorTimer;
        connect(&operatorTimer, &QTimer::timeout, this, [&] {
            QMessageBox* box = heldBox();
            if (!box || box->property("answered").toBool())
                return;
            if (!poked.isValid()) {
                if (escape)
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    box->close();
                poked.start();
                return;
            }
            if (poked.elapsed() < 300)
                return;
            box->setProperty("answered", true);
            stillOpen = box->isVisible() && m_window->isVisible();
            heldWhileOpen = m_window->runner().heldCount();
            recoveryWhileOpen = QFile::exists(QString::fromLatin1(model::kRecoveryPath));
            m_locker->exec("COMMIT;");
            testsupport::ClickBoxButton(QStringLiteral("等待重试"));
        });
        operatorTimer.start(20);
        const bool closed = m_window->close();
        QVERIFY(poked.isValid());
        QVERIFY(stillOpen);
        QCOMPARE(heldWhileOpen, 3);
        QVERIFY(!recoveryWhileOpen);
        QVERIFY(closed);
        QCOMPARE(m_window->runner().heldCount(), 0);
        int stored = 0;
        for (const model::Persons& p : testsupport::RecordsByIdcard())
            stored += p.Completed == 1 ? 1 : 0;
        QCOMPARE(stored, 3);
    }

    // A quit signal while the question is open answers nothing: the window closes as a
    // signal closes it, the verdicts go to the recovery file unstored, and the next start,
    // with the store still refusing, holds them again and asks the same question at close.
    void quitSignalAtTheQuestion()
    {
#ifdef Q_OS_WIN
        QSKIP("quit signals are POSIX; Windows ends the program through the session end");
#endif
        openWindowHolding();
        if (QTest::currentTestFailed())
            return;
        utils::QuitSignals quitSignals;
        QVERIFY(quitSignals.installed());
        widgets::CloseOnQuitSignals(&quitSignals, m_window.get());
        QString firstText;
        QTimer operatorTimer;
        connect(&operatorTimer, &QTimer::timeout, this, [&] {
            QMessageBox* box = heldBox();
            if (!box || !firstText.isEmpty())
                return;
            firstText = box->text();
            ::raise(SIGTERM);
        });
        operatorTimer.start(20);
        m_window->close();
        QTRY_VERIFY(!m_window->isVisible());
        operatorTimer.stop();
        QVERIFY(!firstText.isEmpty());
        QVERIFY(!heldBox());
        QCOMPARE(m_window->runner().heldCount(), 3);
        m_window.reset();  // the runner stops: the recovery file keeps them
        const auto file = model::ReadRecoveryFile();
        QVERIFY2(file.ok(), qPrintable(file.error));
        QCOMPARE(file.value.held.size(), 3);
        for (const model::Persons& p : testsupport::RecordsByIdcard())
            QCOMPARE(p.Completed, qint64(0));

        // The next start: the store still refuses, so the same question comes at close.
        m_window.reset(widgets::BuildMainWindow());
        m_window->show();
        QVERIFY(!widgets::StoreRecoveredAtStart(m_window->runner()));
        testsupport::CloseAllDialogs();  // the start's report that they could not be stored
        QCOMPARE(m_window->runner().heldCount(), 3);
        int asked = 0;
        QString againText;
        QVERIFY(closeAnswering(
            [&](int, QMessageBox* box) {
                againText = box->text();
                return QStringLiteral("退出");
            },
            &asked));
        QCOMPARE(asked, 1);
        QCOMPARE(againText, firstText);
    }

    // "退出": the window closes at once; the verdicts the store still refuses go to the
    // recovery file, which the next start stores before anything else.
    void quitWritesRecovery()
    {
        openWindowHolding();
        if (QTest::currentTestFailed())
            return;
        int asked = 0;
        QVERIFY(closeAnswering([](int, QMessageBox*) { return QStringLiteral("退出"); }, &asked));
        QCOMPARE(asked, 1);
        m_window.reset();  // the runner stops: one more pass, then the recovery file
        const auto file = model::ReadRecoveryFile();
        QVERIFY2(file.ok(), qPrintable(file.error));
        QCOMPARE(file.value.held.size(), 3);
        m_locker->exec("COMMIT;");
        m_locker.reset();

        m_window.reset(widgets::BuildMainWindow());
        QVERIFY(widgets::StoreRecoveredAtStart(m_window->runner()));
        QVERIFY(!QFile::exists(QString::fromLatin1(model::kRecoveryPath)));
        int stored = 0;
        for (const model::Persons& p : testsupport::RecordsByIdcard())
            stored += p.Completed == 1 ? 1 : 0;
        QCOMPARE(stored, 3);
    }
};

QTEST_MAIN(TestHeldQuit)
#include "tst_heldquit.moc"
