// A sentinel AppKey goes through a whole cycle with the platform credential store
// (template, import, key, runs with failures of every kind, export): it reaches the
// provider as the "key" parameter and appears nowhere else in the clear: not in any file
// the program wrote, any diagnostic or Qt message, any dialog, verdict or status line.
// Needs a Secret Service (scripts/test.sh provides one).
#include "support/batch.h"
#include "global/api.h"
#include "global/dialogs.h"
#include "global/function.h"
#include "global/preferences.h"
#include "global/runstate.h"
#include "support/dialogs.h"
#include "support/providersim.h"
#include "support/workdir.h"
#include "support/windowparts.h"
#include "utils/log.h"
#include "widgets/mainwindow.h"
#include "widgets/row1.h"
#include "widgets/row2.h"
#include "widgets/row3.h"
#include "widgets/select.h"

#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

namespace {

// 32 characters, as the run controls demand; mixed case and digits like a real key.
const QString kSentinel = QStringLiteral("SENTINEL") + QStringLiteral("q7Zx3Kp9Lm2Wv8Rt5Yb1Nc4H");

QMutex g_qtMutex;
QStringList g_qtMessages;
QtMessageHandler g_previousHandler = nullptr;
void keepQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&g_qtMutex);
        g_qtMessages << message;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

QByteArray python(const QString& code, const QStringList& args = {})
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{"-c", code} + args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qWarning() << p.readAllStandardError();
    return p.readAllStandardOutput();
}

// The forms a stored or printed key could take.
QList<QByteArray> sentinelForms()
{
    QByteArray upperHex, lowerHex;  // every byte as %XX, as an echo that re-encodes it
    for (char c : kSentinel.toUtf8()) {
        upperHex += '%' + QByteArray(1, c).toHex().toUpper();
        lowerHex += '%' + QByteArray(1, c).toHex();
    }
    return {kSentinel.toUtf8(), QByteArray(reinterpret_cast<const char*>(kSentinel.utf16()), kSentinel.size() * 2),
            kSentinel.toUtf8().toBase64(), upperHex, lowerHex};
}

}  // namespace

class TestSentinel : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::WorkDir> m_dir;
    std::unique_ptr<testsupport::ProviderSim> m_sim;
    std::unique_ptr<QWidget> m_window;
    QString m_appId;
    QStringList m_shown;  // status lines and dialog texts met along the way

    void noteShown() { m_shown << global::StatusText() << testsupport::MessageTexts(); }

    void import(const QString& path, int expected) { testsupport::ImportThroughWidgets(path, expected); }

    void runOnce()
    {
        global::RunButton()->click();
        QTRY_VERIFY(testsupport::BoxButton(QStringLiteral("确认")));
        testsupport::BoxButton(QStringLiteral("确认"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::RunnerActive(), 30000);
        QCoreApplication::processEvents();
        noteShown();
    }

private slots:
    void initTestCase()
    {
        testsupport::CaptureLines();
        g_previousHandler = qInstallMessageHandler(keepQtMessage);
        QStandardPaths::setTestModeEnabled(true);
        const auto probe = global::PlatformSecretStore()->Write(QStringLiteral("com.example.idverify.test.probe"),
                                                                QStringLiteral("key641"), QStringLiteral("probe"));
        QVERIFY2(probe.ok(), qPrintable(QStringLiteral("credential store not reachable: ") + probe.error));
    }

    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::RunnerActive(), 30000);
        testsupport::CloseAllDialogs();
        m_window.reset();
        m_sim.reset();
        m_dir.reset();
    }

    void keyOnlyReachesTheProvider()
    {
        m_dir = std::make_unique<testsupport::WorkDir>();
        m_appId = QStringLiteral("com.example.idverify.test.faults.") + QUuid::createUuid().toString(QUuid::Id128);
        global::PreferenceStore::Open(m_appId, m_dir->file("prefs"));

        // A provider that is gone, for the transport error texts of a first run.
        QString error;
        testsupport::ProviderSim gone;
        QVERIFY2(gone.start({}, &error), qPrintable(error));
        const QString goneHost = gone.host();
        gone.kill();
        global::InitCatalogue({goneHost, goneHost, goneHost, goneHost});

        m_window.reset(widgets::BuildMainWindow());
        m_window->show();
        QCoreApplication::processEvents();
        if (testsupport::BoxButton(QStringLiteral("确认")))
            testsupport::ClickBoxButton(QStringLiteral("确认"));  // first-start dialog

        const QString tpl = m_dir->file("tpl.xlsx");
        global::SetNextFileName(tpl);
        testsupport::TemplateButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::MessageTexts().contains(QStringLiteral("提示|模板下载成功")), 5000);
        noteShown();
        testsupport::CloseAllDialogs();
        const QString filled = m_dir->file("batch.xlsx");
        python(QStringLiteral(R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1]); ws = wb.worksheets[0]
ws.delete_rows(2)
for i in range(1, 13):
    ws.append(["张%d" % i, "110105194912%06d" % i])
