// The database file, its schema, the start-up check and the connection pool behind a handle.
#include "model/database.h"
#include "modelsupport.h"
#include "support/logcapture.h"
#include "model/sqlite.h"
#include "model/storeerror.h"
#include "support/workdir.h"
#include "utils/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sqlite3.h>  // the result codes only

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using modeltest::NamesSheet;

// Checks the store from the file up: the stored schema text, the start-up check on good and bad
// files, the limits of the connection pool, and the wording of errors. The model functions take no
// path and open ./upload.db, so the tests depend on the working folder that init sets up before
// they run.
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
    void errorsWordedForTheOperator_data();
    void errorsWordedForTheOperator();
    void extendedCodesWordedAsTheirKind_data();
    void extendedCodesWordedAsTheirKind();

private:
    // Held by pointer so that a new folder and a new log can be built around each test function
    // and each data row, leaving no file or log line from the one before.
    std::unique_ptr<testsupport::WorkDir> m_dir;
    std::unique_ptr<testsupport::LogCapture> m_log;
};

void TestDatabase::init()
{
    // A plain WorkDir, not StoreDir, because several tests need a folder where upload.db does not
    // exist yet, or put something else in its place.
    m_dir = std::make_unique<testsupport::WorkDir>();
    m_log = std::make_unique<testsupport::LogCapture>();
}

void TestDatabase::cleanup()
{
    m_log.reset();
    m_dir.reset();
}

// A missing table is an answer, not an error: the first CheckTable returns ok with false, and
// merely asking creates the file. After InitDatabase the same call returns true.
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

    // SQLite keeps the text of a CREATE statement in sqlite_master, inner line breaks and tabs
    // included, so a change of whitespace in the create script is enough to fail this comparison.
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

    // Reads through a connection of its own, so the result is what the file holds and not what a
    // pooled connection remembers. Ordering by type puts "index" before "table", the order that
    // the expected list relies on.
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
    QVERIFY(model::BatchInsert(NamesSheet(3)).ok());
    model::InitDatabase();
    QCOMPARE(readSchema(), expected);
    // Three records went in before the second InitDatabase, so three must still come out; a script
    // that dropped and rebuilt the table would give 0 here.
    QCOMPARE(model::ExportDataList().value.size(), 3);
    QVERIFY(m_log->lines().contains(QStringLiteral("InitDatabase: ok none")));
}

// What stands at ./upload.db, or in place of its folder, when CheckTable first runs. The data rows
// carry it as an int and checkTable casts it back.
enum class Setup { Fresh, ExistingTable, DatabaseIsDirectory, DirectoryRemoved, NotADatabase };

void TestDatabase::checkTable_data()
{
    QTest::addColumn<int>("setup");
    // Two separate answers: a fresh folder has no table but is readable (false, false), while the
    // three bad setups must also report an error (false, true).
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
        // The temporary connection is destroyed at the end of this statement, so the test's own
        // connection is gone before CheckTable looks at the file.
        modeltest::RawConnection()->exec(model::kCreateScript);
        break;
    case Setup::DatabaseIsDirectory:
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("upload.db")));
        break;
    case Setup::DirectoryRemoved:
#ifdef Q_OS_WIN
        QSKIP("Windows does not remove a process's current folder");
