// Start-up: the window, the first-start dialog, the embedded font, and a damaged or
// unreachable database that must not stop the program.
#include "global/api.h"
#include "mytheme/theme_zh.h"
#include "support/dialogs.h"
#include "support/workdir.h"
#include "widgets/mainwindow.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLayout>
#include <QProcess>
#include <QTest>
#include <QWidget>

namespace {
QString schemaOf(const QString& db)
{
    QProcess p;
    p.start("sqlite3", {db, "select sql from sqlite_master order by name;"});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}
}  // namespace

class TestStartup : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> build()
    {
        std::unique_ptr<QWidget> w(widgets::BuildMainWindow());
        w->show();
        QCoreApplication::processEvents();
        return w;
    }

private slots:
    void initTestCase() { global::InitCatalogue(); }
    void cleanup() { testsupport::CloseAllDialogs(); }

    void firstAndSecondStart()
    {
        testsupport::WorkDir dir;
        testsupport::OpenFreshPreferences(dir.file("prefs"));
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

    void extraHeightGoesToTheTable()
    {
        testsupport::WorkDir dir;
        testsupport::OpenFreshPreferences(dir.file("prefs"));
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

    // A database that cannot be used: the program starts, shows the error and leaves the
    // file as it was.
    void badDatabase_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asDirectory");
        QTest::addColumn<QString>("error");
        QTest::newRow("not a database") << QByteArray("this is not sqlite, keep me\n") << false
                                        << QStringLiteral("file is not a database");
        QTest::newRow("path is a directory") << QByteArray() << true << QStringLiteral("unable to open database file");
    }
    void badDatabase()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, asDirectory);
        QFETCH(QString, error);
        testsupport::WorkDir dir;
        testsupport::OpenFreshPreferences(dir.file("prefs"));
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
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
