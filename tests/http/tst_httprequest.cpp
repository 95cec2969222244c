// The wire form of utils::HttpRequest as the provider simulator receives it, its handling of
// odd answers from a tiny in-process server, and the simulator's own verdicts.
#include "global/api.h"
#include "support/providersim.h"
#include "run/apirequest.h"
#include "utils/buildconfig.h"
#include "utils/httprequest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using utils::StringMap;
using namespace std::chrono_literals;

namespace {

// The tests compare this as a prefix, because the cause behind it differs from failure to failure.
// Its spelling is part of the comparison and has to match the text HttpRequest produces character
// for character.
const QString kNoAnswer = QStringLiteral("clinet do 关闭了 ：");
// Travels as the "key" parameter, and the failure tests search error texts for it. It consists of
// letters and digits, which form encoding leaves as they are, so one search finds it in plain and
// in encoded text alike. It must stay above kEncoded641, which is built from it during static
// initialisation.
const QString kSecret = QStringLiteral("SECRETKEY0123456789abcdef012345");  // 32 bytes, like an AppKey

// Runs a blocking request on a worker thread while this thread keeps serving events.
utils::Result<QString> runAsync(std::function<utils::Result<QString>()> fn, int waitMs = 20000)
{
    // The servers below live in the test's own thread and answer from its event loop. A blocking
    // call made here would stop that loop, so the answer it waits for could not be written.
    // launch::async is needed as well: a deferred task would not become ready during the wait and
    // would then run on this thread inside get().
    auto fut = std::async(std::launch::async, std::move(fn));
    // On a miss, get() below simply blocks until the request gives up on its own.
    (void)QTest::qWaitFor([&] { return fut.wait_for(0ms) == std::future_status::ready; }, waitMs);
    return fut.get();
}

// Serves fixed raw answers per path on 127.0.0.1; paths without an answer get none at all.
class CannedServer : public QObject {
public:
    // raw goes out byte for byte, so it has to hold the status line, the headers and the blank
    // line itself. closeAfter ends the connection behind it, which an answer without a
    // Content-Length needs to mark the end of its body.
    struct Answer {
        QByteArray raw;
        bool closeAfter = false;
    };
    // The system picks a free port, so url() is of use only after this has succeeded. The inner
    // loop takes every waiting connection, since several may have queued up by the time the signal
    // is handled.
    bool listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString& pathAndQuery) const
    {
        // The path goes in last on purpose. It may hold escapes such as "%2C" or "%20", which a
        // later arg() would take for place markers and overwrite.
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery);
    }
    // The path is given without a query, and a second call for the same path replaces the first
    // answer. Calls come from the thread that also runs onData(), so the table needs no lock.
    void setAnswer(const QByteArray& path, const QByteArray& raw, bool closeAfter = false)
    {
        m_answers.insert(path, {raw, closeAfter});
    }

private:
    void onData(QTcpSocket* s)
    {
        // A request head may arrive in several reads, so the bytes are gathered per socket until
        // the blank line shows up. Until then the function returns and waits for the next
        // readyRead.
        QByteArray& buf = m_buffers[s];
        buf += s->readAll();
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray requestLine = buf.left(buf.indexOf("\r\n"));
        // From "GET /odd/x?key=1 HTTP/1.1" this takes "/odd/x?key=1", and the next line cuts it to
        // "/odd/x". Without a question mark indexOf gives -1, hence the case that keeps the full
        // size. Dropping the query lets one table entry serve a path whatever parameters come with
        // it.
        QByteArray path = requestLine.split(' ').value(1);
        path = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
        buf.clear();
        // A path missing from the table leaves the connection open without a byte sent. Tests use
        // this through "/silent" to make the client run into its own time limit.
        const auto it = m_answers.constFind(path);
        if (it == m_answers.cend())
            return;  // stays silent
        s->write(it->raw);
        // Qt holds the close back until the written bytes are out, so the client gets the full
        // answer and then the end of the stream. With an empty answer, as for "/fate-reset", the
        // close is all the client sees after its request was read.
        if (it->closeAfter)
            s->disconnectFromHost();
    }
    QTcpServer m_server;
    QHash<QByteArray, Answer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// A server that only counts: every connection and byte that reaches it is a leak.
class Trap : public QObject {
public:
    // The address is a parameter so that one trap can sit on another loopback address than the
    // provider. The counters move only while this thread serves events, so a test has to let the
    // loop run before it relies on a zero.
    bool listen(const QHostAddress& address)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                ++m_connections;
                connect(s, &QTcpSocket::readyRead, this, [this, s] { m_bytes += s->readAll(); });
            }
        });
        return m_server.listen(address);
    }
    QString origin(const QString& scheme) const
    {
        return QStringLiteral("%1://%2:%3").arg(scheme, m_server.serverAddress().toString()).arg(m_server.serverPort());
    }
    int connections() const { return m_connections; }
    QByteArray bytes() const { return m_bytes; }

private:
    QTcpServer m_server;
    int m_connections = 0;
    QByteArray m_bytes;
};

// A provider that closes kept-alive connections without answering: on each connection it
// answers the first request (its body is the request's path) and closes the connection as
// soon as the second one has arrived. Every request that reaches it is kept, in order.
class DroppingServer : public QObject {
public:
    // certDir holds server.pem and server.key for https; empty for plain http.
    bool listen(const QString& certDir)
    {
        // The kind of server is settled here, before anything listens. QSslServer derives from
        // QTcpServer, so the code after this block treats both alike and only the scheme in url()
        // tells them apart.
        if (certDir.isEmpty()) {
            m_server = std::make_unique<QTcpServer>();
        } else {
            QFile certFile(certDir + QStringLiteral("/server.pem"));
            QFile keyFile(certDir + QStringLiteral("/server.key"));
            if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
                return false;
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
            // The key is read as an elliptic curve key. A file with another kind of key gives a
            // null key, not an error, and the check below turns that into a failed listen().
            config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
            // On the server side this concerns the client's certificate, which is not asked for.
            // The client's own check of server.pem is unaffected.
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            // Qt reports unreadable PEM data through null objects. Stopping here makes the test
            // fail at its set-up instead of later with a handshake error that looks like a fault
            // of the client.
            if (config.localCertificate().isNull() || config.privateKey().isNull())
                return false;
            auto ssl = std::make_unique<QSslServer>();
            ssl->setSslConfiguration(config);
            m_server = std::move(ssl);
        }
        m_scheme = certDir.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
        // pendingConnectionAvailable is used because a TLS connection enters the queue only once
        // its handshake is done. newConnection can come before that, when nextPendingConnection()
        // would still return null.
        connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* s = m_server->nextPendingConnection())
                accept(s);
        });
        return m_server->listen(QHostAddress::LocalHost);
    }
    // Needs a prior listen(), since the server object does not exist before it. As in
    // CannedServer, the path is put in last so that its escapes are not read as place markers.
    QString url(const QString& path) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_scheme).arg(m_server->serverPort()).arg(path);
    }
    QList<QByteArray> received() const { return m_received; }

