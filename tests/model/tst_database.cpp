// The database file, its schema, the start-up check and the connection pool behind a handle.
#include "model/database.h"
#include "modelsupport.h"
#include "support/logcapture.h"
#include "model/sqlite.h"
#include "support/workdir.h"
#include "utils/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

utils::Sheet namesSheet(int rows)
{
    utils::Sheet sheet;
    sheet.columnCount = 2;
    sheet.rows.append({QStringLiteral("姓名"), QStringLiteral("身份证号")});
    for (int i = 1; i <= rows; ++i)
        sheet.rows.append({QStringLiteral("name%1").arg(i), QStringLiteral("id%1").arg(i)});
    return sheet;
}

}  // namespace

class TestDatabase : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void schemaTextIsStoredExactly();
    void checkTable_data();
    void checkTable();
    void initDBReplacesOnlyAFailingHandle();
    void poolMakesTheFiftyFirstStatementWait();
    void poolKeepsAtMostTwentyIdle();
    void poolRetiresOldConnections_data();
    void poolRetiresOldConnections();
    void writersOnBothHandlesWaitForEachOther();

private:
    std::unique_ptr<testsupport::WorkDir> m_dir;
    std::unique_ptr<testsupport::LogCapture> m_log;
};

void TestDatabase::init()
{
    m_dir = std::make_unique<testsupport::WorkDir>();
    m_log = std::make_unique<testsupport::LogCapture>();
}

void TestDatabase::cleanup()
{
    m_log.reset();
    m_dir.reset();
}

void TestDatabase::schemaTextIsStoredExactly()
{
    QVERIFY(!QFileInfo::exists(m_dir->file(QStringLiteral("upload.db"))));
    const auto before = model::CheckTable();
    QVERIFY2(before.ok(), qPrintable(before.error));
    QCOMPARE(before.value, false);
    QVERIFY(QFileInfo::exists(m_dir->file(QStringLiteral("upload.db"))));
    model::InitDatabase();
    const auto after = model::CheckTable();
    QVERIFY2(after.ok(), qPrintable(after.error));
    QCOMPARE(after.value, true);

    const QString table = QStringLiteral(
        "CREATE TABLE data_source(\n"
        "\t\tid integer primary key autoincrement,\n"
        "\t\trealname varchar(64) NOT NULL DEFAULT '',\n"
        "\t\tidcard varchar(18) NOT NULL DEFAULT '',\n"
        "\t\tmobile varchar(11) NOT NULL DEFAULT '',\n"
        "\t\tbankcard varchar(32) NOT NULL DEFAULT '',\n"
        "\t\tresult varchar(256) NOT NULL DEFAULT '',\n"
        "\t\tmsg varchar(256) NOT NULL DEFAULT '',\n"
        "\t\tcompleted integer NOT NULL DEFAULT 0,\n"
        "\t\tjobid varchar(64) NOT NULL DEFAULT ''\n"
        "\t)");
    const QString index = QStringLiteral("CREATE INDEX completed ON data_source (completed)");

    auto readSchema = [] {
        auto conn = modeltest::RawConnection();
        model::Statement st(*conn, "select type, name, tbl_name, sql from sqlite_master "
                                   "where name in ('data_source', 'completed') order by type;");
        QStringList rows;
        while (st.step() == model::Statement::Step::Row)
            rows << (st.columnText(0) + '|' + st.columnText(1) + '|' + st.columnText(2) + '|' + st.columnText(3));
        return rows;
    };
    const QStringList expected{QStringLiteral("index|completed|data_source|") + index,
                               QStringLiteral("table|data_source|data_source|") + table};
    QCOMPARE(readSchema(), expected);

    // Running the script on an existing table changes nothing and keeps the records.
    QVERIFY(model::BatchInsert(namesSheet(3)).ok());
    model::InitDatabase();
    QCOMPARE(readSchema(), expected);
    QCOMPARE(model::ExportDataList().value.size(), 3);
    QVERIFY(m_log->lines().contains(QStringLiteral("InitDatabase: ok none")));
}

