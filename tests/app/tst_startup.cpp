// Start-up: the window, the first-start dialog, the embedded font, and a damaged or
// unreachable database that must not stop the program. Each window owns its values: a
// new one starts fresh, and updates aimed at one that is gone reach nothing.
#include "global/api.h"
#include "global/dialogs.h"
#include "global/function.h"
#include "global/params.h"
#include "global/preferences.h"
#include "global/runstate.h"
#include "global/settings.h"
#include "model/database.h"
#include "mytheme/theme_zh.h"
#include "support/dialogs.h"
#include "support/hostprocess.h"
#include "support/workdir.h"
#include "support/windowparts.h"
#include "utils/workbookreader.h"
#include "widgets/facade.h"
#include "widgets/mainwindow.h"
#include "widgets/row1.h"
#include "widgets/rowlist.h"
#include "widgets/select.h"

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <vector>

namespace {
QString schemaOf(const QString& db)
{
    return QString::fromUtf8(testsupport::RunHostProgram("sqlite3", {db, "select sql from sqlite_master order by name;"}, 10000).out);
}

// Stores n records (names and cards counting up) in ./upload.db through the import path.
QString storeRecords(int n)
{
    utils::Sheet sheet;
    sheet.rows << QStringList{QStringLiteral("姓名"), QStringLiteral("身份证号")};
    for (int i = 1; i <= n; ++i)
        sheet.rows << QStringList{QStringLiteral("名%1").arg(i), QStringLiteral("11010119900101%1").arg(i, 4, 10, QLatin1Char('0'))};
    sheet.columnCount = 2;
    const utils::Result<qint64> r = model::BatchInsert(sheet);
    return r.ok() ? QString() : r.error;
}

// Every row of the window is enabled (no input hold in force).
bool rowsEnabled(QWidget* window)
{
    for (const char* name : {"row1", "row2", "row3"}) {
        QWidget* row = window->findChild<QWidget*>(QLatin1String(name));
        if (!row || !row->isEnabledTo(window))
            return false;
    }
    return true;
}
}  // namespace

class TestStartup : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> build() { return testsupport::ShowMainWindow(testsupport::StartupNotice::Keep); }