private:
    void accept(QTcpSocket* s)
    {
        // One read may hold part of a request, a whole one or the start of the next, so the loop
        // keeps taking complete requests off the buffer until it finds an incomplete one.
        connect(s, &QTcpSocket::readyRead, this, [this, s] {
            Connection& c = m_connections[s];
            c.buffer += s->readAll();
            // Head, then as many body bytes as it announces.
            for (;;) {
                const qsizetype end = c.buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = c.buffer.left(end);
                qsizetype length = 0;
                // The name is matched without regard to case and ends after 15 characters, colon
                // included. trimmed() removes the blank before the number and the "\r" that
                // splitting at "\n" leaves behind: "Content-Length: 42\r" gives 42. Without such a
                // line the length stays 0 and the request ends with its head.
                for (const QByteArray& line : head.split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                // The 4 is the blank line after the head. With the head ending at 120 and a body
                // of 95 bytes, 219 bytes must have arrived. Waiting for all of them means the drop
                // below happens after the request was taken in full, which is the case the test is
                // about.
                if (c.buffer.size() < end + 4 + length)
                    return;
                c.buffer.remove(0, end + 4 + length);
                QByteArray path = head.left(head.indexOf("\r\n")).split(' ').value(1);
                path = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
                // Noted before the decision to answer or drop, so the dropped request is in the
                // list too. A client that quietly repeated it would do so on a new connection,
                // whose count starts at 0, and its path would appear twice.
                m_received << path;
                if (++c.requests > 1) {
                    s->disconnectFromHost();
                    return;
                }
                // The length tells the client where the body ends without a close, so the
                // connection stays open and can carry the second request. The path as body lets
                // the test see which request an answer belongs to.
                s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(path.size()) + "\r\n\r\n" + path);
            }
        });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        // By the time destroyed is emitted the pointer is good only as a key. Removing the entry
        // keeps a later socket at the same address from inheriting the old buffer and request
        // count.
        connect(s, &QObject::destroyed, this, [this, s] { m_connections.remove(s); });
    }
    struct Connection {
        QByteArray buffer;
        int requests = 0;
    };
    // Members are destroyed in reverse order of declaration, so this has to stay above m_server.
    QHash<QTcpSocket*, Connection> m_connections;  // outlives the server, whose sockets remove themselves
    std::unique_ptr<QTcpServer> m_server;
    QString m_scheme;
    QList<QByteArray> m_received;
};

// Returns a fresh map for each call, so a test can add or replace entries, such as "sim", without
// touching the others. On the wire the fields appear sorted by name, as kEncoded641 spells out.
StringMap params641()
{
    return {{QStringLiteral("realname"), QStringLiteral("张三")},
            {QStringLiteral("idcard"), QStringLiteral("11010519491231002X")},
            {QStringLiteral("key"), kSecret},
            {QStringLiteral("orderid"), QStringLiteral("1")}};
}

// Written out by hand instead of being made with EncodeForm, so that the tests compare against
// something independent of the code they check. The two characters of the name become six escaped
// UTF-8 bytes.
const QString kEncoded641 =
    QStringLiteral("idcard=11010519491231002X&key=") + kSecret + QStringLiteral("&orderid=1&realname=%E5%BC%A0%E4%B8%89");

}  // namespace

// Qt Test runs these slots in order of declaration and feeds each test the rows of the slot with
// the same name and "_data". The simulator and the canned server are shared by the entire run.
// Requests to a server object of this process (CannedServer, Trap, DroppingServer) must go through
// a worker thread, since those servers need this thread's event loop; requests to the simulator
// alone are made directly.
class TestHttpRequest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void encodeForm_data();
    void encodeForm();
    void canonicalHeaderName_data();
    void canonicalHeaderName();

    void wireForm_data();
    void wireForm();
    void headers();

    void oddAnswers_data();
    void oddAnswers();
    void bodyCutShort();
    void noAnswer_data();
    void noAnswer();
    void timeoutDefault_data();
    void timeoutDefault();
    void unbuildable_data();
    void unbuildable();
    void fate_data();
    void fate();

    void https_data();
    void https();
    void catalogueSchemes_data();
    void catalogueSchemes();
    void redirects_data();
    void redirects();
    void answerBodyCap_data();
    void answerBodyCap();
    void concurrentCallers();
    void deadKeptAliveConnection_data();
    void deadKeptAliveConnection();

    void simulatorVerdicts_data();
    void simulatorVerdicts();
    void simulatorKeyExpires();
    void simulatorFailures_data();
    void simulatorFailures();

private:
    QJsonObject lastRequest();
    testsupport::ProviderSim m_sim;
    CannedServer m_canned;
};

void TestHttpRequest::initTestCase()
{
    QString error;
    QVERIFY2(m_sim.start({}, &error), qPrintable(error));
    QVERIFY(m_canned.listen());
}

// Runs before every data row. Clearing the log makes lastRequest() and the counts refer to the
// current row only, and the empty bundle means that a test which needs the simulator's certificate
// authority has to name it itself.
void TestHttpRequest::init()
{
    utils::SetExtraCaBundle(QString());
    m_sim.clearRequests();
}

// The bundle is a setting outside this object and was changed by init() and by single tests, so
// the value compiled into the build is put back.
void TestHttpRequest::cleanupTestCase()
{
    utils::SetExtraCaBundle(QString::fromUtf8(IDV_EXTRA_CA_BUNDLE));
}

// With an empty log this gives an empty object, so the comparisons that follow fail on missing
// values instead of reading past the end of the array.
QJsonObject TestHttpRequest::lastRequest()
{
    const QJsonArray log = m_sim.requests();
    return log.isEmpty() ? QJsonObject() : log.last().toObject();
}

// The fields are ordered by the UTF-8 bytes of their names. In the last row Z is 5A, a is 61, the
// wide tilde starts with EF and the emoji with F0. In UTF-16 the emoji starts with D83D, which
// lies below FF5E, so sorting the QString keys would swap the last two.
void TestHttpRequest::encodeForm_data()
{
    QTest::addColumn<StringMap>("params");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("641 order") << params641() << kEncoded641.toUtf8();
    QTest::newRow("empty") << StringMap() << QByteArray();
    // A blank becomes "+", which is why a real "+" has to become %2B. The separators & and =
    // become %26 and %3D, / becomes %2F and % becomes %25, while - _ . and ~ pass unchanged.
    QTest::newRow("escaping") << StringMap{{QStringLiteral("a b"), QStringLiteral("x&y=z+1/2-_.~%")}}
                              << QByteArray("a+b=x%26y%3Dz%2B1%2F2-_.~%25");
    // QMap puts U+1F600 (a surrogate pair) before U+FF5E; in UTF-8 bytes it comes after.
    QTest::newRow("byte order, not UTF-16 order")
        << StringMap{{QStringLiteral("😀"), QStringLiteral("1")}, {QStringLiteral("～"), QStringLiteral("2")},
                     {QStringLiteral("Z"), QStringLiteral("3")}, {QStringLiteral("a"), QStringLiteral("4")}}
        << QByteArray("Z=3&a=4&%EF%BD%9E=2&%F0%9F%98%80=1");
}

