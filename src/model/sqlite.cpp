#include "model/sqlite.h"

#include "model/storeerror.h"
#include "utils/log.h"
#include "utils/privatefile.h"

#include <sqlite3.h>

#include <QFileInfo>

#include <atomic>

namespace model {

namespace {
std::atomic<quint64> g_nextSerial{1};

// Every error text of the store comes from here, worded for the operator who reads it.
QString errorOf(sqlite3* db)
{
    if (!db)
        return StoreErrorText(SQLITE_NOMEM, QStringLiteral("out of memory"));
    return StoreErrorText(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
}
}  // namespace

// ---- Connection -------------------------------------------------------------------------

Connection::Connection(sqlite3* db)
    : m_db(db)
    , m_serial(g_nextSerial.fetch_add(1))
    , m_openedAt(std::chrono::steady_clock::now())
{
}

Connection::~Connection()
{
    // Statements are finalized by their owners before the connection goes; close_v2 still
    // copes with a straggler instead of leaking the file.
    sqlite3_close_v2(m_db);
}

namespace {

bool isPlainFile(const QString& path)
{
    return !path.isEmpty() && !path.startsWith(QLatin1Char(':')) && !path.startsWith(QLatin1String("file:"));
}

// The database holds personal data: a new file is created owner-only before SQLite opens
// it (SQLite gives its journal the same mode), and never through a dangling symbolic link,
// which would create the file wherever the link points; that is the one error returned.
// An existing file is the user's and keeps its mode; if others can read it, that is said
// once per process. When the file cannot be created here for another reason, SQLite's own
// open below says why.
QString prepareFile(const QString& path)
{
    if (!isPlainFile(path))
        return {};
    const utils::Result<bool> created = utils::CreateOwnerOnlyFile(path);
    if (!created.ok() && !created.value && QFileInfo(path).isSymLink())
        return created.error;
    static std::atomic<bool> warned{false};
    if (created.ok() && !created.value && utils::ReadableByOthers(path) && !warned.exchange(true))
        utils::Log({QStringLiteral("数据库文件可被其他用户读取："), path, QStringLiteral("(可执行 chmod 600)")});
    return {};
}

}  // namespace

utils::Result<std::unique_ptr<Connection>> Connection::Open(const QString& path)
{
    if (const QString refused = prepareFile(path); !refused.isEmpty())
        return {nullptr, refused};
    sqlite3* db = nullptr;
    // NOMUTEX: a connection is only ever used by the thread that leased it. A file path
    // was created above if it could be: SQLite itself creates nothing, so a link put in
    // its place meanwhile cannot make it create a file elsewhere.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (!isPlainFile(path))
        flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        QString error = db ? errorOf(db) : StoreErrorText(rc, QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_close_v2(db);
        return {nullptr, error};
    }
    std::unique_ptr<Connection> conn(new Connection(db));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // EXTRA, not NORMAL: a commit ends by deleting the journal, and only EXTRA syncs the
    // folder after that. Otherwise a power cut right after a commit can bring the journal
    // back, and the next start rolls the commit back: an in-flight mark whose request has
    // left, or a paid verdict, would be gone without a trace.
    const QString error = conn->exec("PRAGMA locking_mode = NORMAL; PRAGMA synchronous = EXTRA;");
    if (!error.isEmpty())
        return {nullptr, error};
    return {std::move(conn), {}};
}

QString Connection::exec(const char* sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    QString error;
    if (rc != SQLITE_OK)
        error = message ? StoreErrorText(sqlite3_extended_errcode(m_db), QString::fromUtf8(message)) : errorOf(m_db);
    sqlite3_free(message);
    return error;
}

int Connection::variableLimit() const
{
    return sqlite3_limit(m_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
}

qint64 Connection::changes() const
{
    return sqlite3_changes64(m_db);
}

QString Connection::lastError() const
{
    return errorOf(m_db);
}

// ---- Statement --------------------------------------------------------------------------

Statement::Statement(Connection& conn, const QByteArray& sql)
    : m_conn(conn)
{
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(conn.raw(), sql.constData(), int(sql.size()), &m_stmt, &tail);
    if (rc != SQLITE_OK) {
        setErrorFromDb();
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    } else if (!m_stmt) {
        // Only blanks or comments: SQLite prepares nothing and reports no error.
        m_error = QStringLiteral("empty statement");
    }
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

void Statement::setErrorFromDb()
{
    m_error = m_conn.lastError();
}

bool Statement::bindText(int pos, const QString& value)
{
    return bindText(pos, value.toUtf8());
}

bool Statement::bindText(int pos, const QByteArray& utf8)
{
    if (!m_stmt)
        return false;
    // constData() of an empty QByteArray is "", so an empty cell binds '' and not NULL.
    if (sqlite3_bind_text64(m_stmt, pos, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK) {
        setErrorFromDb();
        return false;
    }
    return true;
}

bool Statement::bindTextNoCopy(int pos, const char* utf8, qsizetype size)
{
    if (!m_stmt)
        return false;
    if (sqlite3_bind_text64(m_stmt, pos, utf8, sqlite3_uint64(size), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
        setErrorFromDb();
        return false;
    }
    return true;
}

bool Statement::bindInt64(int pos, qint64 value)
{
    if (!m_stmt)
        return false;
    if (sqlite3_bind_int64(m_stmt, pos, value) != SQLITE_OK) {
        setErrorFromDb();
        return false;
    }
    return true;
}

Statement::Step Statement::step()
{
    if (!m_stmt)
        return Step::Error;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return Step::Row;
    if (rc == SQLITE_DONE)
        return Step::Done;
    setErrorFromDb();
    return Step::Error;
}

void Statement::reset()
{
    if (m_stmt)
        sqlite3_reset(m_stmt);
}

bool Statement::run()
{
    Step s;
    while ((s = step()) == Step::Row) {
    }
    return s == Step::Done;
}

int Statement::columnCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

bool Statement::columnIsNull(int col) const
{
    return sqlite3_column_type(m_stmt, col) == SQLITE_NULL;
}

bool Statement::columnIsInteger(int col) const
{
    return sqlite3_column_type(m_stmt, col) == SQLITE_INTEGER;
}

qint64 Statement::columnInt64(int col) const
{
    return sqlite3_column_int64(m_stmt, col);
}

QString Statement::columnText(int col) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    const int bytes = sqlite3_column_bytes(m_stmt, col);
    return text ? QString::fromUtf8(text, bytes) : QString();
}

// ---- Transaction ------------------------------------------------------------------------

Transaction::Transaction(Connection& conn)
    : m_conn(conn)
{
    // IMMEDIATE takes the write lock up front, inside the busy wait, instead of failing
    // later when a read lock would have to be upgraded.
    m_beginError = m_conn.exec("BEGIN IMMEDIATE;");
    m_open = m_beginError.isEmpty();
}

Transaction::~Transaction()
{
    if (m_open)
        m_conn.exec("ROLLBACK;");
}

QString Transaction::commit()
{
    if (!m_open)
        return m_beginError.isEmpty() ? QStringLiteral("transaction is not open") : m_beginError;
    const QString error = m_conn.exec("COMMIT;");
    if (error.isEmpty())
        m_open = false;
    return error;
}

// ---- Handle -----------------------------------------------------------------------------

Handle::Handle(QString name, QString path, Options options)
    : m_name(std::move(name))
    , m_path(std::move(path))
    , m_options(options)
{
}

Handle::~Handle() = default;

utils::Result<std::shared_ptr<Handle>> Handle::Open(const QString& name, const QString& path)
{
    return Open(name, path, Options{});
}

utils::Result<std::shared_ptr<Handle>> Handle::Open(const QString& name, const QString& path, Options options)
{
    if (path.isEmpty())
        return {nullptr, QStringLiteral("empty database path")};
    if (options.maxOpen < 1 || options.maxIdle < 0)
        return {nullptr, QStringLiteral("invalid pool settings")};
    return {std::shared_ptr<Handle>(new Handle(name, path, options)), {}};
}

bool Handle::expired(const Connection& conn) const
{
    return std::chrono::steady_clock::now() - conn.openedAt() >= m_options.maxLifetime;
}

utils::Result<Handle::Lease> Handle::Acquire()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        while (!m_idle.empty()) {
            std::unique_ptr<Connection> conn = std::move(m_idle.front());
            m_idle.pop_front();
            if (!expired(*conn))
                return {Lease(shared_from_this(), std::move(conn)), {}};
            --m_open;
            lock.unlock();
            conn.reset();  // close outside the lock
            lock.lock();
        }
        if (m_open < m_options.maxOpen)
            break;
        ++m_waiting;
        m_freed.wait(lock);
        --m_waiting;
    }
    ++m_open;  // reserve the slot while opening outside the lock
    lock.unlock();
    auto opened = Connection::Open(m_path);
    if (!opened.ok()) {
        lock.lock();
        --m_open;
        lock.unlock();
        m_freed.notify_one();
        return {Lease(), opened.error};
    }
    return {Lease(shared_from_this(), std::move(opened.value)), {}};
}

void Handle::giveBack(std::unique_ptr<Connection> conn)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (expired(*conn) || int(m_idle.size()) >= m_options.maxIdle) {
        --m_open;
        lock.unlock();
        conn.reset();
    } else {
        // Most recently used first: the warm connections stay warm, the rest age out.
        m_idle.push_front(std::move(conn));
        lock.unlock();
    }
    m_freed.notify_one();
}

QString Handle::Ping()
{
    auto lease = Acquire();
    if (!lease.ok())
        return lease.error;
    return lease.value->exec("SELECT 1;");
}

int Handle::openConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

int Handle::idleConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_idle.size());
}

int Handle::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

// ---- Handle::Lease ----------------------------------------------------------------------

Handle::Lease::Lease(std::shared_ptr<Handle> owner, std::unique_ptr<Connection> conn)
    : m_owner(std::move(owner))
    , m_conn(std::move(conn))
{
}

Handle::Lease& Handle::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        release();
        m_owner = std::move(other.m_owner);
        m_conn = std::move(other.m_conn);
    }
    return *this;
}

Handle::Lease::~Lease()
{
    release();
}

void Handle::Lease::release()
{
    if (m_conn && m_owner)
        m_owner->giveBack(std::move(m_conn));
    m_conn.reset();
    m_owner.reset();
}

}  // namespace model