#endif
        // rmdir removes an empty folder only, so this has to come before anything creates
        // upload.db in it.
        QVERIFY(QDir().rmdir(m_dir->path()));
        break;
    case Setup::NotADatabase: {
        QFile file(m_dir->file(QStringLiteral("upload.db")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 4096 bytes without SQLite's header. The braces of this case end the life of file, which
        // closes it and flushes the bytes before CheckTable reads them.
        file.write(QByteArray(4096, 'x'));
        break;
    }
    }

    const auto table = model::CheckTable();
    // The value is compared on failure too: a result that carries an error must still read as "no
    // table", never as true.
    QCOMPARE(table.value, exists);
    QCOMPARE(!table.ok(), unreadable);
    // A failure is logged once, by whichever layer met it.
    const QStringList lines = m_log->lines();
    // Both prefixes go into one count, so a failure logged by the check and again by the layer
    // below gives 2 and fails the test, as does one logged by neither.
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
        // The log is fetched again here because the list above was taken before InitDatabase ran.
        QVERIFY(m_log->lines().filter(QStringLiteral("InitDatabase: failed")).size() == 1);
        QVERIFY(!model::GetDataList(15, 1).ok());
        QVERIFY(!model::BatchInsert(NamesSheet(1)).ok());
        QVERIFY(!model::CheckTable().ok());
    } else {
        // Both readable setups end alike: the fresh folder has gained its table, and the existing
        // table has survived a second run of the script.
        const auto created = model::CheckTable();
        QVERIFY2(created.ok(), qPrintable(created.error));
        QCOMPARE(created.value, true);
    }
}

// InitDB hands out the same handle for a name as long as its ping succeeds and puts a new one in
// its place when the ping fails. The test makes the ping fail, then succeed, and compares the
// handles returned.
void TestDatabase::initDBReplacesOnlyAFailingHandle()
{
    auto first = model::InitDB(QStringLiteral("disk"));
    QVERIFY(first.ok());
    QVERIFY(first.value);
    QVERIFY(model::InitDB(QStringLiteral("queue")).value != first.value);  // a pool per name

    // A new handle holds no connection, so its ping has to open one, and here cannot.
    QCOMPARE(first.value->openConnections(), 0);
    // SQLite cannot open a directory as a database file, so the ping of the first handle fails
    // from here on.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("upload.db")));
    auto replaced = model::InitDB(QStringLiteral("disk"));
    // Still ok although the directory is in the way: a new handle opens no connection until one is
    // asked for, so the replacement itself has nothing to fail on.
    QVERIFY(replaced.ok());
    QVERIFY(replaced.value != first.value);

    // With the directory gone the replaced handle can connect, so the next two calls must keep it.
    // A second replacement would show as a different handle.
    QVERIFY(QDir(m_dir->path()).rmdir(QStringLiteral("upload.db")));
    QCOMPARE(model::InitDB(QStringLiteral("disk")).value, replaced.value);  // ping answered
    QCOMPARE(model::InitDB(QStringLiteral("disk")).value, replaced.value);
    model::InitDatabase();
    QVERIFY(model::CheckTable().value);
}

// Takes all 50 connections of the "queue" handle, then runs a count on another thread. That
// statement has to wait for a free connection rather than fail or open a 51st.
void TestDatabase::poolMakesTheFiftyFirstStatementWait()
{
    model::InitDatabase();
    QVERIFY(model::BatchInsert(NamesSheet(2)).ok());
    auto handle = model::InitDB(QStringLiteral("queue"));
    QVERIFY(handle.ok());

    // A lease gives its connection back when it is destroyed, so the vector's size is the number
    // of connections in use.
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
    // Polls until the pool itself reports a waiter. Testing finished before that would prove
    // nothing, since the thread might not have reached the pool yet.
    QTRY_COMPARE(handle.value->waiting(), 1);
    QVERIFY(!finished);

    held.pop_back();  // one connection comes back
    QTRY_VERIFY(finished);
    statement.join();
    // The two records inserted at the start, so the delayed statement ran properly; -1 would mean
    // that it never stored a count.
    QCOMPARE(waiting.load(), qint64(2));
    // 49 leases are still held and the returned connection served the count, so the total stays at
    // 50.
    QCOMPARE(handle.value->openConnections(), 50);
}

// Opens a handle directly instead of through InitDB, so the counts belong to a pool that no other
// call shares.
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
    // All 30 connections come back at once. The pool keeps 20 and closes the other 10, so open and
    // idle are both 20.
    held.clear();
    QCOMPARE(handle.value->idleConnections(), 20);
    QCOMPARE(handle.value->openConnections(), 20);
}