void TestHttpRequest::encodeForm()
{
    QFETCH(StringMap, params);
    QFETCH(QByteArray, encoded);
    QCOMPARE(utils::EncodeForm(params), encoded);
}

// The first character of each part between hyphens is raised and the others are lowered. In
// "x-2fa" the digit takes that first place, so the f after it stays small.
void TestHttpRequest::canonicalHeaderName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("canonical");
    QTest::newRow("lower") << QStringLiteral("content-type") << QByteArray("Content-Type");
    QTest::newRow("upper") << QStringLiteral("CONTENT-TYPE") << QByteArray("Content-Type");
    QTest::newRow("mixed, three parts") << QStringLiteral("x-aPI-key") << QByteArray("X-Api-Key");
    QTest::newRow("digit then letter") << QStringLiteral("x-2fa") << QByteArray("X-2fa");
}

void TestHttpRequest::canonicalHeaderName()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, canonical);
    QCOMPARE(utils::CanonicalHeaderName(name), canonical);
}

void TestHttpRequest::wireForm_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<StringMap>("params");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("query");      // as received
    QTest::addColumn<QString>("sentBody");   // as received

    // wireForm() puts this query on every address it builds. A row that expects it back says the
    // address was left alone; any other value says the query was replaced.
    const QString stale = QStringLiteral("stale=1");
    // The encoded parameters are sent as the body in either case. Only the method spelled "GET" in
    // capitals also puts them in place of the address's query, as the next row with "get" shows.
    QTest::newRow("GET replaces the query") << "GET" << params641() << QString() << kEncoded641 << kEncoded641;
    QTest::newRow("get keeps the query") << "get" << params641() << QString() << stale << kEncoded641;
    QTest::newRow("POST keeps the query") << "POST" << params641() << QString() << stale << kEncoded641;
    // An empty map still replaces the query, so even "stale=1" has to be gone.
    QTest::newRow("GET, empty map: no query, no body") << "GET" << StringMap() << QString() << QString() << QString();
    // A body handed in ready-made takes the place of the encoded map both in the query and in the
    // body. The map passed along must leave no trace in either.
    QTest::newRow("GET, ready body stands in")
        << "GET" << params641() << QStringLiteral("key=%1&raw=1").arg(kSecret)
        << QStringLiteral("key=%1&raw=1").arg(kSecret) << QStringLiteral("key=%1&raw=1").arg(kSecret);
}

void TestHttpRequest::wireForm()
{
    QFETCH(QString, method);
    QFETCH(StringMap, params);
    QFETCH(QString, body);
    QFETCH(QString, query);
    QFETCH(QString, sentBody);

    const QString url = QStringLiteral("http://%1/idcard/query?stale=1").arg(m_sim.host());
    const auto r = utils::HttpRequest(method, url, params, {}, 5, body);
    QVERIFY2(r.ok(), qPrintable(r.error));

    const QJsonObject req = lastRequest();
    // The method has to arrive in the case it was given, so "get" is expected as "get" and not in
    // capitals.
    QCOMPARE(req.value("method").toString(), method);
    QCOMPARE(req.value("path").toString(), QStringLiteral("/idcard/query"));
    QCOMPARE(req.value("query").toString(), query);
    QCOMPARE(req.value("body").toString(), sentBody);
    const QJsonObject headers = req.value("headers").toObject();
    // A request without a body may leave the length out or give it as 0; both mean the same to the
    // receiver, so both pass.
    if (sentBody.isEmpty())
        QVERIFY(!headers.contains("Content-Length") || headers.value("Content-Length").toString() == "0");
    else
        QCOMPARE(headers.value("Content-Length").toString(), QString::number(sentBody.toUtf8().size()));
    // libcurl's own form Content-Type is not ours to add.
    QVERIFY(!headers.contains("Content-Type"));
}

// "Content-Type" and "content-type" share one canonical form, so only one header may go out. The
// map sorts capital C before small c, which makes the second spelling the later entry. The trace
// header shows that a name given in small letters is sent in its canonical form.
void TestHttpRequest::headers()
{
    const QString url = QStringLiteral("http://%1/idcard/query").arg(m_sim.host());
    // QMap order: "Content-Type" comes before "content-type", so the latter must win.
    const StringMap header{{QStringLiteral("Content-Type"), QStringLiteral("text/plain")},
                           {QStringLiteral("content-type"), QStringLiteral("application/x-www-form-urlencoded")},
                           {QStringLiteral("x-trace-id"), QStringLiteral("t1")}};
    const auto r = utils::HttpRequest(QStringLiteral("GET"), url, params641(), header, 5);
    QVERIFY2(r.ok(), qPrintable(r.error));

    const QJsonObject headers = lastRequest().value("headers").toObject();
    // The simulator joins repeated headers with ", ", so a duplicate would show here.
    QCOMPARE(headers.value("Content-Type").toString(), QStringLiteral("application/x-www-form-urlencoded"));
    QVERIFY(!headers.contains("content-type"));
    QCOMPARE(headers.value("X-Trace-Id").toString(), QStringLiteral("t1"));
    QVERIFY(!headers.contains("Cookie"));
}

// Each row sets either a value or an error, and the test compares both, so an error may not carry
// a value along. Status 200 alone counts as success, even with an empty body, while 201 is an
// error although its body arrives. The blank at the end of the status texts is part of them.
void TestHttpRequest::oddAnswers_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error");

    QTest::newRow("200, empty body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << false
                                     << QString() << QString();
    QTest::newRow("200, Connection: close, length")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello") << true
        << QStringLiteral("hello") << QString();
    // Without a Content-Length the body ends where the connection does, so this answer has to be
    // sent with closeAfter set; otherwise the client would wait for more until its time limit.
    QTest::newRow("200, Connection: close, read to end")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"error_code\":0}") << true
        << QStringLiteral("{\"error_code\":0}") << QString();
    QTest::newRow("201 with a body") << QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\nhello") << false
                                     << QString() << QStringLiteral("get content failed status code is 201 ");
    // A body that never ends: reading it would run into the time-out instead.
    QTest::newRow("404, body not read")
        << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 100000000\r\n\r\n") << false << QString()
        << QStringLiteral("get content failed status code is 404 ");
    QTest::newRow("502, no body") << QByteArray("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n") << false
                                  << QString() << QStringLiteral("get content failed status code is 502 ");
    // The relative Location leads to "/final" on the same server, which the test registers next to
    // each row's own path.
    QTest::newRow("redirect followed")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n") << false
        << QStringLiteral("final") << QString();
}

