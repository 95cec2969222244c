// A sentinel AppKey goes through a whole cycle with the platform credential store
// (template, import, key, runs with failures of every kind, export): it reaches the
// provider as the "key" parameter and appears nowhere else in the clear: not in any file
// the program wrote, any diagnostic or Qt message, any dialog, verdict or status line.
// A key echoed back in any form is masked wherever it would be kept or shown. Real-looking
// personal data goes through a whole cycle as well and stays in the database and the
// export, out of the diagnostic lines.
// Needs a Secret Service (scripts/test.sh provides one).
#include "global/settings.h"
#include "support/batch.h"
#include "support/budget.h"
#include "global/api.h"
#include "global/dialogs.h"
#include "global/preferences.h"
#include "global/runstate.h"
#include "support/dialogs.h"
#include "support/hostprocess.h"
#include "support/providersim.h"
#include "support/python.h"
#include "support/workdir.h"
#include "support/windowparts.h"
#include "utils/log.h"
#include "widgets/mainwindow.h"
#include "widgets/row1.h"
#include "widgets/row2.h"
#include "widgets/row3.h"
#include "widgets/rowlist.h"
#include "widgets/select.h"

#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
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
    const testsupport::HostRun p = testsupport::RunHostProgram(QStringLiteral("/usr/bin/python3"), QStringList{"-c", code} + args);
    if (!p.finished || p.exitCode != 0)
        qWarning() << p.err;
    return p.out;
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

const QString k641 = QStringLiteral("[641]身份证实名认证(Tovra)");
const QString k647 = QStringLiteral("[647]银行卡四要素核验[简](Tovra)");

// True when text spells key or either half of it once escapes and percent codes are
// undone (as often as they nest) and blanks, "+" and line breaks are dropped.
bool exposesKey(QString text, const QString& key)
{
    static const QRegularExpression escape(QStringLiteral(R"(\\u([0-9a-fA-F]{4}))"));
    for (int round = 0; round < 8; ++round) {
        QString next;
        qsizetype at = 0;
        for (auto it = escape.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            next += QStringView(text).mid(at, m.capturedStart() - at);
            next += QChar(char16_t(m.captured(1).toUShort(nullptr, 16)));
            at = m.capturedEnd();
        }
        next += QStringView(text).mid(at);
        next.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        next = QString::fromUtf8(QByteArray::fromPercentEncoding(next.toUtf8()));
        if (next == text)
            break;
        text = next;
    }
    text.remove(QRegularExpression(QStringLiteral(R"([\s+])")));
    return text.contains(key) || text.contains(key.left(key.size() / 2)) || text.contains(key.mid(key.size() / 2));
}

// A person with data that passes the checks a provider makes.
struct Person {
    QString name, idcard, mobile, bankcard;
};

QString withIdCheckDigit(const QString& first17)
{
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += first17.at(i).digitValue() * weights[i];
    return first17 + QStringLiteral("10X98765432").at(sum % 11);
}

QString withLuhnDigit(const QString& body)
{
    for (int d = 0; d < 10; ++d) {
        const QString card = body + QString::number(d);
        int sum = 0;
        for (qsizetype i = 0; i < card.size(); ++i) {
            int v = card.at(card.size() - 1 - i).digitValue();
            if (i % 2 == 1 && (v *= 2) > 9)
                v -= 9;
            sum += v;
        }
        if (sum % 10 == 0)
            return card;
    }
    return {};
}

QList<Person> people()
{
    const QStringList names{QStringLiteral("王建国"), QStringLiteral("李秀英"), QStringLiteral("张伟"),
                            QStringLiteral("刘洋"),   QStringLiteral("陈静"),   QStringLiteral("杨帆"),
                            QStringLiteral("赵丽娟"), QStringLiteral("黄磊"),   QStringLiteral("周婷"),
                            QStringLiteral("吴敏"),   QStringLiteral("欧阳志远"), QStringLiteral("孙悦")};
    QList<Person> out;
    for (int i = 0; i < names.size(); ++i) {
        const QString n = QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        out.append({names.at(i), withIdCheckDigit(QStringLiteral("440306198807%1%2").arg(n).arg(371 + i)),
                    QStringLiteral("1391234%1").arg(5600 + 7 * i), withLuhnDigit(QStringLiteral("62220210011234%1").arg(5000 + i))});
    }
    return out;
}