enum class Setup { Fresh, ExistingTable, DatabaseIsDirectory, DirectoryRemoved, NotADatabase };

void TestDatabase::checkTable_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("unreadable");
    QTest::newRow("fresh directory") << int(Setup::Fresh) << false << false;
    QTest::newRow("existing table") << int(Setup::ExistingTable) << true << false;
    // Root ignores permission bits, so make the file impossible to create instead.
    QTest::newRow("upload.db is a directory") << int(Setup::DatabaseIsDirectory) << false << true;
    QTest::newRow("working directory removed") << int(Setup::DirectoryRemoved) << false << true;
    QTest::newRow("not a database") << int(Setup::NotADatabase) << false << true;
}

void TestDatabase::checkTable()
{
    QFETCH(int, setup);
    QFETCH(bool, exists);
    QFETCH(bool, unreadable);

    switch (Setup(setup)) {
    case Setup::Fresh:
        break;
    case Setup::ExistingTable:
        modeltest::RawConnection()->exec(model::kCreateScript);
        break;
    case Setup::DatabaseIsDirectory:
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("upload.db")));
        break;
    case Setup::DirectoryRemoved:
#ifdef Q_OS_WIN
        QSKIP("Windows does not remove a process's current folder");
#endif
        QVERIFY(QDir().rmdir(m_dir->path()));
        break;
    case Setup::NotADatabase: {
        QFile file(m_dir->file(QStringLiteral("upload.db")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        break;
    }
    }

    const auto table = model::CheckTable();
    QCOMPARE(table.value, exists);
    QCOMPARE(!table.ok(), unreadable);
    // A failure is logged once, by whichever layer met it.
    const QStringList lines = m_log->lines();
    const auto failures = std::count_if(lines.cbegin(), lines.cend(), [](const QString& l) {
        return l.startsWith(QStringLiteral("CheckTable: ")) || l.startsWith(QStringLiteral("数据库初始化失败："));
    });
    QCOMPARE(failures, unreadable ? 1 : 0);
    if (unreadable)
        QVERIFY2(lines.filter(table.error).size() == 1, qPrintable(lines.join('\n')));

    // Start-up goes on to create the table; on a bad file that fails quietly and every
    // later operation reports its own error instead of crashing.
    model::InitDatabase();
    if (unreadable) {
        QVERIFY(m_log->lines().filter(QStringLiteral("InitDatabase: failed")).size() == 1);
        QVERIFY(!model::GetDataList(15, 1).ok());
        QVERIFY(!model::BatchInsert(namesSheet(1)).ok());
        QVERIFY(!model::CheckTable().ok());
    } else {
        const auto created = model::CheckTable();
        QVERIFY2(created.ok(), qPrintable(created.error));
        QCOMPARE(created.value, true);
    }
}

void TestDatabase::initDBReplacesOnlyAFailingHandle()
{
    auto first = model::InitDB(QStringLiteral("disk"));
    QVERIFY(first.ok());
    QVERIFY(first.value);
    QVERIFY(model::InitDB(QStringLiteral("queue")).value != first.value);  // a pool per name

    // A new handle holds no connection, so its ping has to open one, and here cannot.
    QCOMPARE(first.value->openConnections(), 0);
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("upload.db")));
    auto replaced = model::InitDB(QStringLiteral("disk"));
    QVERIFY(replaced.ok());
    QVERIFY(replaced.value != first.value);

    QVERIFY(QDir(m_dir->path()).rmdir(QStringLiteral("upload.db")));
    QCOMPARE(model::InitDB(QStringLiteral("disk")).value, replaced.value);  // ping answered
    QCOMPARE(model::InitDB(QStringLiteral("disk")).value, replaced.value);
    model::InitDatabase();
    QVERIFY(model::CheckTable().value);
}