void TestHttpRequest::oddAnswers()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, closeAfter);
    QFETCH(QString, value);
    QFETCH(QString, error);

    // Each row gets a path of its own, made from its tag: "200, empty body" becomes
    // "/odd/200%2C%20empty%20body". Rows therefore cannot pick up each other's answers.
    const QByteArray path = "/odd/" + QUrl::toPercentEncoding(QString::fromUtf8(QTest::currentDataTag()));
    m_canned.setAnswer(path, raw, closeAfter);
    m_canned.setAnswer("/final", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal");

    QElapsedTimer clock;
    clock.start();
    const QString url = m_canned.url(QString::fromLatin1(path));
    const auto r = runAsync([url] { return utils::HttpRequest(QStringLiteral("GET"), url, params641(), {}, 3); });
    QCOMPARE(r.error, error);
    QCOMPARE(r.value, value);
    // The time limit of the request is 3 s, so finishing within 2.5 s shows that the answer itself
    // ended it. This is what proves that the 404 row does not wait for its announced 100000000
    // bytes.
    QVERIFY2(clock.elapsed() < 2500, "the answer should not wait for the time-out");
}

void TestHttpRequest::bodyCutShort()
{
    // 100 bytes are announced, 9 are sent, and then the connection closes. The part that did
    // arrive must not be handed on as a complete answer.
    m_canned.setAnswer("/short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part", true);
    const QString url = m_canned.url(QStringLiteral("/short"));
    const auto r = runAsync([url] { return utils::HttpRequest(QStringLiteral("GET"), url, params641(), {}, 3); });
    QVERIFY(!r.ok());
    // The answer came, so this is a read failure, not "no answer" and not a status.
    QVERIFY2(!r.error.startsWith(kNoAnswer), qPrintable(r.error));
    QVERIFY2(!r.error.startsWith("get content failed"), qPrintable(r.error));
    QVERIFY(!r.error.contains(kSecret));
}

Q_DECLARE_METATYPE(utils::RequestFate)

// Whether a failed request may have reached the server: "never sent" only when no byte of
// it left (refused, no name, no TLS session, unbuildable); anything that got as far as
// the server counts as maybe sent.
void TestHttpRequest::fate_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("url");
    QTest::addColumn<utils::RequestFate>("fate");

    // The probe is opened only to learn a free port number. Once it is closed nothing listens
    // there, so a connection to it is refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    m_canned.setAnswer("/fate-500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
    m_canned.setAnswer("/fate-reset", "", true);
    // The first request is delivered and answered before the client looks at the Location and
    // declines to go to another host. The provider has seen the request, so this counts as maybe
    // sent although the call fails.
    m_canned.setAnswer("/fate-away", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.2:9/\r\nContent-Length: 0\r\n\r\n");
    const QString get = QStringLiteral("GET");
    using F = utils::RequestFate;
    QTest::newRow("connection refused") << get << QStringLiteral("http://127.0.0.1:%1/q").arg(closedPort) << F::NeverSent;
    // Names under .invalid are reserved and do not resolve, so this row fails before there is an
    // address to connect to.
    QTest::newRow("name not found") << get << QStringLiteral("http://no-such-host.invalid/q") << F::NeverSent;
    // The canned server speaks no TLS and finds no request in the handshake bytes, so the session
    // does not come about. Those bytes did leave, but nothing of the request itself did, and that
    // is what the fate is judged by.
    QTest::newRow("TLS handshake fails") << get << QStringLiteral("https://127.0.0.1:%1/q").arg(m_canned.port())
                                         << F::NeverSent;
    QTest::newRow("unbuildable") << QStringLiteral("GE T") << m_canned.url(QStringLiteral("/q")) << F::NeverSent;
    QTest::newRow("time-out after sending") << get << m_canned.url(QStringLiteral("/silent")) << F::MaybeSent;
    QTest::newRow("closed after sending") << get << m_canned.url(QStringLiteral("/fate-reset")) << F::MaybeSent;
    QTest::newRow("error status") << get << m_canned.url(QStringLiteral("/fate-500")) << F::MaybeSent;
    QTest::newRow("redirect refused") << get << m_canned.url(QStringLiteral("/fate-away")) << F::MaybeSent;
    QTest::newRow("answered") << QStringLiteral("POST") << QStringLiteral("http://%1/idcard/query").arg(m_sim.host())
                              << F::Answered;
}

void TestHttpRequest::fate()
{
    QFETCH(QString, method);
    QFETCH(QString, url);
    QFETCH(utils::RequestFate, fate);
    // Starts as the opposite of what is expected, so a call that never sets it fails.
    auto got = std::make_shared<utils::RequestFate>(fate == utils::RequestFate::NeverSent ? utils::RequestFate::MaybeSent
                                                                                          : utils::RequestFate::NeverSent);
    const auto r = runAsync([method, url, got] {
        return utils::HttpRequest(method, url, params641(), {}, 1, QString(), got.get());
    });
    // Only an answered request may be ok. A 500 is an answer on the wire too, yet it has to come
    // back as an error with the fate "maybe sent".
    QCOMPARE(r.ok(), fate == utils::RequestFate::Answered);
    QCOMPARE(*got, fate);
}

// minMs is the least time a row has to take. It is 900 for the silent server, where only the limit
// of 1 s can end the wait, and 0 where the failure may come at once.
void TestHttpRequest::noAnswer_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("minMs");

    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();

    // The server drops the query before it looks up the path, so "/loop?again=1" finds this same
    // entry and each hop leads to the next. The client's own limit on redirects has to end the
    // chain.
    m_canned.setAnswer("/loop", "HTTP/1.1 302 Found\r\nLocation: /loop?again=1\r\nContent-Length: 0\r\n\r\n");
    const QString query = QStringLiteral("?key=%1&realname=x").arg(kSecret);
    QTest::newRow("connection refused") << QStringLiteral("http://127.0.0.1:%1/idcard/query%2").arg(closedPort).arg(query)
                                        << 3 << 0;
    QTest::newRow("silent server, 1 s") << m_canned.url(QStringLiteral("/silent") + query) << 1 << 900;
    QTest::newRow("too many redirects") << m_canned.url(QStringLiteral("/loop") + query) << 3 << 0;
    QTest::newRow("name not found") << QStringLiteral("http://no-such-host.invalid/idcard/query%1").arg(query) << 3 << 0;
}