// A name as it may travel: UTF-8, percent-encoded in either case, as JSON escapes.
QList<QByteArray> nameForms(const QString& name)
{
    QByteArray upper, lower, escaped;
    for (char c : name.toUtf8()) {
        upper += '%' + QByteArray(1, c).toHex().toUpper();
        lower += '%' + QByteArray(1, c).toHex();
    }
    for (QChar c : name)
        escaped += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0')).toLatin1();
    return {name.toUtf8(), upper, lower, escaped};
}

}  // namespace

class TestSentinel : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::WorkDir> m_dir;
    std::unique_ptr<testsupport::ProviderSim> m_sim;
    std::unique_ptr<QWidget> m_window;
    QString m_appId;
    const global::CredentialStoreThread m_credentialStore;
    QStringList m_shown;  // status lines and dialog texts met along the way

    void noteShown() { m_shown << testsupport::StatusLineText() << testsupport::MessageTexts(); }

    void import(const QString& path, int expected) { testsupport::ImportThroughWidgets(path, expected); }

    // A fresh working folder, settings with this interface, key and concurrency, a live
    // provider with the given failure mix, and the main window.
    void startCycle(const QString& api, const QString& key, const QString& concurrency,
                    const QStringList& simFlags = {})
    {
        m_dir = std::make_unique<testsupport::SettingsDir>();
        m_sim = std::make_unique<testsupport::ProviderSim>();
        QString error;
        QVERIFY2(m_sim->startServing(simFlags, &error), qPrintable(error));
        global::SetPreferenceStr(QStringLiteral("selectedApi"), QString(), api);
        global::SetPreferenceStr(api, QStringLiteral("concurrency"), concurrency);
        global::SetPreferenceStr(api, QStringLiteral("key"), key);
        m_window = testsupport::ShowMainWindow();
        QCOMPARE(testsupport::KeyEntry()->text(), key);
    }

    // Saves the selected interface's template and fills it, in header order, with the rows
    // given as name, identity, mobile and card number (as many as the template has columns).
    void writeWorkbook(const QString& name, const QList<QStringList>& records)
    {
        const QString tpl = m_dir->file(name + "-tpl.xlsx");
        global::SetNextFileName(tpl);
        testsupport::TemplateButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::MessageTexts().contains(QStringLiteral("提示|模板下载成功")), 5000);
        testsupport::CloseAllDialogs();
        QJsonArray rows;
        for (const QStringList& r : records)
            rows.append(QJsonArray::fromStringList(r));
        QByteArray out;
        const QString error = testsupport::RunToEnd(
            testsupport::PythonWithOpenpyxl(),
            {QStringLiteral("-c"), QStringLiteral(R"(
import sys, json, openpyxl
wb = openpyxl.load_workbook(sys.argv[1]); ws = wb.worksheets[0]
order = {"姓名": 0, "身份证号": 1, "手机号": 2, "银行卡号": 3}
header = [c.value for c in ws[1]]
ws.delete_rows(2, ws.max_row)
for r in json.loads(sys.argv[3]):
    ws.append([r[order[h]] for h in header])
for row in ws.iter_rows(min_row=2):
    for c in row:
        c.number_format = "@"
wb.save(sys.argv[2])
)"),
             tpl, m_dir->file(name + ".xlsx"), QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact))},
            &out, 60000);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Exports through the button into the working folder; returns the path.
    QString exportTo(const QString& name)
    {
        const QString path = m_dir->file(name);
        global::SetNextFileName(path);
        testsupport::ExportButton()->click();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10000); }();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!testsupport::ProgressDialog(), 5000); }();
        noteShown();
        return path;
    }

    // Transport failures are offered again (at "开始", and at the end of a run that left
    // some); kept as they are.
    void keepOffered()
    {
        for (const QString& keep : {QStringLiteral("不发送"), QStringLiteral("保留为处理失败")}) {
            if (QPushButton* button = testsupport::BoxButton(keep)) {
                noteShown();
                button->click();
                QCoreApplication::processEvents();
            }
        }
    }

    void runOnce()
    {
        global::RunButton()->click();
        QCoreApplication::processEvents();
        keepOffered();
        testsupport::ConfirmStart();
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::RunnerActive(), testsupport::kRunTimeoutMs);
        QCoreApplication::processEvents();
        noteShown();
        keepOffered();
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
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::RunnerActive(), testsupport::kRunTimeoutMs);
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
        QVERIFY(global::PreferenceStore::WaitForLoad(10000));

        // A provider that is gone, for the transport error texts of a first run.
        QString error;
        testsupport::ProviderSim gone;
        QVERIFY2(gone.start({}, &error), qPrintable(error));
        const QString goneHost = gone.host();
        gone.kill();
        global::InitCatalogue({goneHost, goneHost, goneHost, goneHost});

        m_window = testsupport::ShowMainWindow();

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
        QVERIFY2(m_sim->startServing({"--fail-500", "15", "--fail-nonjson", "15", "--fail-10100", "15", "--seed", "7"},
                                     &error),
                 qPrintable(error));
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

    // The provider echoes the key in one form in every text of its answer: the stored
    // message and job id, the table's cells, the export and every line show the mask.
    void echoedKeyIsMaskedEverywhere_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("plain") << "plain";
        QTest::newRow("split by a line break") << "split";
        QTest::newRow("percent-encoded twice") << "percent2";
        QTest::newRow("percent-encoded three times") << "percent3";
        QTest::newRow("one character as a JSON escape") << "escape1";
        QTest::newRow("every character as a JSON escape") << "escapeall";
    }
    void echoedKeyIsMaskedEverywhere()
    {
        QFETCH(QString, form);
        const QString key = testsupport::kRunKey;
        const QString masked = utils::MaskKey(key);
        testsupport::ClearCapturedLines();
        startCycle(k641, key, "1");
        if (QTest::currentTestFailed())
            return;
        writeWorkbook(QStringLiteral("echo"),
                      {{QStringLiteral("sim:echo-key-") + form, withIdCheckDigit(QStringLiteral("11010519800101002"))}});
        if (QTest::currentTestFailed())
            return;
        import(m_dir->file("echo.xlsx"), 1);
        runOnce();
        QCOMPARE(global::GetRunState(), global::RunState::End);
        testsupport::CloseAllDialogs();

        const auto records = model::ExportDataList();
        QVERIFY(records.ok());
        QCOMPARE(records.value.size(), 1);
        const model::Persons stored = records.value.first();
        QCOMPARE(stored.Result, QStringLiteral("1"));
        QCOMPARE(stored.Msg, QStringLiteral("echo ") + masked);
        QCOMPARE(stored.Jobid, QStringLiteral("job-") + masked);

        const QStringList cells = testsupport::ListTabelItem(0);
        QVERIFY2(cells.contains(QStringLiteral("echo ") + masked), qPrintable(cells.join('|')));
        for (const QString& cell : cells)
            QVERIFY2(!exposesKey(cell, key), qPrintable(cell));

        const QString exported = exportTo(QStringLiteral("echo-result.xlsx"));
        const QList<QStringList> rows = testsupport::ReadForeign(exported).rows;
        QCOMPARE(rows.size(), 2);
        QVERIFY2(rows.at(1).contains(QStringLiteral("echo ") + masked), qPrintable(rows.at(1).join('|')));
        for (const QStringList& row : rows)
            for (const QString& cell : row)
                QVERIFY2(!exposesKey(cell, key), qPrintable(cell));

        const QStringList lines = testsupport::CapturedLines();
        const QStringList resp = lines.filter(QRegularExpression(QStringLiteral("^resp: ")));
        QCOMPARE(resp.size(), 1);
        QVERIFY2(resp.first().contains(QStringLiteral("echo ") + masked), qPrintable(resp.first()));
        for (const QString& line : lines)
            QVERIFY2(!exposesKey(line, key), qPrintable(line));
        noteShown();
        for (const QString& text : std::as_const(m_shown))
            QVERIFY2(!exposesKey(text, key), qPrintable(text));
    }

    // Real-looking names and valid numbers through a whole cycle with failures of every
    // kind: the database and the export hold them as they are, the diagnostic lines never.
    void personalDataStaysOutOfTheLines()
    {
        QList<Person> batch = people();
        testsupport::ClearCapturedLines();
        {
            QMutexLocker lock(&g_qtMutex);
            g_qtMessages.clear();
        }
        startCycle(k647, testsupport::kRunKey, "5",
                   {"--fail-500", "10", "--fail-nonjson", "10", "--fail-10100", "10", "--seed", "11"});
        QList<QStringList> cells;
        for (const Person& p : std::as_const(batch))
            cells << QStringList{p.name, p.idcard, p.mobile, p.bankcard};
        if (QTest::currentTestFailed())
            return;
        writeWorkbook(QStringLiteral("people"), cells);
        if (QTest::currentTestFailed())
            return;
        import(m_dir->file("people.xlsx"), int(batch.size()));
        for (int attempt = 0; attempt < 20 && global::GetRunState() != global::RunState::End; ++attempt) {
            runOnce();
            testsupport::CloseAllDialogs();
        }
        QCOMPARE(global::GetRunState(), global::RunState::End);

        // The database holds them as imported.
        const auto records = model::ExportDataList();
        QVERIFY(records.ok());
        QCOMPARE(records.value.size(), batch.size());
        for (qsizetype i = 0; i < batch.size(); ++i) {
            const model::Persons& r = records.value.at(i);
            QCOMPARE(r.Realname, batch.at(i).name);
            QCOMPARE(r.Idcard, batch.at(i).idcard);
            QCOMPARE(r.Mobile, batch.at(i).mobile);
            QCOMPARE(r.Bankcard, batch.at(i).bankcard);
            QCOMPARE(r.Completed, qint64(1));
        }
        // So does the export.
        const QList<QStringList> rows = testsupport::ReadForeign(exportTo(QStringLiteral("people-result.xlsx"))).rows;
        QCOMPARE(rows.size(), batch.size() + 1);
        for (qsizetype i = 0; i < batch.size(); ++i)
            for (const QString& value : {batch.at(i).name, batch.at(i).idcard, batch.at(i).mobile, batch.at(i).bankcard})
                QVERIFY2(rows.at(i + 1).contains(value), qPrintable(rows.at(i + 1).join('|')));

        testsupport::ClearButton()->click();
        QTRY_VERIFY(testsupport::BoxButton("Yes"));
        testsupport::BoxButton("Yes")->click();
        QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("提示|数据库清空成功！")));
        testsupport::CloseAllDialogs();

        // The provider echoed every input; the lines carry the masked forms only.
        const QStringList lines = testsupport::CapturedLines();
        const QStringList resp = lines.filter(QRegularExpression(QStringLiteral("^resp: ")));
        QVERIFY(!resp.isEmpty());
        QVERIFY2(!resp.filter(QRegularExpression(QStringLiteral("\"realname\":\"[^\"*]\\*+\""))).isEmpty(), qPrintable(resp.join('\n')));
        QVERIFY2(!resp.filter(QRegularExpression(QStringLiteral(R"("idcard":"440\*{11}\w{4}")"))).isEmpty(), qPrintable(resp.join('\n')));
        QStringList output = lines;
        {
            QMutexLocker lock(&g_qtMutex);
            output += g_qtMessages;
        }
        for (const QString& line : std::as_const(output)) {
            const QByteArray bytes = line.toUtf8();
            for (const Person& p : std::as_const(batch)) {
                for (const QByteArray& form : nameForms(p.name))
                    QVERIFY2(!bytes.contains(form), qPrintable(line));
                for (const QString& number : {p.idcard, p.mobile, p.bankcard})
                    QVERIFY2(!line.contains(number), qPrintable(line));
            }
        }
    }
};

QTEST_MAIN(TestSentinel)
#include "tst_sentinel.moc"
