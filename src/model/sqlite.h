#pragma once
// Our own thin RAII layer over the SQLite C API, and the connection pool behind a handle.
//
// Thread rule: one Connection (and every Statement or Transaction on it) is used by one
// thread at a time. Handle is the shared part: any thread may lease a connection from it,
// use it alone, and give it back (the Lease destructor does that).
//
// Only sqlite.cpp (and the wording table, storeerror.cpp) include <sqlite3.h>; everything
// here speaks QString / QByteArray. Every error text is SQLite's, worded for the operator
// by StoreErrorText (model/storeerror.h).
#include "utils/result.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

struct sqlite3;
struct sqlite3_stmt;

namespace model {

// One open connection to a database file. Not copyable.
class Connection {
public:
    static constexpr int kBusyTimeoutMs = 5000;

    // Opens path read-write (created when missing, owner-only) and sets the busy timeout,
    // the normal locking mode and synchronous=EXTRA (a commit survives a power cut). Fails
    // with SQLite's error text, worded. An existing file keeps its mode; one diagnostic line
    // per process says when others can read it.
    static utils::Result<std::unique_ptr<Connection>> Open(const QString& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more statements without parameters (sqlite3_exec). Returns the error
    // text, empty on success.
    QString exec(const char* sql);
    // SQLite's limit on parameters in one statement for this connection.
    int variableLimit() const;
    qint64 changes() const;
    QString lastError() const;
    // Serial number of this connection within the process; lets tests tell connections
    // apart where a reused pointer could not.
    quint64 serial() const { return m_serial; }
    std::chrono::steady_clock::time_point openedAt() const { return m_openedAt; }
    sqlite3* raw() const { return m_db; }

private:
    explicit Connection(sqlite3* db);
    sqlite3* m_db = nullptr;
    quint64 m_serial = 0;
    std::chrono::steady_clock::time_point m_openedAt;
};

// A prepared statement; finalized in the destructor. Positions are 1-based for binding
// and 0-based for columns, as in the C API. Not copyable.
class Statement {
public:
    Statement(Connection& conn, const QByteArray& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_stmt != nullptr && m_error.isEmpty(); }
    // The last error (prepare, bind or step); empty when none.
    QString error() const { return m_error; }

    bool bindText(int pos, const QString& value);
    bool bindText(int pos, const QByteArray& utf8);
    bool bindInt64(int pos, qint64 value);
    // Binds UTF-8 bytes without copying them: the buffer must stay unchanged until the
    // statement is reset or finalized. For bulk inserts, where the copy is the cost.
    bool bindTextNoCopy(int pos, const char* utf8, qsizetype size);

    enum class Step { Row, Done, Error };
    Step step();
    // Ready to run again with new bindings.
    void reset();
    // Runs to completion; true on success.
    bool run();

    int columnCount() const;
    bool columnIsNull(int col) const;
    bool columnIsInteger(int col) const;
    qint64 columnInt64(int col) const;
    QString columnText(int col) const;

private:
    void setErrorFromDb();
    Connection& m_conn;
    sqlite3_stmt* m_stmt = nullptr;
    QString m_error;
};

// BEGIN IMMEDIATE on construction; rolls back in the destructor unless commit() succeeded.
class Transaction {
public:
    explicit Transaction(Connection& conn);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Empty when BEGIN succeeded, else its error.
    QString beginError() const { return m_beginError; }
    // Returns the error text, empty on success.
    QString commit();

private:
    Connection& m_conn;
    QString m_beginError;
    bool m_open = false;
};

// A named pool of connections to one database file. Creating it does not touch the file;
// the first lease opens the first connection. Safe from any thread.
class Handle : public std::enable_shared_from_this<Handle> {
public:
    struct Options {
        int maxOpen = 50;
        int maxIdle = 20;
        std::chrono::milliseconds maxLifetime{std::chrono::seconds(300)};
    };

    // A connection on loan; returned to the pool when destroyed. Move-only.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();
        Connection* operator->() const { return m_conn.get(); }
        Connection& operator*() const { return *m_conn; }
        explicit operator bool() const { return m_conn != nullptr; }

    private:
        friend class Handle;
        Lease(std::shared_ptr<Handle> owner, std::unique_ptr<Connection> conn);
        void release();
        std::shared_ptr<Handle> m_owner;
        std::unique_ptr<Connection> m_conn;
    };

    static utils::Result<std::shared_ptr<Handle>> Open(const QString& name, const QString& path);
    static utils::Result<std::shared_ptr<Handle>> Open(const QString& name, const QString& path, Options options);
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // Takes an idle connection younger than the lifetime, or opens one while fewer than
    // maxOpen are open, or waits for one to come back. Fails when opening fails.
    utils::Result<Lease> Acquire();
    // Takes or opens a connection and checks that it answers. Returns the error text,
    // empty on success.
    QString Ping();

    QString name() const { return m_name; }
    // Pool state, for diagnostics and tests.
    int openConnections() const;
    int idleConnections() const;
    int waiting() const;

private:
    Handle(QString name, QString path, Options options);
    void giveBack(std::unique_ptr<Connection> conn);
    bool expired(const Connection& conn) const;

    const QString m_name;
    const QString m_path;
    const Options m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    std::deque<std::unique_ptr<Connection>> m_idle;
    int m_open = 0;     // leased + idle + being opened
    int m_waiting = 0;  // callers blocked in Acquire
};

}  // namespace model