void TestHttpRequest::noAnswer()
{
    QFETCH(QString, url);
    QFETCH(int, timeout);
    QFETCH(int, minMs);

    QElapsedTimer clock;
    clock.start();
    // "get" keeps the address's query, which then must not leak into the error either.
    const auto r = runAsync([url, timeout] { return utils::HttpRequest(QStringLiteral("get"), url, params641(), {}, timeout); });
    const qint64 ms = clock.elapsed();
    QVERIFY2(r.error.startsWith(kNoAnswer), qPrintable(r.error));
    QVERIFY(r.error.size() > kNoAnswer.size());
    // The key is in the address and in the form, and "realname" is a field name in both. Looking
    // for the two catches an error text that quotes either the address or the body.
    QVERIFY2(!r.error.contains(kSecret) && !r.error.contains("realname"), qPrintable(r.error));
    // The upper bound grows with the row's limit: 1 s allows up to 2500 ms and 3 s up to 4500 ms.
    // The extra 1500 ms is room for a slow machine.
    QVERIFY2(ms >= minMs && ms < timeout * 1000 + 1500, qPrintable(QString::number(ms)));
}

// Zero and negative limits must neither mean "no limit" nor fail at once. Both have to fall back
// to the same default.
void TestHttpRequest::timeoutDefault_data()
{
    QTest::addColumn<int>("timeout");
    QTest::newRow("0") << 0;
    QTest::newRow("-3") << -3;
}

void TestHttpRequest::timeoutDefault()
{
    QFETCH(int, timeout);
    const QString url = m_canned.url(QStringLiteral("/silent"));
    QElapsedTimer clock;
    clock.start();
    const auto r = runAsync([url, timeout] { return utils::HttpRequest(QStringLiteral("GET"), url, {}, {}, timeout); });
    const qint64 ms = clock.elapsed();
    QVERIFY2(r.error.startsWith(kNoAnswer), qPrintable(r.error));
    // The window lies around a default of five seconds: slightly less is accepted for timer
    // rounding, two seconds more for a busy machine. A change of the default has to change these
    // bounds too.
    QVERIFY2(ms >= 4800 && ms < 7000, qPrintable(QString::number(ms)));
}

// The first two rows have a malformed address, with an unclosed bracket and without a scheme; the
// others have a malformed method. Port 1 in the latter does not matter, as the request has to fail
// before a connection is tried.
void TestHttpRequest::unbuildable_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("url");
    QTest::newRow("unparseable url") << QStringLiteral("GET") << QStringLiteral("http://[::1/idcard/query?key=%1").arg(kSecret);
    QTest::newRow("no scheme") << QStringLiteral("GET") << QStringLiteral("idcard/query?key=%1").arg(kSecret);
    QTest::newRow("method with a blank") << QStringLiteral("GE T") << QStringLiteral("http://127.0.0.1:1/?key=%1").arg(kSecret);
    QTest::newRow("empty method") << QString() << QStringLiteral("http://127.0.0.1:1/?key=%1").arg(kSecret);
}

void TestHttpRequest::unbuildable()
{
    QFETCH(QString, method);
    QFETCH(QString, url);
    const auto r = utils::HttpRequest(method, url, params641(), {}, 1);
    QVERIFY(!r.ok());
    // The "no answer" prefix is kept for requests that were attempted. One that could not be put
    // together needs another text, and since parsers like to quote their input, the key is
    // searched for as well.
    QVERIFY2(!r.error.startsWith(kNoAnswer), qPrintable(r.error));
    QVERIFY(!r.error.contains(kSecret));
}

void TestHttpRequest::https_data()
{
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("ok");
    // Trusted first: the untrusted row then proves no verified connection is reused.
    QTest::newRow("trusted, 127.0.0.1") << true << QStringLiteral("127.0.0.1") << true;
    // The same server is reached by name, so its certificate has to be valid for "localhost" as
    // well as for the address.
    QTest::newRow("trusted, localhost") << true << QStringLiteral("localhost") << true;
    QTest::newRow("system store only") << false << QStringLiteral("127.0.0.1") << false;
    // Shows that a failed verification leaves nothing behind that would spoil later requests once
    // the bundle is set again.
    QTest::newRow("trusted again") << true << QStringLiteral("127.0.0.1") << true;
}

void TestHttpRequest::https()
{
    QFETCH(bool, trustCa);
    QFETCH(QString, host);
    QFETCH(bool, ok);
    // An empty name leaves the system's store alone in force, which does not know the simulator's
    // authority.
    utils::SetExtraCaBundle(trustCa ? m_sim.caFile() : QString());
    const QString url = QStringLiteral("https://%1:%2/telecom/query").arg(host).arg(m_sim.tlsPort());
    const auto r = utils::HttpRequest(QStringLiteral("GET"), url, params641(), {}, 5);
    QCOMPARE(r.ok(), ok);
    if (ok) {
        const QJsonObject answer = QJsonDocument::fromJson(r.value.toUtf8()).object();
        // The default of -1 matters: with a body that is not JSON, or has no error_code, a default
        // of 0 would pass as success.
        QCOMPARE(answer.value("error_code").toInt(-1), 0);
        QCOMPARE(lastRequest().value("query").toString(), kEncoded641);
    } else {
        // A certificate that fails verification is reported like a connection that gave no answer,
        // not as an HTTP status.
        QVERIFY2(r.error.startsWith(kNoAnswer), qPrintable(r.error));
        QVERIFY(!r.error.contains(kSecret));
    }
}

void TestHttpRequest::catalogueSchemes_data()
{
    QTest::addColumn<bool>("forceHttps");
    QTest::newRow("default build: https everywhere") << true;
    QTest::newRow("http opt-out: the entries' own schemes") << false;
}

// Each of the seven interfaces, built as the catalogue builds it, against the simulator:
// https reaches its TLS port with the certificate verified; the opt-out keeps 642 alone on
// https.
void TestHttpRequest::catalogueSchemes()
{
    // The person below has all four fields filled in, so that whichever of them an interface asks
    // for is there. Each pass of the loop then takes copies of the interface's header and
    // parameters from the catalogue, enters the key first and the person's fields second, and
    // sends the result.
    QFETCH(bool, forceHttps);
    QVERIFY(global::BuildForcesHttps());  // the default build
    utils::SetExtraCaBundle(m_sim.caFile());
    global::ApiHosts hosts{m_sim.host(), m_sim.host(), m_sim.tlsHost(), m_sim.host()};
    hosts.forceHttps = forceHttps;
    global::InitCatalogue(hosts);
    model::Persons person;
    person.Realname = QStringLiteral("张三");
    person.Idcard = QStringLiteral("11010519491231002X");
    person.Mobile = QStringLiteral("13800138000");
    person.Bankcard = QStringLiteral("4111111111111111");
    QCOMPARE(global::ApiList().size(), 7);
    for (const QString& api : global::ApiList()) {
        const bool https = forceHttps || api.startsWith(QStringLiteral("[642]"));
        const QString url = global::GetApiInfoStr(api, QStringLiteral("url"));
        // The host is checked together with the scheme and the closing slash, so a right scheme
        // with the wrong port fails here before anything is sent.
        QVERIFY2(url.startsWith(https ? QStringLiteral("https://%1/").arg(m_sim.tlsHost())
                                      : QStringLiteral("http://%1/").arg(m_sim.host())),
                 qPrintable(url));
        StringMap header = global::GetApiInfoMap(api, QStringLiteral("header"));
        StringMap params = global::GetApiInfoMap(api, QStringLiteral("params"));
        widgets::ApplyKeyRule(global::AuthPlace::Params, kSecret, header, params);
        widgets::ApplyFieldRule(params, person);
        const auto r = utils::HttpRequest(QStringLiteral("GET"), url, params, header, 5);
        QVERIFY2(r.ok(), qPrintable(api + QStringLiteral(": ") + r.error));
        QCOMPARE(QJsonDocument::fromJson(r.value.toUtf8()).object().value("error_code").toInt(-1), 0);
        // The scheme is also read from the simulator's log, which shows how the request really
        // arrived and not merely what the address said.
        QCOMPARE(lastRequest().value("scheme").toString(), https ? QStringLiteral("https") : QStringLiteral("http"));
    }
    // The catalogue is global, so the default hosts are restored for whatever runs next.
    global::InitCatalogue();
}