private slots:
    void initTestCase() { global::InitCatalogue(); }
    void cleanup() { testsupport::CloseAllDialogs(); }

    void firstAndSecondStart()
    {
        testsupport::SettingsDir dir;
        {
            auto w = build();
            QCOMPARE(w->windowTitle(), QStringLiteral("身份证、手机号、银行卡批量核验工具"));
            QCOMPARE(w->size(), QSize(1200, 820));
            // Announced as a window (a frame) by assistive technology, not as a filler.
            QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(w.get());
            QVERIFY(a11y);
            QCOMPARE(a11y->role(), QAccessible::Window);
            QCOMPARE(a11y->text(QAccessible::Name), w->windowTitle());
            QTRY_COMPARE(testsupport::MessageTexts(), QStringList{QStringLiteral("提示|数据库初始化结束")});
            QVERIFY(testsupport::ClickBoxButton(QStringLiteral("确认")));
            QTRY_VERIFY(testsupport::MessageBoxes().isEmpty());
        }
        const QString schema = schemaOf("upload.db");
        QVERIFY2(schema.contains("CREATE TABLE data_source(\n\t\tid integer primary key autoincrement,\n"), qPrintable(schema));
        QVERIFY(schema.contains("CREATE INDEX completed ON data_source (completed)"));
        {
            auto w = build();
            // The first-start dialog is posted while the window is built; once a call
            // posted after the build has run, the dialog would be up. The settle gives a
            // box shown one step later the chance to appear.
            bool drained = false;
            QMetaObject::invokeMethod(qApp, [&drained] { drained = true; }, Qt::QueuedConnection);
            QTRY_VERIFY(drained);
            QTest::qWait(20);
            QVERIFY(testsupport::MessageBoxes().isEmpty());  // table exists: no dialog
        }
    }

    // The credential store answers only after the window shows: the key entry fills in
    // then, unless the operator has typed into it meanwhile.
    void keyArrivingAfterTheWindow_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("untouched") << QString();
        QTest::newRow("typed meanwhile") << QStringLiteral("typed-by-the-operator-0123456789");
    }

    void keyArrivingAfterTheWindow()
    {
        QFETCH(QString, typed);
        testsupport::WorkDir dir;
        const QString stored = QStringLiteral("0123456789abcdef0123456789abcdef");
        auto secrets = std::make_shared<testsupport::SlowLoadSecrets>(QMap<QString, QString>{
            {global::DescriptorOf(global::kDefaultApi).keySetting, stored}});
        global::PreferenceStore::Open(QStringLiteral("com.example.idverify.test.preferences.v1.0"),
                                      dir.file(QStringLiteral("prefs")), secrets);
        auto w = build();
        QCOMPARE(testsupport::KeyEntry()->text(), QString());
        if (!typed.isEmpty())
            QTest::keyClicks(testsupport::KeyEntry(), typed);
        secrets->release();
        QVERIFY(global::PreferenceStore::WaitForLoad(15000));
        const QString expected = typed.isEmpty() ? stored : typed;
        QTRY_COMPARE(testsupport::KeyEntry()->text(), expected);
        // The notice has come and gone: nothing changes the entry any more.
        QTest::qWait(50);
        QCOMPARE(testsupport::KeyEntry()->text(), expected);
    }

    void extraHeightGoesToTheTable()
    {
        testsupport::SettingsDir dir;
        auto w = build();
        QWidget* row3 = w->findChild<QWidget*>("row3");
        QVERIFY(row3);
        QWidget* top = row3->parentWidget()->layout()->itemAt(0)->widget();
        const int topBefore = top->height(), tableBefore = row3->height();
        w->resize(1200, 1120);
        QTRY_VERIFY(row3->height() >= tableBefore + 250);
        QCOMPARE(top->height(), topBefore);
    }

    void chineseTextHasGlyphs()
    {
        QVERIFY(mytheme::InstallTheme());
        const QString family = mytheme::MyTheme::EmbeddedFamily();
        QVERIFY(!family.isEmpty());
        QCOMPARE(QApplication::font().family(), family);
        QFont bold = QApplication::font();
        bold.setBold(true);
        for (const QFont& f : {QApplication::font(), bold}) {
            const QFontMetrics fm(f);
            for (const QChar c : QStringLiteral("身份证手机号银行卡批量核验工具数据库初始化结束"))
                QVERIFY2(fm.inFont(c), qPrintable(QString(c)));
        }
    }

    // Once the operator's close went through, no box opens: one parented to the hidden
    // window (a run's end message arriving just after the close) kept the program running
    // with nothing on screen.
    void closedWindowOpensNoBox()
    {
        testsupport::SettingsDir dir;
        auto w = build();
        QTRY_VERIFY(!testsupport::MessageBoxes().isEmpty());  // the first-start box, left open
        const QStringList before = testsupport::MessageTexts();
        QVERIFY(w->close());

        bool answered = false;
        global::InfoDialog(QStringLiteral("任务执行结束，请及时导出数据"));
        global::ErrorDialog(QStringLiteral("任务查询异常：x"));
        global::Confirm(QStringLiteral("提示"), QStringLiteral("确定立即开始任务？"), QStringLiteral("确认"),
                        QStringLiteral("取消"), [&answered](bool) { answered = true; });
        QCoreApplication::processEvents();
        QTest::qWait(20);
        QCOMPARE(testsupport::MessageTexts(), before);
        QVERIFY(!answered);
    }

    // Whatever one window changed, the next starts from the values every window starts
    // from, and between the two the accessors give those values too.
    void nextWindowStartsFresh()
    {
        testsupport::SettingsDir dir;
        QVERIFY(model::InitDatabase().ok());
        QCOMPARE(storeRecords(40), QString());
        auto* holder = new QObject;
        {
            auto w = build();
            QCOMPARE(global::RecordTotal(), qint64(40));
            w->findChild<widgets::Select*>("pageSizeSelect")->SetSelected(QStringLiteral("10"));
            testsupport::SetCurrentPage(3);
            QTRY_COMPARE(w->findChild<QLabel*>("pageLabel")->text(), QStringLiteral("3/4 : 40"));
            testsupport::SetKeyText(QStringLiteral("typed, never saved"));
            const auto screen = global::CurrentScreen();
            screen->setCodeExp(QStringLiteral("^9$"));
            global::ShowRunButton(*screen, global::RunButtonMode::Done, screen->setRunState(global::RunState::Pause));
            global::LabelMsgText(QStringLiteral("from the first window"));
            global::HoldInputWhileAlive(holder);
            QVERIFY(screen->inputHolds > 0);
            QVERIFY(!rowsEnabled(w.get()));
        }
        // No screen is current: no hold, pattern or status line is left over.
        QVERIFY(!global::CurrentScreen());
        QCOMPARE(global::RecordTotal(), qint64(0));
        QCOMPARE(global::PageSize(), qint64(15));
        QCOMPARE(testsupport::CurrentPage(), qint64(1));
        QCOMPARE(testsupport::KeyText(), QString());
        QVERIFY(!global::RunButton());
        QVERIFY(!global::MainWindow());
        QCOMPARE(testsupport::StatusLineText(), QString());

        auto w = build();
        const auto screen = global::CurrentScreen();
        QCOMPARE(global::PageSize(), qint64(15));
        QCOMPARE(w->findChild<widgets::Select*>("pageSizeSelect")->Selected(), QStringLiteral("15"));
        QCOMPARE(testsupport::CurrentPage(), qint64(1));
        QCOMPARE(w->findChild<QLabel*>("pageLabel")->text(), QStringLiteral("1/3 : 40"));
        QCOMPARE(global::RecordTotal(), qint64(40));
        QCOMPARE(screen->codeExp(), global::GetApiInfoStr(global::GetCurrentApi(), QStringLiteral("codeExp")));
        QCOMPARE(testsupport::KeyEntry()->text(), QString());
        QCOMPARE(global::GetRunState(), global::RunState::Ready);
        QCOMPARE(global::RunButton()->text(), QStringLiteral("开始"));
        QVERIFY(!testsupport::StatusLineText().contains(QStringLiteral("from the first window")));
        QCOMPARE(screen->inputHolds, 0);
        QVERIFY(rowsEnabled(w.get()));
        // The old hold ends with nothing left to release.
        delete holder;
        QCOMPARE(screen->inputHolds, 0);
        QVERIFY(rowsEnabled(w.get()));
    }

    // A window built while the previous one still exists takes over; the old one going
    // afterwards leaves the new one current.
    void replacedWindowStaysCurrent()
    {
        testsupport::SettingsDir dir;
        auto first = build();
        testsupport::CloseAllDialogs();
        auto second = build();
        first.reset();
        QCOMPARE(global::MainWindow(), second.get());
        QCOMPARE(global::RunButton(), second->findChild<QPushButton*>("runButton"));
        QCOMPARE(testsupport::KeyEntry(), second->findChild<QLineEdit*>("keyEntry"));
        global::LabelMsgText(QStringLiteral("to the second"));
        QCOMPARE(second->findChild<QLabel*>("statusLabel")->text(), QStringLiteral("消息：to the second"));
        global::CurrentScreen()->setPageSize(20);
        QCOMPARE(global::PageSize(), qint64(20));
    }

    // Workers keep reading the values and posting updates while windows come and go: an
    // update meant for a window that is gone is dropped, and the window that is there
    // keeps receiving them.
    void workersWhileWindowsChange()
    {
        testsupport::SettingsDir dir;
        auto w = build();
        testsupport::CloseAllDialogs();

        // No records and no page size chosen: every window, and no window, reads 0 and 15.
        std::atomic<int> running{0};
        std::atomic<qint64> otherValues{0};
        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < 3; ++t) {
            ++running;
            workers.emplace_back(QThread::create([&running, &otherValues] {
                for (int i = 0; i < 400; ++i) {
                    const qint64 size = global::PageSize();
                    if (size != 15 || global::RecordTotal() != 0)
                        ++otherValues;
                    global::SetRunProgress(0.25);
                    global::SetRunState(global::RunState::Pause);
                    global::LabelMsgText(QStringLiteral("worker"));
                    if (i % 10 == 0)
                        widgets::ListTabelRefresh(1, size);
                    QThread::yieldCurrentThread();
                }
                --running;
            }));
            workers.back()->start();
        }
        int rounds = 0;
        QDeadlineTimer deadline(60000);
        while ((rounds < 3 || running.load() > 0) && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            w.reset();
            QCoreApplication::processEvents();
            w = build();
            testsupport::CloseAllDialogs();
            ++rounds;
        }
        for (auto& worker : workers)
            QVERIFY(worker->wait(10000));
        QCOMPARE(otherValues.load(), qint64(0));

        // The window that is there still receives what a worker sends.
        std::unique_ptr<QThread> last(QThread::create([] {
            global::SetRunProgress(0.5);
            global::SetRunState(global::RunState::Pause);
            global::LabelMsgText(QStringLiteral("last"));
        }));
        last->start();
        QVERIFY(last->wait(10000));
        QTRY_COMPARE(testsupport::StatusLineText(), QStringLiteral("消息：last"));
        QCOMPARE(global::CurrentScreen()->runBar->text(), QStringLiteral("50%"));
    }

    // A database that cannot be used: the program starts, shows the error and leaves the
    // file as it was.
    void badDatabase_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asDirectory");
        QTest::addColumn<QString>("error");
        QTest::newRow("not a database") << QByteArray("this is not sqlite, keep me\n") << false
                                        << QStringLiteral("文件不是有效的数据库（file is not a database）");
        QTest::newRow("path is a directory") << QByteArray() << true << QStringLiteral("无法打开数据库文件（unable to open database file）");
    }
    void badDatabase()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, asDirectory);
        QFETCH(QString, error);
        testsupport::SettingsDir dir;
        if (asDirectory) {
            QVERIFY(QDir().mkdir("upload.db"));
        } else {
            QFile f("upload.db");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        auto w = build();
        QVERIFY(w->isVisible());
        // The failure is shown, not the notice that reads as success.
        QTRY_VERIFY2(testsupport::MessageTexts().contains(QStringLiteral("Error|数据库初始化失败：") + error),
                     qPrintable(testsupport::MessageTexts().join(QLatin1Char('\n'))));
        QVERIFY(!testsupport::MessageTexts().contains(QStringLiteral("提示|数据库初始化结束")));
        if (!asDirectory) {
            QFile f("upload.db");
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), content);
        }
    }

    // A symbolic link at ./upload.db whose target does not exist: the start is refused with
    // the error shown, and nothing is created where the link points. Once the target
    // exists, the link is that file and the program uses it.
    void danglingDatabaseLink_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("absolute");
        QTest::newRow("target beside it") << "elsewhere.db" << false;
        QTest::newRow("target in another folder") << "other/records.db" << true;
    }
    void danglingDatabaseLink()
    {
#ifdef Q_OS_WIN
        QSKIP("symbolic links need privileges on Windows");
#endif
        QFETCH(QString, target);
        QFETCH(bool, absolute);
        testsupport::SettingsDir dir;
        QVERIFY(QDir().mkdir("other"));
        const QString pointsTo = absolute ? dir.file(target) : target;
        QVERIFY(QFile::link(pointsTo, "upload.db"));
        {
            auto w = build();
            QVERIFY(w->isVisible());
            const QString refused = QStringLiteral("Error|数据库初始化失败：./upload.db 是指向不存在目标的符号链接，"
                                                   "不经由它创建文件（请删除该链接或让它指向已有文件）");
            QTRY_VERIFY2(testsupport::MessageTexts().contains(refused),
                         qPrintable(testsupport::MessageTexts().join(QLatin1Char('\n'))));
            QVERIFY(!testsupport::MessageTexts().contains(QStringLiteral("提示|数据库初始化结束")));
            testsupport::CloseAllDialogs();
        }
        QVERIFY(!QFileInfo::exists(dir.file(target)));
        QVERIFY(QFileInfo(dir.file("upload.db")).isSymLink());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).filter("upload.db"),
                 QStringList{"upload.db"});

        // The operator puts the database there: it is followed, not refused.
        {
            QFile made(dir.file(target));
            QVERIFY(made.open(QIODevice::WriteOnly));
        }
        model::ResetHandlesForTests();
        auto w = build();
        QTRY_COMPARE(testsupport::MessageTexts(), QStringList{QStringLiteral("提示|数据库初始化结束")});
        QVERIFY(schemaOf(dir.file(target)).contains("CREATE TABLE data_source("));
        QVERIFY(QFileInfo(dir.file("upload.db")).isSymLink());
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