# The simulator echoes the key of these two in the reason, message and job id.
for i in range(13, 15):
    ws.append(["sim:echo-key", "110105194912%06d" % i])
wb.save(sys.argv[2])
)"),
               {tpl, filled});
        import(filled, 14);

        testsupport::KeyEntry()->setText(kSentinel);
        QCOMPARE(testsupport::KeyEntry()->echoMode(), QLineEdit::Password);
        testsupport::SaveButton()->click();
        noteShown();
        testsupport::ConcurrencySelect()->SetSelected(QStringLiteral("5"));
        noteShown();
        // Saved where it belongs.
        QCOMPARE(global::PlatformSecretStore()->ReadAll(m_appId, {QStringLiteral("key641")}).value.value("key641"),
                 kSentinel);

        runOnce();  // the provider is unreachable: the first wave fails, the run pauses
        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        testsupport::CloseAllDialogs();

        // A live provider that fails now and then (percent) in every way it can.
        m_sim = std::make_unique<testsupport::ProviderSim>();
        QVERIFY2(m_sim->start({"--fail-500", "15", "--fail-nonjson", "15", "--fail-10100", "15", "--seed", "7"},
                              &error),
                 qPrintable(error));
        global::InitCatalogue({m_sim->host(), m_sim->host(), m_sim->tlsHost(), m_sim->host()});
        for (int attempt = 0; attempt < 20 && global::GetRunState() != global::RunState::End; ++attempt) {
            runOnce();
            testsupport::CloseAllDialogs();
        }
        QCOMPARE(global::GetRunState(), global::RunState::End);
        QCOMPARE(model::CompletedCount().value, qint64(14));

        const QString exported = m_dir->file("result.xlsx");
        global::SetNextFileName(exported);
        testsupport::ExportButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(exported), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::ProgressDialog(), 5000);
        noteShown();

        // It reached the provider, on every request.
        const QStringList keys = testsupport::SentKeys(m_sim->requests());
        QVERIFY(!keys.isEmpty());
        QCOMPARE(keys, QStringList(keys.size(), kSentinel));

        // The verdicts hold error texts of the failed requests; none carries the key.
        const auto records = model::ExportDataList();
        QVERIFY(records.ok());
        bool transportFailure = false;
        int echoes = 0;
        for (const model::Persons& p : records.value) {
            transportFailure |= p.Msg.startsWith(QStringLiteral("clinet do 关闭了 ："));
            for (const QByteArray& form : sentinelForms())
                QVERIFY2(!p.Msg.toUtf8().contains(form) && !p.Jobid.toUtf8().contains(form), qPrintable(p.Msg + p.Jobid));
            // The echoes arrived, masked in both forms.
            if (p.Realname == QLatin1String("sim:echo-key") && p.Result == QLatin1String("1")) {
                const QString masked = utils::MaskKey(kSentinel);
                QCOMPARE(p.Jobid, QStringLiteral("job-") + masked);
                QCOMPARE(p.Msg, QStringLiteral("echo key %1 / %1").arg(masked));
                ++echoes;
            }
        }
        QVERIFY(transportFailure);
        QCOMPARE(echoes, 2);

        // No file the program wrote: the settings, the database, the export.
        QVERIFY(QFile::exists(m_dir->file("prefs/preferences.json")));
        QVERIFY(QFile::exists(m_dir->file("upload.db")));
        int files = 0;
        QDirIterator it(m_dir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            const QByteArray bytes = file.readAll();
            for (const QByteArray& form : sentinelForms())
                QVERIFY2(!bytes.contains(form), qPrintable(file.fileName()));
            ++files;
        }
        QVERIFY(files >= 3);
        // The export's parts are compressed: read them unpacked.
        const QByteArray unpacked = python(QStringLiteral(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(len(z.namelist()), sum(sys.argv[2].encode() in z.read(n) for n in z.namelist()))
)"),
                                           {exported, kSentinel});
        const QList<QByteArray> counts = unpacked.trimmed().split(' ');
        QVERIFY2(counts.size() == 2 && counts.at(0).toInt() > 0, unpacked.constData());
        QCOMPARE(counts.at(1), QByteArray("0"));

        // Nothing printed or shown.
        const QStringList lines = testsupport::CapturedLines();
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(),
                            [](const QString& l) { return l.startsWith(QStringLiteral("key：")); }));
        for (const QString& line : lines)
            for (const QByteArray& form : sentinelForms())
                QVERIFY2(!line.toUtf8().contains(form), qPrintable(line));
        {
            QMutexLocker lock(&g_qtMutex);
            for (const QString& message : std::as_const(g_qtMessages))
                QVERIFY2(!message.contains(kSentinel), qPrintable(message));
        }
        noteShown();
        QVERIFY(m_shown.contains(QStringLiteral("提示|任务执行结束，请及时导出数据")));
        for (const QString& text : std::as_const(m_shown))
            QVERIFY2(!text.contains(kSentinel), qPrintable(text));
    }
};

QTEST_MAIN(TestSentinel)
#include "tst_sentinel.moc"