void TestHttpRequest::redirects_data()
{
    QTest::addColumn<bool>("fromTls");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("target");  // "trap2" (127.0.0.2), "trapPort" (127.0.0.1, other port),
                                          // "trapHttp" (https -> http), "self", "upgrade"
    QTest::addColumn<bool>("followed");
    // Five codes with four targets each give 20 rows, and two more follow. The rule must not
    // depend on the code: for each of them another host, another port and a step down to http are
    // refused, while the same origin is followed.
    for (int code : {301, 302, 303, 307, 308}) {
        QTest::addRow("%d to 127.0.0.2", code) << false << code << "trap2" << false;
        QTest::addRow("%d to another port", code) << false << code << "trapPort" << false;
        QTest::addRow("%d https to http", code) << true << code << "trapHttp" << false;
        QTest::addRow("%d same host", code) << false << code << "self" << true;
    }
    QTest::newRow("307 https same host") << true << 307 << "self" << true;
    // A change of scheme is accepted in this direction only, from http up to https on the same
    // host.
    QTest::newRow("302 http to https, same host") << false << 302 << "upgrade" << true;
}

// Against a loopback pair: the provider simulator answers with a redirect, a second server
// waits at the target. A target of another host, port or a downgrade gets nothing at all;
// the request fails with the redirect text, and no answer of that server can become a verdict.
void TestHttpRequest::redirects()
{
    QFETCH(bool, fromTls);
    QFETCH(int, code);
    QFETCH(QString, target);
    QFETCH(bool, followed);
    utils::SetExtraCaBundle(m_sim.caFile());

    // Both traps listen in every row, not just the one the row aims at, so a request that strays
    // to the other one is noticed too.
    Trap trap2, trapPort;
    QVERIFY(trap2.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    QVERIFY(trapPort.listen(QHostAddress::LocalHost));
    const QString origin = fromTls ? QStringLiteral("https://%1").arg(m_sim.tlsHost()) : QStringLiteral("http://%1").arg(m_sim.host());
    // The target's query names no behaviour, so a followed redirect gets a plain answer.
    const QString path = QStringLiteral("/idcard/query?sim=none&key=") + kSecret;
    QString location;
    if (target == "trap2")
        location = trap2.origin("http") + path;
    else if (target == "trapPort")
        location = trapPort.origin("http") + path;
    else if (target == "trapHttp")
        location = trapPort.origin("http") + path;
    else if (target == "self")
        location = path;  // relative: the same scheme, host and port
    else
        location = QStringLiteral("https://%1%2").arg(m_sim.tlsHost(), path);

    // These two parameters tell the simulator to answer the first request with the redirect. The
    // Location is itself a form value here and is escaped on its way out, so its own "&" and "="
    // cannot be mistaken for further parameters.
    StringMap params = params641();
    params.insert(QStringLiteral("sim"), QStringLiteral("redirect-%1").arg(code));
    params.insert(QStringLiteral("sim_location"), location);
    const QString url = origin + QStringLiteral("/idcard/query");
    const auto r = runAsync([url, params] { return utils::HttpRequest(QStringLiteral("GET"), url, params, {}, 5); });

    const QJsonArray log = m_sim.requests();
    if (followed) {
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(QJsonDocument::fromJson(r.value.toUtf8()).object().value("error_code").toInt(-1), 0);
        QCOMPARE(log.size(), 2);
        const QJsonObject second = log.at(1).toObject();
        // The second request has to carry the query of the Location, "sim=none&key=…", and not the
        // form of the first one. Sending the first query again would ask for another redirect.
        QCOMPARE(second.value("query").toString(), path.mid(path.indexOf('?') + 1));
        QCOMPARE(second.value("scheme").toString(),
                 fromTls || target == "upgrade" ? QStringLiteral("https") : QStringLiteral("http"));
        // 307 and 308 repeat the body; the others continue with a GET without one.
        const bool repeat = code == 307 || code == 308;
        QCOMPARE(second.value("body").toString(), repeat ? QString::fromUtf8(utils::EncodeForm(params)) : QString());
    } else {
        QVERIFY(!r.ok());
        // The text is built with an empty target and only its first five characters are compared,
        // because what follows depends on the target. The next check looks for that target's
        // origin.
        QVERIFY2(r.error.startsWith(utils::RedirectRefusedError(QString()).left(5)), qPrintable(r.error));
        const Trap& trap = target == "trap2" ? trap2 : trapPort;
        QVERIFY2(r.error.contains(trap.origin(QStringLiteral("http"))), qPrintable(r.error));
        QVERIFY(!r.error.contains(kSecret));
        QCOMPARE(log.size(), 1);
        // The request has returned: a connection it made would already wait at the server.
        QCoreApplication::processEvents();
        // Both counters are added up, since no row that is refused may reach either trap. Looking
        // at the bytes as well covers what a connection might have carried.
        QCOMPARE(trap2.connections() + trapPort.connections(), 0);
        QVERIFY(trap2.bytes().isEmpty() && trapPort.bytes().isEmpty());
    }
}

void TestHttpRequest::answerBodyCap_data()
{
    QTest::addColumn<QString>("source");  // "sim:<behaviour>" or "canned"
    QTest::addColumn<QByteArray>("raw");  // canned answer
    QTest::addColumn<int>("bodySize");    // -1: the request fails with the cap's text

    // A body of exactly the allowed size. The announced lengths below are written as numbers,
    // 1048576 for the cap and 1048577 for one byte more, so they have to follow if kMaxAnswerBytes
    // changes.
    const QByteArray atCap(utils::kMaxAnswerBytes, 'x');
    QTest::newRow("2 MiB with its length") << "sim:oversize" << QByteArray() << -1;
    QTest::newRow("endless chunked") << "sim:endless" << QByteArray() << -1;
    // No body byte follows, so the announced length alone has to be enough for the refusal.
    QTest::newRow("length over the cap, nothing sent")
        << "canned" << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n") << -1;
    QTest::newRow("exactly the cap") << "canned"
                                     << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n") + atCap
                                     << int(utils::kMaxAnswerBytes);
    // Nothing is announced here, so the excess can be found only by counting while reading.
    QTest::newRow("one byte over, no length")
        << "canned" << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") + atCap + 'x' << -1;
}

// A body longer than any answer is read up to the cap only and fails the request.
void TestHttpRequest::answerBodyCap()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, raw);
    QFETCH(int, bodySize);
    QString url;
    StringMap params = params641();
    if (source.startsWith(QStringLiteral("sim:"))) {
        url = QStringLiteral("http://%1/idcard/query").arg(m_sim.host());
        // Cuts off "sim:" and passes the rest on as the behaviour asked of the simulator, for
        // instance "oversize".
        params.insert(QStringLiteral("sim"), source.mid(4));
    } else {
        const QByteArray path = "/cap/" + QUrl::toPercentEncoding(QString::fromUtf8(QTest::currentDataTag()));
        m_canned.setAnswer(path, raw, true);
        url = m_canned.url(QString::fromLatin1(path));
    }
    QElapsedTimer clock;
    clock.start();
    const auto r = runAsync([url, params] { return utils::HttpRequest(QStringLiteral("GET"), url, params, {}, 5); });
    if (bodySize < 0) {
        QCOMPARE(r.error, utils::OversizeError());
        QVERIFY2(clock.elapsed() < 4000, "stops at the cap, not at the time-out");
    } else {
        QVERIFY2(r.ok(), qPrintable(r.error));
        // The body is plain ASCII, so the number of characters in the QString equals the number of
        // bytes received.
        QCOMPARE(r.value.size(), bodySize);
    }
}