void TestDatabase::poolRetiresOldConnections_data()
{
    // Five minutes (300000 ms) outlasts the test, so the connection is still young when it
    // returns; at 0 ms it is already too old.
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

    // serial() tells one connection from another: the same number on the second lease means that
    // the connection was reused.
    quint64 first = 0;
    {
        auto lease = handle.value->Acquire();
        QVERIFY(lease.ok());
        first = lease.value->serial();
    }
    // The inner block has returned the lease by now. The count shows that an expired connection is
    // closed on its return, and does not sit idle until the next Acquire.
    QCOMPARE(handle.value->idleConnections(), reused ? 1 : 0);
    auto lease = handle.value->Acquire();
    QVERIFY(lease.ok());
    QCOMPARE(lease.value->serial() == first, reused);
    // One in both rows: either the first connection again, or a new one after the first was
    // closed. Two would mean that the expired connection leaked.
    QCOMPARE(handle.value->openConnections(), 1);
}

void TestDatabase::writersOnBothHandlesWaitForEachOther()
{
    model::InitDatabase();
    // On a fresh table these records get ids 1 to 20, the ids that the twenty workers update
    // below.
    QVERIFY(model::BatchInsert(NamesSheet(20)).ok());

    // A long insert on "disk" holds the write lock while twenty updates on "queue" arrive.
    std::atomic<bool> go{false};
    // Not atomic: the writer thread alone assigns it, and the test reads it after join, which
    // orders the two.
    utils::Result<qint64> inserted;
    std::thread writer([&] {
        while (!go) {
        }
        inserted = model::BatchInsert(NamesSheet(200000));
    });
    std::atomic<int> updated{0};
    std::vector<std::thread> workers;
    for (int id = 1; id <= 20; ++id) {
        // id is captured by value because the loop changes it while the workers are still
        // spinning; the rest is shared by reference.
        workers.emplace_back([&, id] {
            while (!go) {
            }
            model::Persons p;
            p.Id = id;
            // Adds up the records changed. Each worker should contribute 1, so an update lost to a
            // lock leaves the sum below 20.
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
    // The 200000 new records are not completed, so the count is exactly the twenty updated ones.
    QCOMPARE(model::CompletedCount().value, qint64(20));
}

// One way for each kind of failure to be provoked in a real SQLite file, so that the message
// tested is the one the library produces.
enum class Trouble { OtherWriter, TableInUse, PagesUsedUp, QueryOnly, NotADatabase, Damaged, Directory };
Q_DECLARE_METATYPE(Trouble)

// The store's errors reach the operator (the export's "导出失败：…", the run's and the
// import's dialogs) as they come from the connection: each in Chinese, SQLite's own words
// after it for a support request.
void TestDatabase::errorsWordedForTheOperator_data()
{
    QTest::addColumn<Trouble>("trouble");
    // The full text, compared exactly. The part in brackets is SQLite's own message, so these rows
    // also depend on the wording of the linked library.
    QTest::addColumn<QString>("error");
    QTest::newRow("another connection writes")
        << Trouble::OtherWriter << QStringLiteral("数据库正被其他程序或操作占用，请稍后再试（database is locked）");
    QTest::newRow("table read while it is dropped")
        << Trouble::TableInUse << QStringLiteral("数据库表已被锁定，请稍后再试（database table is locked）");
    QTest::newRow("no page left") << Trouble::PagesUsedUp
                                  << QStringLiteral("磁盘空间不足，数据库无法写入（database or disk is full）");
    QTest::newRow("read-only connection")
        << Trouble::QueryOnly << QStringLiteral("数据库文件只读，无法写入（attempt to write a readonly database）");
    QTest::newRow("not a database") << Trouble::NotADatabase
                                    << QStringLiteral("文件不是有效的数据库（file is not a database）");
    QTest::newRow("damaged page") << Trouble::Damaged
                                  << QStringLiteral("数据库文件已损坏（database disk image is malformed）");
    QTest::newRow("upload.db is a directory")
        << Trouble::Directory << QStringLiteral("无法打开数据库文件（unable to open database file）");
}

// Each case brings about its failure and leaves the connection's error text in got, which is
// compared once after the switch. Steps that must succeed compare exec's result with an empty
// string.
void TestDatabase::errorsWordedForTheOperator()
{
    QFETCH(Trouble, trouble);
    QFETCH(QString, error);
    const QString path = m_dir->file(QStringLiteral("upload.db"));
    // Its connection closes on return, so the prepared file is left without an open transaction. A
    // failed QCOMPARE in here leaves the lambda, not the test function.
    auto make = [](const char* sql) {
        auto conn = modeltest::RawConnection();
        QCOMPARE(conn->exec(sql), QString());
    };
    QString got;
    switch (trouble) {
    case Trouble::OtherWriter: {
        make("CREATE TABLE t(x);");
        auto reader = modeltest::RawConnection();
        // Without a busy wait the SELECT fails at once instead of waiting for a lock that this
        // same thread never releases.
        QCOMPARE(reader->exec("PRAGMA busy_timeout = 0;"), QString());
        auto writer = modeltest::RawConnection();
        // With a rollback journal an exclusive transaction shuts out readers as well, so a plain
        // SELECT is enough to meet the lock.
        QCOMPARE(writer->exec("BEGIN EXCLUSIVE;"), QString());
        got = reader->exec("SELECT count(*) FROM t;");
        break;
    }
    case Trouble::TableInUse: {
        auto conn = modeltest::RawConnection();
        QCOMPARE(conn->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2);"), QString());
        // Stopped at the first of two rows, this statement is still reading t. Dropping the table
        // on the same connection then gives "table is locked", not the "database is locked" of a
        // second connection.
        model::Statement reading(*conn, "SELECT x FROM t;");
        QCOMPARE(reading.step(), model::Statement::Step::Row);
        got = conn->exec("DROP TABLE t;");
        break;
    }
    case Trouble::PagesUsedUp: {
        auto conn = modeltest::RawConnection();
        // The schema page and the table's root page already take two of the three pages. The
        // 100000-byte blob below would need about 25 more at 4096 bytes a page.
        QCOMPARE(conn->exec("CREATE TABLE t(x); PRAGMA max_page_count = 3;"), QString());
        got = conn->exec("INSERT INTO t VALUES (zeroblob(100000));");
        break;
    }
    case Trouble::QueryOnly: {
        auto conn = modeltest::RawConnection();
        // Refuses writes on this connection alone; the file keeps its permissions, so the result
        // does not depend on the user running the test.
        QCOMPARE(conn->exec("PRAGMA query_only = 1;"), QString());
        got = conn->exec("CREATE TABLE t(x);");
        break;
    }
    case Trouble::NotADatabase: {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        // Closed explicitly so that the bytes are on file before SQLite opens it.
        file.close();
        auto conn = model::Connection::Open(path);
        // SQLite reads the header at first use, not necessarily on opening, so the error is taken
        // from whichever of the two steps meets it.
        got = conn.ok() ? conn.value->exec("SELECT count(*) FROM sqlite_master;") : conn.error;
        break;
    }
    case Trouble::Damaged: {
        // The page size takes effect only while the database is empty, so it is set before the
        // table. Page 1 holds the schema and page 2 the root of t, which therefore starts at byte
        // 1024.
        make("PRAGMA page_size = 1024; CREATE TABLE t(x); INSERT INTO t SELECT zeroblob(200) FROM "
             "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) SELECT i FROM n);");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(1024));  // the table's root page: its header becomes nonsense
        file.write(QByteArray(64, '\xff'));
        file.close();
        // A new connection has no cached copy of the overwritten page and must read it from the
        // file.
        auto conn = modeltest::RawConnection();
        got = conn->exec("SELECT count(*) FROM t;");
        break;
    }
    case Trouble::Directory: {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("upload.db")));
        auto conn = model::Connection::Open(path);
        // Here Open itself has to fail, unlike the case of a file with the wrong contents.
        QVERIFY(!conn.ok());
        got = conn.error;
        break;
    }
    }
    QCOMPARE(got, error);
}