void TestDatabase::poolMakesTheFiftyFirstStatementWait()
{
    model::InitDatabase();
    QVERIFY(model::BatchInsert(namesSheet(2)).ok());
    auto handle = model::InitDB(QStringLiteral("queue"));
    QVERIFY(handle.ok());

    std::vector<model::Handle::Lease> held;
    for (int i = 0; i < 50; ++i) {
        auto lease = handle.value->Acquire();
        QVERIFY2(lease.ok(), qPrintable(lease.error));
        held.push_back(std::move(lease.value));
    }
    QCOMPARE(handle.value->openConnections(), 50);

    std::atomic<bool> finished{false};
    std::atomic<qint64> waiting{-1};
    std::thread statement([&] {
        waiting = model::UnCompletedCount().value;
        finished = true;
    });
    QTRY_COMPARE(handle.value->waiting(), 1);
    QVERIFY(!finished);

    held.pop_back();  // one connection comes back
    QTRY_VERIFY(finished);
    statement.join();
    QCOMPARE(waiting.load(), qint64(2));
    QCOMPARE(handle.value->openConnections(), 50);
}

void TestDatabase::poolKeepsAtMostTwentyIdle()
{
    auto handle = model::Handle::Open(QStringLiteral("t"), QStringLiteral("./upload.db"));
    QVERIFY(handle.ok());
    QCOMPARE(handle.value->openConnections(), 0);
    QVERIFY(!QFileInfo::exists(m_dir->file(QStringLiteral("upload.db"))));  // opening is lazy

    std::vector<model::Handle::Lease> held;
    for (int i = 0; i < 30; ++i)
        held.push_back(std::move(handle.value->Acquire().value));
    QCOMPARE(handle.value->openConnections(), 30);
    held.clear();
    QCOMPARE(handle.value->idleConnections(), 20);
    QCOMPARE(handle.value->openConnections(), 20);
}

void TestDatabase::poolRetiresOldConnections_data()
{
    QTest::addColumn<int>("lifetimeMs");
    QTest::addColumn<bool>("reused");
    QTest::newRow("young connection is reused") << 300000 << true;
    QTest::newRow("expired connection is closed") << 0 << false;
}

void TestDatabase::poolRetiresOldConnections()
{
    QFETCH(int, lifetimeMs);
    QFETCH(bool, reused);
    model::Handle::Options options;
    options.maxLifetime = std::chrono::milliseconds(lifetimeMs);
    auto handle = model::Handle::Open(QStringLiteral("t"), QStringLiteral("./upload.db"), options);
    QVERIFY(handle.ok());

    quint64 first = 0;
    {
        auto lease = handle.value->Acquire();
        QVERIFY(lease.ok());
        first = lease.value->serial();
    }
    QCOMPARE(handle.value->idleConnections(), reused ? 1 : 0);
    auto lease = handle.value->Acquire();
    QVERIFY(lease.ok());
    QCOMPARE(lease.value->serial() == first, reused);
    QCOMPARE(handle.value->openConnections(), 1);
}

void TestDatabase::writersOnBothHandlesWaitForEachOther()
{
    model::InitDatabase();
    QVERIFY(model::BatchInsert(namesSheet(20)).ok());

    // A long insert on "disk" holds the write lock while twenty updates on "queue" arrive.
    std::atomic<bool> go{false};
    utils::Result<qint64> inserted;
    std::thread writer([&] {
        while (!go) {
        }
        inserted = model::BatchInsert(namesSheet(200000));
    });
    std::atomic<int> updated{0};
    std::vector<std::thread> workers;
    for (int id = 1; id <= 20; ++id) {
        workers.emplace_back([&, id] {
            while (!go) {
            }
            model::Persons p;
            p.Id = id;
            updated += int(model::UpdateResult({QStringLiteral("1"), QStringLiteral("ok"), QStringLiteral("j")}, p).value);
        });
    }
    go = true;
    writer.join();
    for (auto& t : workers)
        t.join();

    QVERIFY2(inserted.ok(), qPrintable(inserted.error));
    QCOMPARE(inserted.value, qint64(200000));
    QCOMPARE(updated.load(), 20);
    QCOMPARE(model::CompletedCount().value, qint64(20));
}

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
