// The whole cycle through the real widgets against the provider simulator: template,
// fill, import, key, start, waves, finish, export, clear, next import; plus pause and
// resume, a restart in the middle of a batch, and the refusals of the run controls.
#include "global/api.h"
#include "global/dialogs.h"
#include "global/function.h"
#include "global/params.h"
#include "global/runstate.h"
#include "model/database.h"
#include "support/batch.h"
#include "support/budget.h"
#include "support/dialogs.h"
#include "support/hostprocess.h"
#include "support/logcapture.h"
#include "support/providersim.h"
#include "support/python.h"
#include "support/workdir.h"
#include "support/windowparts.h"
#include "utils/log.h"
#include "widgets/mainwindow.h"
#include "widgets/row1.h"
#include "widgets/row2.h"
#include "widgets/row3.h"
#include "widgets/select.h"

#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QUrlQuery>

namespace {

// 32 characters long; refusals cuts it to 31 and extends it to 33 to get keys the run button turns
// down.
const QString kKey = QStringLiteral("fedcba9876543210FEDCBA9876543210");

// Runs a Python snippet with openpyxl (a reader and writer that is not ours).
QByteArray python(const QString& code, const QStringList& args = {})
{
    // With -c, the entries of args arrive as sys.argv[1] onwards. A failed script only logs a
    // warning, and the caller gets whatever was printed, so the failure surfaces in the caller's
    // own checks: wholeCycle would find 0 rows where it expects 13.
    const testsupport::HostRun p = testsupport::RunHostProgram(testsupport::PythonWithOpenpyxl(), QStringList{"-c", code} + args);
    if (!p.finished || p.exitCode != 0)
        qWarning() << p.err;
    return p.out;
}

void fillTemplate(const QString& tpl, const QString& out, int records)
{
    // Row 2 of the template is dropped and the records are appended below what is left. The second
    // column is a fixed 12-digit prefix plus the counter padded to six digits, so record 3 becomes
    // 110105194912000003. These numbers are distinct, which pauseAndResume relies on to tell the
    // requests apart.
    python(QStringLiteral(R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1]); ws = wb.worksheets[0]
ws.delete_rows(2)
for i in range(1, int(sys.argv[3]) + 1):
    ws.append(["张%d" % i, "110105194912%06d" % i])
wb.save(sys.argv[2])
)"),
           {tpl, out, QString::number(records)});
}

}  // namespace

