// Files that hold personal data are created for the owner only, whatever the umask: the
// database and its journal, templates and exports. An existing database keeps its mode.
// An export killed in the middle never replaces an earlier export with a broken file.
#include "exchange/xlsxtools.h"
#include "global/api.h"
#include "global/dialogs.h"
#include "global/params.h"
#include "model/database.h"
#include "model/sentwave.h"
#include "model/sqlite.h"
#include "support/dialogs.h"
#include "support/logcapture.h"
#include "support/workdir.h"
#include "support/windowparts.h"
#include "utils/workbookreader.h"
#include "widgets/exportdata.h"
#include "widgets/row2.h"
#include "widgets/row3.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

namespace {

int modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Sets the process umask for one scope.
class Umask {
public:
    explicit Umask(mode_t mask) : m_previous(::umask(mask)) {}
    ~Umask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

// Temporary files of interrupted writes in a folder.
QStringList partFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestFileModes : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { testsupport::CloseAllDialogs(); }

    void ownerOnlyAfterImportAndExport_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 000") << 0;
    }
    void ownerOnlyAfterImportAndExport()
    {
#ifdef Q_OS_WIN
        QSKIP("POSIX file modes and the umask; on Windows a file takes the per-user ACL of its folder");
#endif
        QFETCH(int, mask);
        const Umask umask(mode_t(mask & 0777));
        exchange::Fixture f;  // start-up creates the database
        QCOMPARE(modeOf(f.file("upload.db")), 0600);

        const QString tpl = f.file("tpl.xlsx");
        global::SetNextFileName(tpl);
        testsupport::TemplateButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::MessageTexts().contains(QStringLiteral("提示|模板下载成功")), 5000);
        testsupport::CloseAllDialogs();
        QCOMPARE(modeOf(tpl), 0600);

        const QString in = f.file("in.xlsx");
        const QString written = exchange::WriteForeign(
            in, {{"姓名", "身份证号"}, {"张三", "11010519491231002X"}, {"李四", "110105194912310021"}}, "A1");
        QVERIFY2(written.isEmpty(), qPrintable(written));
        testsupport::ImportThroughWidgets(in, 2);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(model::GetDataList(10, 1).value.total, qint64(2));
        QCOMPARE(modeOf(f.file("upload.db")), 0600);

        // SQLite gives the journal of a write transaction the database's mode.
        auto conn = model::Connection::Open(QStringLiteral("./upload.db"));
        QVERIFY2(conn.ok(), qPrintable(conn.error));
        QCOMPARE(conn.value->exec("BEGIN IMMEDIATE; UPDATE data_source SET msg = msg || 'x';"), QString());
        QVERIFY(QFile::exists(f.file("upload.db-journal")));
        QCOMPARE(modeOf(f.file("upload.db-journal")), 0600);
        QCOMPARE(conn.value->exec("ROLLBACK;"), QString());
        conn.value.reset();
        // So does the file of the wave let go, which a run opens.
        QVERIFY(model::SentWaveFile::Open().ok());
        QCOMPARE(modeOf(f.file("upload.db.sent")), 0600);

        const QString out = f.file("out.xlsx");
        global::SetNextFileName(out);
        widgets::ExportData();
        QTRY_VERIFY(testsupport::ProgressDialog());
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::ProgressDialog(), 10000);
        QCOMPARE(modeOf(out), 0600);
        QVERIFY(utils::ReadFirstSheet(out).ok());
        QCOMPARE(partFiles(QFileInfo(out).absolutePath()), QStringList());
    }

    // The user's own file: no chmod behind their back, one line that says it is readable.
    void existingDatabaseKeepsItsMode()
    {
#ifdef Q_OS_WIN
        QSKIP("POSIX file modes; on Windows a file takes the per-user ACL of its folder");
#endif
        testsupport::WorkDir dir;
        QFile db(dir.file("upload.db"));
        QVERIFY(db.open(QIODevice::WriteOnly));
        db.close();
        QVERIFY(::chmod(QFile::encodeName(db.fileName()).constData(), 0644) == 0);
        testsupport::LogCapture log;
        const utils::Result<bool> before = model::CheckTable();
        QVERIFY2(before.ok() && !before.value, qPrintable(before.error));
        model::InitDatabase();
        QVERIFY(model::CheckTable().value);
        QCOMPARE(modeOf(db.fileName()), 0644);
        const QStringList warned = log.lines().filter(QStringLiteral("数据库文件可被其他用户读取"));
        QCOMPARE(warned.size(), 1);
    }

    void killedExportKeepsEarlierFile_data()
    {
        QTest::addColumn<bool>("whileWriting");
        QTest::newRow("while the rows are gathered") << false;
        QTest::newRow("while the file is written") << true;
    }
    // SIGKILL during a large export over an earlier valid export: the earlier file is still
    // there byte for byte, or the new one is complete; never a broken workbook.
    void killedExportKeepsEarlierFile()
    {
        QFETCH(bool, whileWriting);
        testsupport::WorkDir dir;
        global::InitCatalogue();
        const QString path = dir.file("result.xlsx");
        model::Persons p;
        p.Id = 1;
        p.Realname = QStringLiteral("张三");
        QCOMPARE(widgets::ExportToFile(path, widgets::ExportHeader(global::kDefaultApi), {p}, {}), QString());
        const QByteArray earlier = contents(path);
        QVERIFY(!earlier.isEmpty());

        constexpr int kRecords = 150000;
        QProcess child;
        child.setProgram(QStringLiteral(EXPORT_CHILD));
        child.setArguments({path, QString::number(kRecords)});
        child.start();
        QVERIFY(child.waitForStarted(10000));
        // The moment: the temporary file exists (rows being gathered), or it has grown.
        bool caught = QTest::qWaitFor(
            [&] {
                const QStringList parts = partFiles(dir.path());
                if (parts.isEmpty() || child.state() == QProcess::NotRunning)
                    return child.state() == QProcess::NotRunning;
                return !whileWriting || QFileInfo(dir.file(parts.first())).size() > 0;
            },
            60000);
        QVERIFY(caught);
        const bool killedInTime = child.state() != QProcess::NotRunning;
        child.kill();
        child.waitForFinished(10000);

        QVERIFY2(killedInTime, "the export ended before the kill; the moment was not tested");
        const QByteArray now = contents(path);
        if (now != earlier) {
            // The child finished its rename just before the kill: then the new file is whole.
            const auto sheet = utils::ReadFirstSheet(path);
            QVERIFY2(sheet.ok(), qPrintable(sheet.error));
            QCOMPARE(sheet.value.rows.size(), kRecords + 1);
        }
        QVERIFY(utils::ReadFirstSheet(path).ok());
    }
};

QTEST_MAIN(TestFileModes)
#include "tst_filemodes.moc"