void TestHttpRequest::concurrentCallers()
{
    constexpr int kThreads = 20;
    constexpr int kPerThread = 5;
    const QString url = QStringLiteral("http://%1/idcard/query").arg(m_sim.host());
    // One slot for each thread, created before any thread starts. Each writes to its own slot
    // only, so no lock is needed, and the checks are made after the join because QVERIFY would
    // return from the worker's lambda alone and not from the test.
    std::vector<QString> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it. The rest is taken by reference, which
        // holds because the threads are joined before this function ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                StringMap p = params641();
                // Thread 3, request 2 gives "110105194900030002". Every request thus has a number
                // of its own, and the echo in the answer shows at once if two callers were given
                // each other's result.
                const QString idcard = QStringLiteral("1101051949%1%2").arg(t, 4, 10, QChar('0')).arg(i, 4, 10, QChar('0'));
                p[QStringLiteral("idcard")] = idcard;
                p[QStringLiteral("realname")] = QStringLiteral("用户%1").arg(t);
                const auto r = utils::HttpRequest(QStringLiteral("GET"), url, p, {}, 10);
                const QJsonObject result = QJsonDocument::fromJson(r.value.toUtf8()).object().value("result").toObject();
                if (!r.ok() || result.value("idcard").toString() != idcard
                    || result.value("realname").toString() != p[QStringLiteral("realname")]) {
                    failures[size_t(t)] = r.ok() ? QStringLiteral("wrong answer: ") + r.value : r.error;
                    return;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        QVERIFY2(failures[size_t(t)].isEmpty(), qPrintable(QStringLiteral("thread %1: %2").arg(t).arg(failures[size_t(t)])));
    // 20 threads with 5 requests each make 100. A smaller count would mean a request was lost, a
    // larger one that some request was sent twice.
    QCOMPARE(m_sim.requests().size(), kThreads * kPerThread);
}

void TestHttpRequest::deadKeptAliveConnection_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("method");
    QTest::newRow("http GET") << false << QStringLiteral("GET");
    QTest::newRow("http POST") << false << QStringLiteral("POST");
    QTest::newRow("https GET") << true << QStringLiteral("GET");
    QTest::newRow("https POST") << true << QStringLiteral("POST");
}

// A kept-alive connection that the server closes after reading a request, without answering:
// the request may have been taken (and paid for), so it is reported as maybe sent and never
// sent again on a fresh connection. The next request still goes through.
void TestHttpRequest::deadKeptAliveConnection()
{
    QFETCH(bool, tls);
    QFETCH(QString, method);
    if (tls && !QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS backend for the test server");
#ifdef Q_OS_WIN
    if (tls)
        QSKIP("the in-process TLS server is Qt's Schannel backend, which under Wine cannot load the test certificate chain");
#endif
    DroppingServer server;
    // The certificate and key are looked for in the folder of the authority's file, so that the
    // client, which is given that authority next, accepts this server.
    QVERIFY(server.listen(tls ? QFileInfo(m_sim.caFile()).absolutePath() : QString()));
    utils::SetExtraCaBundle(m_sim.caFile());

    struct Outcome {
        utils::Result<QString> result;
        utils::RequestFate fate = utils::RequestFate::NeverSent;
    };
    // One thread for all three, so that the second goes out on the first one's connection.
    const QStringList urls{server.url(QStringLiteral("/first")), server.url(QStringLiteral("/second")),
                           server.url(QStringLiteral("/third"))};
    auto fut = std::async(std::launch::async, [urls, method] {
        // The vector gets its full size before the first request, because a pointer to each
        // element's fate is handed out and growing it later would move the elements.
        std::vector<Outcome> out(size_t(urls.size()));
        for (qsizetype i = 0; i < urls.size(); ++i)
            out[size_t(i)].result = utils::HttpRequest(method, urls[i], params641(), {}, 5, QString(), &out[size_t(i)].fate);
        return out;
    });
    (void)QTest::qWaitFor([&] { return fut.wait_for(0ms) == std::future_status::ready; }, 20000);
    const std::vector<Outcome> out = fut.get();

    // Exactly three entries in this order are the proof that nothing was sent again: a repeat of
    // the dropped request would put "/second" in twice.
    QCOMPARE(server.received(), (QList<QByteArray>{"/first", "/second", "/third"}));
    QCOMPARE(out[0].result.value, QStringLiteral("/first"));
    QCOMPARE(out[0].fate, utils::RequestFate::Answered);
    QVERIFY2(!out[1].result.ok(), qPrintable(out[1].result.value));
    QVERIFY2(out[1].result.error.startsWith(kNoAnswer), qPrintable(out[1].result.error));
    QCOMPARE(out[1].fate, utils::RequestFate::MaybeSent);
    QVERIFY2(out[2].result.ok(), qPrintable(out[2].result.error));
    QCOMPARE(out[2].result.value, QStringLiteral("/third"));
}

// Pins down the rules by which the simulator judges, since other tests rely on its verdicts. The
// identity numbers differ only in the last character, the check digit. By the Luhn sum the first
// card gives 30, a multiple of 10, and the second gives 31. The row with both a valid identity
// number and an invalid card expects "1", so the identity number decides there.
void TestHttpRequest::simulatorVerdicts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<StringMap>("params");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("res");       // as text, whatever JSON type it came in
    QTest::addColumn<QString>("idField");   // "orderid" or "jobid"

    const QString goodId = QStringLiteral("11010519491231002X");
    const QString badId = QStringLiteral("110105194912310021");
    const QString goodCard = QStringLiteral("4111111111111111");
    const QString badCard = QStringLiteral("4111111111111112");
    const QString key = QStringLiteral("key");
    QTest::newRow("641 valid check digit") << "/idcard/query" << StringMap{{key, kSecret}, {"idcard", goodId}} << 0 << "1" << "orderid";
    QTest::newRow("641 wrong check digit") << "/idcard/query" << StringMap{{key, kSecret}, {"idcard", badId}} << 0 << "2" << "orderid";
    QTest::newRow("643 Luhn valid") << "/verifybankcard/query" << StringMap{{key, kSecret}, {"bankcard", goodCard}} << 0 << "1" << "orderid";
    QTest::newRow("645 Luhn invalid") << "/bankcard_mobile/query" << StringMap{{key, kSecret}, {"bankcard", badCard}} << 0 << "2" << "orderid";
    QTest::newRow("647 by idcard") << "/verifybankcard4/query" << StringMap{{key, kSecret}, {"idcard", goodId}, {"bankcard", badCard}} << 0 << "1" << "jobid";
    // A missing key and an empty one lead to the same error code. This row leaves the id field
    // blank and so makes no claim about it, while the next one expects a job id even with the
    // error.
    QTest::newRow("no key") << "/idcard/query" << StringMap{{"idcard", goodId}} << 10001 << QString() << QString();
    QTest::newRow("empty key, 646") << "/verifybankcard3/query" << StringMap{{key, QString()}, {"idcard", goodId}} << 10001 << QString() << "jobid";
}