// Each test starts its own simulator and opens its own window, because the flags differ and
// restartInTheMiddle needs a second window on the same folder. The folder comes from init, and
// cleanup takes everything down again, also after a failed check.
class TestCycle : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SettingsDir> m_dir;
    std::unique_ptr<testsupport::ProviderSim> m_sim;
    std::unique_ptr<QWidget> m_window;
    testsupport::LogCapture m_log;

    void openWindow()
    {
        m_window = testsupport::ShowMainWindow();
    }

    void startSim(const QStringList& flags = {})
    {
        m_sim = std::make_unique<testsupport::ProviderSim>();
        QString error;
        QVERIFY2(m_sim->startServing(flags, &error), qPrintable(error));
    }

    // Saves the template through the button and fills it with n records.
    QString makeWorkbook(int n, const QString& name)
    {
        const QString tpl = m_dir->file(name + "-tpl.xlsx");
        global::SetNextFileName(tpl);
        testsupport::TemplateButton()->click();
        // The QTRY macros leave with a plain return on failure, which does not compile in a
        // function that returns a QString. The lambda, called on the spot, gives them a void
        // function to return from.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(testsupport::MessageTexts().contains(QStringLiteral("提示|模板下载成功")), 5000); }();
        testsupport::ClickBoxButton(QStringLiteral("确认"));
        const QString filled = m_dir->file(name + ".xlsx");
        fillTemplate(tpl, filled, n);
        return filled;
    }

    void import(const QString& path, int expected)
    {
        testsupport::ImportThroughWidgets(path, expected);
        // A failed check inside the helper returns only from the helper, so the failure has to be
        // asked for here before waiting on the path field.
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(testsupport::PathEntry()->text().isEmpty());
    }

    void setKeyAndConcurrency(const QString& key, const QString& concurrency)
    {
        testsupport::KeyEntry()->setText(key);
        testsupport::SaveButton()->click();
        // SetSelected runs the select's handler as an operator's choice would. A value outside the
        // options is ignored without an error, so a mistyped number would leave the previous
        // concurrency in force.
        testsupport::ConcurrencySelect()->SetSelected(concurrency);
    }

    void waitForEnd()
    {
        // The runner can be finished before the window has caught up, since button changes made by
        // its threads reach the GUI through the event loop. The text is therefore polled as well.
        // A run that stops paused fails here, because its button never reads "完成".
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::RunnerActive(), testsupport::kRunTimeoutMs);
        QTRY_COMPARE(global::RunButton()->text(), QStringLiteral("完成"));
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<testsupport::SettingsDir>();
        // The capture lives as long as the test object, so older lines would otherwise be counted
        // among this test's wave sizes.
        m_log.clear();
    }

    void cleanup()
    {
        // The order matters: a test that failed halfway can leave a run going, and that run still
        // needs the simulator to answer and the folder to store into. The runner is waited out
        // first, then the window goes, and the folder goes last.
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::RunnerActive(), testsupport::kRunTimeoutMs);
        testsupport::CloseAllDialogs();
        m_window.reset();
        m_sim.reset();
        m_dir.reset();
    }

    void wholeCycle()
    {
        startSim();
        openWindow();
        import(makeWorkbook(12, "batch"), 12);
        QCOMPARE(global::RecordTotal(), qint64(12));
        setKeyAndConcurrency(kKey, "5");
        testsupport::PressStartAndConfirm();
        waitForEnd();

        // Twelve records at concurrency 5 make two full waves and a rest of 2.
        QCOMPARE(testsupport::WaveSizes(m_log.lines()), (QList<int>{5, 5, 2}));
        QCOMPARE(m_sim->requests().size(), 12);
        QCOMPARE(global::GetRunState(), global::RunState::End);
        QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("提示|任务执行结束，请及时导出数据")));
        QCOMPARE(global::CurrentScreen()->runBar->text(), QStringLiteral("100%"));
        testsupport::CloseAllDialogs();

        // Everything is processed, so the export asks nothing.
        const QString exported = m_dir->file("result.xlsx");
        global::SetNextFileName(exported);
        testsupport::ExportButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(exported), 10000);
        // The file can exist before it is written in full, so the progress dialog has to be gone
        // too before the workbook is read.
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::ProgressDialog(), 5000);
        const QJsonArray rows = QJsonDocument::fromJson(python(QStringLiteral(R"(
import sys, json, openpyxl
wb = openpyxl.load_workbook(sys.argv[1]); ws = wb.worksheets[0]
print(json.dumps({"sheet": ws.title, "rows": [[c.value for c in r] for r in ws.iter_rows()],
                  "types": sorted({c.data_type for r in ws.iter_rows() for c in r})}))
)"), {exported})).object().value("rows").toArray();
        // One heading row and twelve records; the loop below starts at 1 to skip the headings.
        QCOMPARE(rows.size(), 13);
        QCOMPARE(rows.at(0).toArray().at(0).toString(), QStringLiteral("Id"));
        QCOMPARE(rows.at(1).toArray().at(0).toString(), QStringLiteral("1"));
        QCOMPARE(rows.at(1).toArray().at(1).toString(), QStringLiteral("张1"));
        for (int i = 1; i <= 12; ++i) {
            const QJsonArray r = rows.at(i).toArray();
            // Either verdict is accepted, as the test checks that one was stored and not which one
            // the simulator gave.
            QVERIFY(r.at(3).toString() == QStringLiteral("一致") || r.at(3).toString() == QStringLiteral("不一致"));
            QCOMPARE(r.at(5).toString(), QStringLiteral("已处理"));
        }

        testsupport::ClearButton()->click();
        QTRY_VERIFY(testsupport::BoxButton("Yes"));
        testsupport::BoxButton("Yes")->click();
        QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("提示|数据库清空成功！")));
        QCOMPARE(global::RecordTotal(), qint64(0));
        QCOMPARE(global::RunButton()->text(), QStringLiteral("完成"));  // clearing keeps it
        testsupport::CloseAllDialogs();

        import(makeWorkbook(2, "next"), 2);
        QCOMPARE(global::RunButton()->text(), QStringLiteral("开始"));
        const auto page = model::GetDataList(10, 1);
        QVERIFY(page.ok());
        // Ids start again at 1 after the clear instead of going on from 13.
        QCOMPARE(page.value.records.first().Id, qint64(1));

        // The state is still "end", the button "开始": a press starts the next batch.
        QCOMPARE(global::GetRunState(), global::RunState::End);
        testsupport::PressStartAndConfirm();
        waitForEnd();
        // The simulator counts over both batches, 12 + 2 = 14, while the store holds just the
        // second batch.
        QCOMPARE(m_sim->requests().size(), 14);
        QCOMPARE(model::CompletedCount().value, qint64(2));
    }

    void pauseAndResume()
    {
        // The delay keeps a wave out long enough for the pause to land in the middle of the batch.
        startSim({"--latency-ms", "250"});
        openWindow();
        import(makeWorkbook(12, "batch"), 12);
        setKeyAndConcurrency(kKey, "5");
        testsupport::PressStartAndConfirm();
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->requests().size() >= 1, 10000);
        QTRY_COMPARE(global::RunButton()->text(), QStringLiteral("暂停"));
        global::RunButton()->click();  // pause
        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        QCOMPARE(global::RunButton()->text(), QStringLiteral("开始"));
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::RunnerActive(), 20000);
        // How many waves were done when the pause took hold depends on timing, so only the upper
        // bound is checked.
        QVERIFY(model::CompletedCount().value < 12);
        testsupport::PressStartAndConfirm();
        waitForEnd();
        QCOMPARE(model::CompletedCount().value, qint64(12));
        QStringList ids;
        for (const QJsonValue& v : m_sim->requests())
            ids << QUrlQuery(v.toObject().value("query").toString()).queryItemValue("idcard");
        QCOMPARE(ids.size(), 12);
        // Both counts are needed: twelve requests with one record sent twice would leave 11
        // distinct numbers, and twelve distinct numbers alone would not rule out a thirteenth
        // request.
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 12);
    }

    // A paused run still answering its wave: export and clear wait for it, so that the
    // export misses no paid answer and the clear deletes none unseen.
    void exportAndClearWaitForThePausedWave()
    {
        // The five records go out as a single wave, and the long delay keeps it unanswered while
        // both buttons are tried.
        startSim({"--latency-ms", "1500"});
        openWindow();
        import(makeWorkbook(5, "batch"), 5);
        setKeyAndConcurrency(kKey, "5");
        testsupport::PressStartAndConfirm();
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->requests().size() >= 1, 10000);
        global::RunButton()->click();  // pause: the wave is still out
        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        // This is the situation under test: the state already says paused, yet the runner is still
        // active, so the state alone would not be enough to let export or clear through.
        QVERIFY(testsupport::RunnerActive());
        testsupport::ExportButton()->click();
        QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("Error|请先确任务未开始或已暂停，然后再导出数据")));
        testsupport::CloseAllDialogs();
        testsupport::ClearButton()->click();
        QTRY_VERIFY(testsupport::BoxButton("Yes"));
        testsupport::BoxButton("Yes")->click();
        QTRY_VERIFY(testsupport::MessageTexts().contains(
            QStringLiteral("Error|请先确任务未开始或已暂停且数据已导出，然后再清空数据")));
        testsupport::CloseAllDialogs();
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::RunnerActive(), 20000);
        QCOMPARE(model::CompletedCount().value, qint64(5));  // nothing was cleared under the wave
    }

    void restartInTheMiddle()
    {
        startSim({"--error-10001-after", "5"});
        openWindow();
        import(makeWorkbook(12, "batch"), 12);
        setKeyAndConcurrency(kKey, "5");
        testsupport::PressStartAndConfirm();
        // The account-wide code stops the run after the second wave.
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::RunnerActive(), 20000);
        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        // Records of the wave that stopped the run count as completed too: 5 + 5 = 10, which
        // leaves two waiting.
        QCOMPARE(model::CompletedCount().value, qint64(10));

        // A new program on the same database.
        testsupport::CloseAllDialogs();
        // Only the window and the simulator are replaced. m_dir stays, so the new window opens on
        // the same database and settings, and the new simulator counts requests from 0 and runs
        // without the error flag.
        m_window.reset();
        m_sim = std::make_unique<testsupport::ProviderSim>();
        QString error;
        QVERIFY2(m_sim->startServing({}, &error), qPrintable(error));
        openWindow();
        QVERIFY(global::CurrentScreen()->runBar->isVisibleTo(m_window.get()));
        // 10 of 12 records are done, 0.833, and the bar shows this before a new run has started.
        QCOMPARE(global::CurrentScreen()->runBar->text(), QStringLiteral("83%"));
        QCOMPARE(global::RunButton()->text(), QStringLiteral("开始"));
        // Nothing was typed into the new window, so the key must have come from what the save
        // button stored earlier.
        QCOMPARE(testsupport::KeyEntry()->text(), kKey);
        testsupport::PressStartAndConfirm();
        waitForEnd();
        QCOMPARE(m_sim->requests().size(), 2);  // only the two still waiting
    }

    void refusals()
    {
        startSim({"--latency-ms", "300"});
        openWindow();
        // Empty table.
        setKeyAndConcurrency(kKey, "5");
        global::RunButton()->click();
        QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("提示|当前没有任务要执行")));
        testsupport::CloseAllDialogs();
        import(makeWorkbook(12, "batch"), 12);
        // Key length, whatever the table holds.
        for (const QString& key : {kKey.left(31), kKey + "x", QString()}) {
            // The save button is not pressed here, so the refusal expected is for the text now in
            // the field.
            testsupport::KeyEntry()->setText(key);
            global::RunButton()->click();
            QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("提示|请先配置正确的接口请求Key")));
            // Closing the box each round keeps the next round from being satisfied by the message
            // of the previous one.
            testsupport::CloseAllDialogs();
        }
        testsupport::KeyEntry()->setText(kKey);
        // "取消" leaves everything as it was.
        global::RunButton()->click();
        QTRY_VERIFY(testsupport::BoxButton(QStringLiteral("取消")));
        testsupport::BoxButton(QStringLiteral("取消"))->click();
        QCOMPARE(global::GetRunState(), global::RunState::Ready);
        QCOMPARE(m_sim->requests().size(), 0);

        testsupport::PressStartAndConfirm();
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->requests().size() >= 1, 10000);
        testsupport::ExportButton()->click();
        QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("Error|请先确任务未开始或已暂停，然后再导出数据")));
        testsupport::ClearButton()->click();
        QTRY_VERIFY(testsupport::BoxButton("Yes"));
        // Read while the question is still open, so the comparison below shows that a refused
        // clear leaves the bar as it was.
        const bool barVisible = global::CurrentScreen()->runBar->isVisible();
        testsupport::BoxButton("Yes")->click();
        QTRY_VERIFY(testsupport::MessageTexts().contains(
            QStringLiteral("Error|请先确任务未开始或已暂停且数据已导出，然后再清空数据")));
        QCOMPARE(global::CurrentScreen()->runBar->isVisible(), barVisible);
        waitForEnd();
        // The run goes on to its end after both refusals, and all twelve records are still there.
        QCOMPARE(model::CompletedCount().value, qint64(12));
        testsupport::CloseAllDialogs();
        global::RunButton()->click();  // "完成" only repeats the message
        QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("提示|该任务已完成，请导出并清空数据，进行下一批任务")));
    }
};

// The Q_OBJECT class is defined in a source file and not in a header, so its moc output has to be
// included below.
QTEST_MAIN(TestCycle)
#include "tst_cycle.moc"