// Each kind's extended codes (the busy snapshot, a failed write or sync, a moved file ...)
// are worded as their kind; codes outside the table keep SQLite's text as it is.
void TestDatabase::extendedCodesWordedAsTheirKind_data()
{
    // An extended code carries its kind in the low byte: SQLITE_BUSY_SNAPSHOT is 517, which is 5 +
    // 2 * 256, and 5 is SQLITE_BUSY.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("error");
    QTest::newRow("busy: snapshot") << SQLITE_BUSY_SNAPSHOT << "database is locked"
                                    << QStringLiteral("数据库正被其他程序或操作占用，请稍后再试（database is locked）");
    QTest::newRow("busy: timeout") << SQLITE_BUSY_TIMEOUT << "database is locked"
                                   << QStringLiteral("数据库正被其他程序或操作占用，请稍后再试（database is locked）");
    // The text names a table, and ": t" must appear in the result: the words in brackets are the
    // ones passed in, not a fixed phrase for the code.
    QTest::newRow("locked: shared cache") << SQLITE_LOCKED_SHAREDCACHE << "database table is locked: t"
                                          << QStringLiteral("数据库表已被锁定，请稍后再试（database table is locked: t）");
    QTest::newRow("I/O: write") << SQLITE_IOERR_WRITE << "disk I/O error"
                                << QStringLiteral("读写数据库文件时出错，磁盘或文件系统可能有故障（disk I/O error）");
    QTest::newRow("I/O: sync") << SQLITE_IOERR_FSYNC << "disk I/O error"
                               << QStringLiteral("读写数据库文件时出错，磁盘或文件系统可能有故障（disk I/O error）");
    QTest::newRow("I/O: plain") << SQLITE_IOERR << "disk I/O error"
                                << QStringLiteral("读写数据库文件时出错，磁盘或文件系统可能有故障（disk I/O error）");
    QTest::newRow("read-only: file moved") << SQLITE_READONLY_DBMOVED << "attempt to write a readonly database"
                                           << QStringLiteral("数据库文件只读，无法写入（attempt to write a readonly database）");
    QTest::newRow("corrupt: index") << SQLITE_CORRUPT_INDEX << "database disk image is malformed"
                                    << QStringLiteral("数据库文件已损坏（database disk image is malformed）");
    QTest::newRow("cannot open: directory") << SQLITE_CANTOPEN_ISDIR << "unable to open database file"
                                            << QStringLiteral("无法打开数据库文件（unable to open database file）");
    QTest::newRow("permission") << SQLITE_PERM << "access permission denied"
                                << QStringLiteral("没有访问数据库文件的权限（access permission denied）");
    // A constraint error has no Chinese wording, so the text must come back unchanged, without
    // brackets.
    QTest::newRow("a program's own fault stays as it is")
        << SQLITE_CONSTRAINT_UNIQUE << "UNIQUE constraint failed: t.x" << QStringLiteral("UNIQUE constraint failed: t.x");
    QTest::newRow("syntax stays as it is") << SQLITE_ERROR << "near \"SELEC\": syntax error"
                                           << QStringLiteral("near \"SELEC\": syntax error");
}

void TestDatabase::extendedCodesWordedAsTheirKind()
{
    QFETCH(int, code);
    QFETCH(QString, english);
    QFETCH(QString, error);
    // Calls the wording function directly with a code and a text. No database is involved, so
    // codes that are hard to provoke, such as a failed sync, can be covered.
    QCOMPARE(model::StoreErrorText(code, english), error);
}

// The tests run under a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