void TestHttpRequest::simulatorVerdicts()
{
    QFETCH(QString, path);
    QFETCH(StringMap, params);
    QFETCH(int, errorCode);
    QFETCH(QString, res);
    QFETCH(QString, idField);

    const auto r = utils::HttpRequest(QStringLiteral("GET"), QStringLiteral("http://%1%2").arg(m_sim.host(), path), params, {}, 5);
    QVERIFY2(r.ok(), qPrintable(r.error));
    const QJsonObject answer = QJsonDocument::fromJson(r.value.toUtf8()).object();
    QCOMPARE(answer.value("error_code").toInt(-1), errorCode);
    const QJsonObject result = answer.value("result").toObject();
    // A refused key is recognised by its reason text, and no verdict is looked at. Otherwise the
    // verdict is compared as text, because it may come as a number or as a string.
    if (errorCode == 10001)
        QCOMPARE(answer.value("reason").toString(), QStringLiteral("错误的请求KEY"));
    else
        QCOMPARE(result.value("res").toVariant().toString(), res);
    if (!idField.isEmpty())
        QVERIFY(!result.value(idField).toString().isEmpty());
}

void TestHttpRequest::simulatorKeyExpires()
{
    // A simulator of its own, because its behaviour is set by flags at the start and m_sim has to
    // stay without them. Its log is separate too, so the count at the end covers these three
    // requests alone.
    testsupport::ProviderSim sim;
    QString error;
    QVERIFY2(sim.start({QStringLiteral("--error-10001-after"), QStringLiteral("2"), QStringLiteral("--tls-port"),
                        QStringLiteral("-1")}, &error),
             qPrintable(error));
    const QString url = QStringLiteral("http://%1/idcard/query").arg(sim.host());
    QList<int> codes;
    QSet<QString> ids;
    for (int i = 0; i < 3; ++i) {
        const auto r = utils::HttpRequest(QStringLiteral("GET"), url, params641(), {}, 5);
        QVERIFY2(r.ok(), qPrintable(r.error));
        const QJsonObject answer = QJsonDocument::fromJson(r.value.toUtf8()).object();
        codes << answer.value("error_code").toInt(-1);
        ids << answer.value("result").toObject().value("orderid").toString();
    }
    // The flag's value of 2 lets two requests through, and the third gets the error code. The call
    // itself still succeeds for all three, since a refused key is a regular answer with status
    // 200.
    QCOMPARE(codes, (QList<int>{0, 0, 10001}));
    QCOMPARE(ids.size(), 3);  // two distinct order ids and the empty one of the failure
    QCOMPARE(sim.requests().size(), 3);
}

// The first two rows fail in HttpRequest, so their error code is not looked at. In the last two
// the transfer succeeds and the trouble is in the body, which only the caller can judge.
void TestHttpRequest::simulatorFailures_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("errorPrefix");  // empty: an answer is expected
    QTest::addColumn<int>("errorCode");        // -1: the body is not JSON
    QTest::newRow("drop") << "--fail-drop" << kNoAnswer << 0;
    QTest::newRow("500") << "--fail-500" << QStringLiteral("get content failed status code is 500 ") << 0;
    QTest::newRow("not JSON") << "--fail-nonjson" << QString() << -1;
    QTest::newRow("10100") << "--fail-10100" << QString() << 10100;
}

void TestHttpRequest::simulatorFailures()
{
    QFETCH(QString, flag);
    QFETCH(QString, errorPrefix);
    QFETCH(int, errorCode);
    testsupport::ProviderSim sim;
    QString error;
    QVERIFY2(sim.start({flag, QStringLiteral("100"), QStringLiteral("--tls-port"), QStringLiteral("-1")}, &error),
             qPrintable(error));
    const QString url = QStringLiteral("http://%1/verifybankcard4/query").arg(sim.host());
    const auto r = utils::HttpRequest(QStringLiteral("GET"), url, params641(), {}, 5);
    if (!errorPrefix.isEmpty()) {
        // A failed request has no body to examine, so such rows end here.
        QVERIFY2(r.error.startsWith(errorPrefix), qPrintable(r.error));
        return;
    }
    QVERIFY2(r.ok(), qPrintable(r.error));
    QJsonParseError parse{};
    const QJsonObject answer = QJsonDocument::fromJson(r.value.toUtf8(), &parse).object();
    if (errorCode < 0) {
        QVERIFY(parse.error != QJsonParseError::NoError);
        return;
    }
    QCOMPARE(answer.value("error_code").toInt(-1), errorCode);
    // The detail is converted through a variant, so it counts as present whether it came as a
    // number or as a string.
    QVERIFY(!answer.value("result").toObject().value("error_code_detail").toVariant().toString().isEmpty());
}

// Only a core application is created, so this runs without a display. The event loop it brings is
// still needed by the servers in this process.
QTEST_GUILESS_MAIN(TestHttpRequest)
#include "tst_httprequest.moc"
