// Judging provider answers into verdicts, and the request templates a worker fills.
#include "global/api.h"
#include "global/params.h"
#include "global/runstate.h"
#include "support/logcapture.h"
#include "support/providersim.h"
#include "support/runrecorder.h"
#include "utils/log.h"
#include "run/apirequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <atomic>
#include <optional>
#include <thread>

using namespace widgets;
using model::Verdict;

// Feeds provider answers to EvaluateAnswer and compares the verdict and the pause flag, then sends
// whole requests through ApiRequstDispatch to local servers. The answer rules come from the
// catalogue by api name, so the catalogue is set up before the first test. Tests about masking
// register the key or fill in the record first, then capture the log, and check both the verdict
// and the captured lines. Where the server lives in the test itself, the request runs on a second
// thread while the test's event loop serves it. The metatype declaration lets verdicts stand in
// the data tables.
Q_DECLARE_METATYPE(model::Verdict)

namespace model {
// How QCOMPARE shows a verdict that differs.
char* toString(const Verdict& v)
{
    // The text is allocated for QCOMPARE, which frees it after printing. QCOMPARE finds this
    // overload through the namespace of Verdict, so it has to stay in model.
    return QTest::toString(QStringLiteral("{result \"%1\", message \"%2\", jobId \"%3\"}")
                               .arg(v.result, v.message, v.jobId));
}
}  // namespace model

namespace {
const QString k641 = QStringLiteral("[641]身份证实名认证(Tovra)");
const QString k642 = QStringLiteral("[642]三网手机实名制认证[简](Tovra)");
const QString k646 = QStringLiteral("[646]银行卡三要素核验[简](Tovra)");
const QString kEchoKey = QStringLiteral("EchoKey0123456789abcdefGHIJKLmno");  // 32 like an AppKey

// Every byte as %XX, in upper or lower case hex.
QString percentAll(const QString& text, bool upper)
{
    QString out;
    for (char c : text.toUtf8()) {
        // The case changes just the hex digits: K is byte 4b and gives %4B or %4b, while 0 gives
        // %30 either way. Both spellings decode to the same key, so the masking has to know both.
        const QString hex = QString::fromLatin1(QByteArray(1, c).toHex());
        out += QLatin1Char('%') + (upper ? hex.toUpper() : hex);
    }
    return out;
}
}  // namespace

class TestDispatch : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the other slots and their data functions, so the lookups by
    // api name find a filled catalogue.
    void initTestCase() { global::InitCatalogue(); }

    void evaluate_data()
    {
        QTest::addColumn<QString>("api");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<bool>("paused");

        QTest::newRow("641 success") << k641
            << QByteArray(R"({"error_code":0,"reason":"R","result":{"res":1,"orderid":"J"}})")
            << Verdict{"1", "R", "J"} << false;
        // JSON has one number type, so a whole value written as 2.0 must give the text "2", the
        // same as 2 would.
        QTest::newRow("res 2.0 is 2") << k641
            << QByteArray(R"({"error_code":0,"reason":"R","result":{"res":2.0,"orderid":"J"}})")
            << Verdict{"2", "R", "J"} << false;
        QTest::newRow("res as text") << k641
            << QByteArray(R"({"error_code":0,"reason":"R","result":{"res":"2","orderid":"J"}})")
            << Verdict{"2", "R", "J"} << false;
        QTest::newRow("642 without resmsg takes reason") << k642
            << QByteArray(R"({"error_code":0,"reason":"R","result":{"res":1,"orderid":"J"}})")
            << Verdict{"1", "R", "J"} << false;
        // With both texts present resmsg becomes the message; the row above shows reason stepping
        // in when resmsg is absent.
        QTest::newRow("642 resmsg wins") << k642
            << QByteArray(R"({"error_code":0,"reason":"R","result":{"res":1,"orderid":"J","resmsg":"M"}})")
            << Verdict{"1", "M", "J"} << false;
        QTest::newRow("10001 pauses") << k641
            << QByteArray(R"({"error_code":10001,"reason":"R","result":null})")
            << Verdict{"查询失败", "10001:R", ""} << true;
        // A code pauses by pattern, not by being an error. Under ^100[0-9]{2}$, which later tests
        // pass in, 10001 matches, 10100 fails at its third digit and 1000 is one digit short.
        QTest::newRow("10100 does not pause") << k641
            << QByteArray(R"({"error_code":10100,"reason":"R"})")
            << Verdict{"查询失败", "10100:R", ""} << false;
        QTest::newRow("1000 does not pause") << k641
            << QByteArray(R"({"error_code":1000,"reason":"R"})")
            << Verdict{"查询失败", "1000:R", ""} << false;
        // This api puts a detail code between the code and the reason, giving 10001:5:R, and keeps
        // the job id on a failure too.
        QTest::newRow("646 detail") << k646
            << QByteArray(R"({"error_code":10001,"reason":"R","result":{"error_code_detail":5,"jobid":"J9"}})")
            << Verdict{"查询失败", "10001:5:R", "J9"} << true;
        // Without a usable code the answer is a failure whose message starts with an empty code,
        // hence ":R". It must not be taken for code 0, which would mean success.
        QTest::newRow("missing code") << k641 << QByteArray(R"({"reason":"R"})")
            << Verdict{"查询失败", ":R", ""} << false;
        QTest::newRow("null code") << k641 << QByteArray(R"({"error_code":null,"reason":"R"})")
            << Verdict{"查询失败", ":R", ""} << false;
        // The code has to be a JSON number. This is stricter than for res, where the text "2" is
        // accepted above.
        QTest::newRow("text 0 is no success") << k641 << QByteArray(R"({"error_code":"0","reason":"R"})")
            << Verdict{"查询失败", ":R", ""} << false;
        // The fraction is dropped before the comparison with 0, so 0.5 counts as success and res
        // is read as usual.
        QTest::newRow("0.5 truncates to success") << k641
            << QByteArray(R"({"error_code":0.5,"reason":"R","result":{"res":1,"orderid":"J"}})")
            << Verdict{"1", "R", "J"} << false;
        // Code 0 decides that the query succeeded; a null result then leaves the result and job id
        // empty instead of turning the verdict into a failure.
        QTest::newRow("result null") << k641 << QByteArray(R"({"error_code":0,"reason":"R","result":null})")
            << Verdict{"", "R", ""} << false;
        // The message is just the separator between an empty code and an empty reason. A list or
        // broken text takes the other path, tested in notJsonFailsWithoutPause.
        QTest::newRow("json null is an empty object") << k641 << QByteArray("null")
            << Verdict{"查询失败", ":", ""} << false;
        QTest::newRow("no reason") << k641 << QByteArray(R"({"error_code":10100})")
            << Verdict{"查询失败", "10100:", ""} << false;
        // Values of an unexpected kind are kept as text instead of being dropped: true becomes
        // "true", 42 becomes "42" and a list its compact JSON.
        QTest::newRow("odd kinds become text") << k646
            << QByteArray(R"({"error_code":0,"reason":"R","result":{"res":true,"jobid":42,"message":[1,"a"]}})")
            << Verdict{"true", "[1,\"a\"]", "42"} << false;
    }

    void evaluate()
    {
        QFETCH(QString, api);
        QFETCH(QByteArray, body);
        QFETCH(Verdict, verdict);
        QFETCH(bool, paused);
        // Starts as the opposite of the expected flag, so a row passes only if EvaluateAnswer
        // writes the flag itself, for true as well as for false.
        bool wasPaused = !paused;
        const Verdict got = EvaluateAnswer(body, global::DescriptorOf(api).answer,
                                           global::GetApiInfoStr(api, "codeExp"), &wasPaused);
        QCOMPARE(got, verdict);
        QCOMPARE(wasPaused, paused);
    }

    void notJsonFailsWithoutPause_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("html") << QByteArray("<html>oops</html>");
        QTest::newRow("list") << QByteArray("[1,2]");
        QTest::newRow("empty") << QByteArray("");
    }
    // A body that is no JSON object gets 处理失败, apart from the 查询失败 of a provider that answered
    // with an error code. The flag starts true, so it has to be cleared and not merely left alone.
    void notJsonFailsWithoutPause()
    {
        QFETCH(QByteArray, body);
        bool paused = true;
        const Verdict got = EvaluateAnswer(body, global::DescriptorOf(k641).answer, "^100[0-9]{2}$", &paused);
        QCOMPARE(got.result, QStringLiteral("处理失败"));
        QVERIFY(!got.message.isEmpty());
        QCOMPARE(got.jobId, QString());
        QVERIFY(!paused);
    }

    // A provider that echoes the AppKey: no verdict text holds it, plain or percent-encoded,
    // and no diagnostic line either. Long texts are cut with a mark, after the masking.
    void echoedKeyMaskedAndLongTextsCut_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("orderid");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<QString>("jobid");
        const QString masked = utils::MaskKey(kEchoKey);
        // The mark gives the length after masking, and 1000 characters are kept before it. In the
        // last row a 32-character key in a text of 5000 shrinks to 8, so the length is 980 + 8 +
        // 3988 = 4976 and the kept part is 980 + 8 + 12 = 1000.
        const QString mark5000 = QStringLiteral("…[已截断，原长 5000 字符]");
        QTest::newRow("plain in reason and job id") << "bad key " + kEchoKey << kEchoKey << "bad key " + masked << masked;
        QTest::newRow("percent-encoded, upper hex") << "k=" + percentAll(kEchoKey, true) << "J" << "k=" + masked << "J";
        QTest::newRow("percent-encoded, lower hex") << percentAll(kEchoKey, false) + "!" << "J" << masked + "!" << "J";
        // Ten plain characters, five escaped ones and 17 plain ones: neither a search for the
        // plain key nor one for the fully escaped key would find this mix.
        QTest::newRow("partly encoded") << kEchoKey.left(10) + percentAll(kEchoKey.mid(10, 5), true) + kEchoKey.mid(15)
                                        << "J" << masked << "J";
        // 31 of the 32 characters agree, yet the text stays as it is: masking needs the whole key
        // and does not hide lookalikes.
        QTest::newRow("not the key: one character off")
            << kEchoKey.left(31) + "X" << "J" << kEchoKey.left(31) + "X" << "J";
        QTest::newRow("long reason cut") << QString(5000, u'x') << "J" << QString(1000, u'x') + mark5000 << "J";
        // Masked first: the cut cannot leave the front half of the key in the clear.
        QTest::newRow("key across the cut") << QString(980, u'x') + kEchoKey + QString(3988, u'y')
                                            << "J" << QString(980, u'x') + masked + QString(12, u'y') + QStringLiteral("…[已截断，原长 4976 字符]") << "J";
    }
    void echoedKeyMaskedAndLongTextsCut()
    {
        QFETCH(QString, reason);
        QFETCH(QString, orderid);
        QFETCH(QString, msg);
        QFETCH(QString, jobid);
        // EvaluateAnswer is given no key, so the key must be registered before the call for the
        // masking to recognise it.
        utils::RegisterSecret(QStringLiteral("echo test"), kEchoKey);
        testsupport::LogCapture log;
        QJsonObject answer{{"error_code", 0}, {"reason", reason}, {"result", QJsonObject{{"res", 1}, {"orderid", orderid}}}};
        const QByteArray body = QJsonDocument(answer).toJson(QJsonDocument::Compact);
        // A null pointer is allowed for the pause flag when the caller has no use for it.
        const Verdict got = EvaluateAnswer(body, global::DescriptorOf(k641).answer, "^100[0-9]{2}$", nullptr);
        QCOMPARE(got, (Verdict{"1", msg, jobid}));
        const QStringList lines = log.lines();
        const QStringList resp = lines.filter(QRegularExpression("^resp: "));
        QCOMPARE(resp.size(), 1);
        // The logged body has a limit of its own, apart from the 1000 characters of a verdict
        // text. The 100 above 2000 leave room for the "resp: " prefix and the cut mark.
        QVERIFY2(resp.at(0).size() <= 2100, qPrintable(QString::number(resp.at(0).size())));
        if (body.size() > 2000)
            QVERIFY(resp.at(0).endsWith(QStringLiteral("字符]")));
        for (const QString& line : lines) {
            QVERIFY2(!line.contains(kEchoKey) && !line.contains(percentAll(kEchoKey, true)), qPrintable(line));
            QVERIFY(!line.contains(percentAll(kEchoKey, false)));
        }
    }

    // A key cut in two members of an answer: each half becomes a verdict text of its own
    // (message, job id, a failure's detail and reason), stored, shown and logged apart from
    // the other. Neither half may be kept or logged in the clear.
    void keySplitAcrossMembersMasked_data()
    {
        QTest::addColumn<QString>("api");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Verdict>("verdict");
        const QByteArray a = kEchoKey.left(16).toUtf8(), b = kEchoKey.mid(16).toUtf8();
        // Both halves are replaced by the mask of the whole key, so the expected texts carry the
        // same mask twice and do not tell which half stood where.
        const QString masked = utils::MaskKey(kEchoKey);
        QTest::newRow("reason and order id")
            << k641 << QByteArray(R"({"error_code":0,"reason":"bad key )" + a + R"(","result":{"orderid":")" + b
                          + R"(","res":1}})")
            << Verdict{"1", "bad key " + masked, masked};
        // The order in the answer decides, not the order in the verdict: the order id comes first
        // here and holds the front half. Line breaks and indents between the members do not
        // separate the halves, and the text around them, "J-" and " rejected", stays readable.
        QTest::newRow("pretty-printed, order id first")
            << k641 << QByteArray("{\n  \"result\": {\n    \"orderid\": \"J-" + a + "\"\n  },\n  \"reason\": \"" + b
                          + " rejected\",\n  \"error_code\": 10001\n}")
            << Verdict{"查询失败", "10001:" + masked + " rejected", "J-" + masked};
        // The message puts the detail before the reason, so the back half of the key comes first
        // in it. Joining the verdict texts in their own order would not give the key.
        QTest::newRow("reason and failure detail")
            << k646 << QByteArray(R"({"error_code":10001,"reason":")" + a + R"(","result":{"error_code_detail":")" + b + R"("}})")
            << Verdict{"查询失败", "10001:" + masked + ":" + masked, QString()};
        // Halves that are not neighbours in the answer are no key.
        QTest::newRow("other member between the halves")
            << k641 << QByteArray(R"({"error_code":0,"reason":")" + a + R"(","x":2,"result":{"orderid":")" + b + R"(","res":1}})")
            << Verdict{"1", QString::fromUtf8(a), QString::fromUtf8(b)};
    }
    void keySplitAcrossMembersMasked()
    {
        QFETCH(QString, api);
        QFETCH(QByteArray, body);
        QFETCH(Verdict, verdict);
        utils::RegisterSecret(QStringLiteral("echo test"), kEchoKey);
        testsupport::LogCapture log;
        const Verdict got = EvaluateAnswer(body, global::DescriptorOf(api).answer, "^100[0-9]{2}$", nullptr);
        QCOMPARE(got, verdict);
        // True for the rows that expect masks. In the last row the front half stays in the message
        // by design, so its lines are checked for the whole key alone.
        const bool split = !verdict.message.contains(kEchoKey.left(16));
        const QStringList lines = log.lines();
        QVERIFY(!lines.isEmpty());
        for (const QString& line : lines) {
            QVERIFY2(!line.contains(kEchoKey), qPrintable(line));
            if (split)
                QVERIFY2(!line.contains(kEchoKey.left(16)) && !line.contains(kEchoKey.mid(16)), qPrintable(line));
        }
        // The halves stay masked only for the answer they came in.
        QCOMPARE(utils::Redact(kEchoKey.left(16)), kEchoKey.left(16));
    }

    void badPatternMatchesNothing()
    {
        // The code 10001 would pause under the usual pattern. The unclosed bracket makes the
        // pattern invalid, which must count as no match and clear the flag, not leave it true.
        bool paused = true;
        EvaluateAnswer(R"({"error_code":10001,"reason":"R"})", global::DescriptorOf(k641).answer, "(", &paused);
        QVERIFY(!paused);
    }

    void rulesWorkOnCopies()
    {
        global::StringMap header = global::GetApiInfoMap(k641, "header");
        global::StringMap params = global::GetApiInfoMap(k641, "params");
        // The value equals the placeholder that the params use for the card number, so a field
        // rule that also reached the headers would replace it.
        header.insert("X-Card", "Idcard");
        // Both rules write into the maps they are given. A caller therefore takes new copies of
        // the templates for each request, or the second request would find no placeholders left to
        // fill.
        ApplyKeyRule(global::AuthPlace::Params, "K", header, params);
        model::Persons p;
        p.Realname = QStringLiteral("张三");
        p.Idcard = "110";
        ApplyFieldRule(params, p);
        QCOMPARE(params.value("key"), QStringLiteral("K"));
        QCOMPARE(params.value("realname"), QStringLiteral("张三"));
        QCOMPARE(params.value("idcard"), QStringLiteral("110"));
        QCOMPARE(params.value("orderid"), QStringLiteral("1"));
        QCOMPARE(header.value("X-Card"), QStringLiteral("Idcard"));  // headers never take fields
        // The catalogue's own templates keep their placeholders.
        QCOMPARE(global::GetApiInfoMap(k641, "params").value("key"), QStringLiteral("APP-KEY"));
        QCOMPARE(global::GetApiInfoMap(k641, "params").value("realname"), QStringLiteral("Realname"));

        // The same placeholder stands in both maps, so the result shows that the place picks the
        // map. It is replaced inside the value, leaving "Bearer " in front.
        global::StringMap h2{{"Authorization", "Bearer APP-KEY"}}, p2{{"key", "APP-KEY"}};
        ApplyKeyRule(global::AuthPlace::Header, "K", h2, p2);
        QCOMPARE(h2.value("Authorization"), QStringLiteral("Bearer K"));
        QCOMPARE(p2.value("key"), QStringLiteral("APP-KEY"));
    }

    // Over the wire: an answered query leaves the run alone; an account-wide code and a
    // transport failure ask for a pause, with the message the status line shows. An empty
    // AppKey still sends "key".
    void dispatchOverTheWire()
    {
        testsupport::ProviderSim sim;
        QString error;
        QVERIFY2(sim.start({"--fail-500", "0"}, &error), qPrintable(error));
        const QString codeExp = QStringLiteral("^100[0-9]{2}$");
        const global::AnswerRules& rules = global::DescriptorOf(k641).answer;
        const QString url = QStringLiteral("http://%1/idcard/query").arg(sim.host());
        model::Persons p;
        p.Realname = QStringLiteral("张三");
        p.Idcard = "11010519491231002X";
        // Builds the request anew on each call, because the rules overwrite the placeholders. It
        // captures by reference and later runs on the worker thread, so p, rules and codeExp must
        // stay alive and unchanged until that thread is joined.
        auto send = [&](const QString& key, const QString& to) {
            global::StringMap header = global::GetApiInfoMap(k641, "header");
            global::StringMap params = global::GetApiInfoMap(k641, "params");
            ApplyKeyRule(global::AuthPlace::Params, key, header, params);
            ApplyFieldRule(params, p);
            return ApiRequstDispatch(to, "GET", header, params, rules, codeExp);
        };

        const widgets::Dispatched ok = send(kEchoKey, url);
        // The simulator may answer with either result; both mean that the query went through, and
        // what matters here is that nothing asks for a pause.
        QVERIFY2(ok.verdict.result == "1" || ok.verdict.result == "2", qPrintable(ok.verdict.result));
        QVERIFY(!ok.verdict.jobId.isEmpty());
        QCOMPARE(ok.pause, std::nullopt);
        QCOMPARE(ok.delivery, model::Delivery::Answered);

        // The simulator refuses an empty key with 10001, which pauses the run.
        const widgets::Dispatched refused = send(QString(), url);
        QCOMPARE(refused.verdict.result, QStringLiteral("查询失败"));
        QVERIFY(refused.verdict.message.startsWith("10001:"));
        // For an account-wide code the pause carries the verdict's own message, so the status line
        // can show what the provider said.
        QCOMPARE(refused.pause, std::optional<QString>(refused.verdict.message));
        QCOMPARE(refused.delivery, model::Delivery::Answered);
        const QJsonArray log = sim.requests();
        QCOMPARE(log.size(), 2);
        const QUrlQuery query(log.at(1).toObject().value("query").toString());
        // Presence is checked apart from the value, because queryItemValue returns an empty string
        // for a missing item too.
        QVERIFY(query.hasQueryItem("key"));
        QCOMPARE(query.queryItemValue("key"), QString());

        // Status 500 from a server of our own: failure text kept, run paused.
        QTcpServer server;
        // Port 0 lets the system pick a free port, which serverPort() reports for the address
        // below.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connect(&server, &QTcpServer::newConnection, &server, [&server] {
            QTcpSocket* s = server.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s] {
                s->readAll();
                s->write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\nboom");
                s->flush();
            });
        });
        const QString url500 = QStringLiteral("http://127.0.0.1:%1/idcard/query").arg(server.serverPort());
        std::optional<widgets::Dispatched> v500;
        std::atomic<bool> done{false};
        // The server answers from this thread's event loop, which the wait below keeps running.
        // The call returns only once it has an outcome, so it gets a thread of its own; v500 is
        // read after the join.
        std::thread worker([&] {
            v500 = send(kEchoKey, url500);
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
        worker.join();
        QVERIFY(v500);
        // The message keeps its trailing space. A transport failure pauses with a fixed text,
        // unlike the refused key above, whose pause repeats the verdict.
        QCOMPARE(v500->verdict, (Verdict{"处理失败", "get content failed status code is 500 ", ""}));
        QCOMPARE(v500->pause, std::optional<QString>(QStringLiteral("当前任务已暂停")));
    }

    // A provider whose message spells out the record's name and number in free text: the
    // verdict keeps them for the operator, the diagnostic lines of the request mask them.
    void recordValuesMaskedInItsLines()
    {
        // Name and number touch the surrounding characters with no blank or punctuation between,
        // so masking that relied on word boundaries would miss them.
        const QString reason = QStringLiteral("张三丰与身份证号11010519491231002X不一致");
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connect(&server, &QTcpServer::newConnection, &server, [&server, reason] {
            QTcpSocket* s = server.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s, reason] {
                s->readAll();
                // Code 10100 is an ordinary failure, so the verdict is the provider's text behind
                // the code. The Content-Length is taken from the UTF-8 bytes; counting the
                // characters of this text would cut the body short.
                const QByteArray body = QJsonDocument(QJsonObject{{"error_code", 10100}, {"reason", reason}})
                                            .toJson(QJsonDocument::Compact);
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                         + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                s->flush();
            });
        });
        global::StringMap header = global::GetApiInfoMap(k641, "header");
        global::StringMap params = global::GetApiInfoMap(k641, "params");
        ApplyKeyRule(global::AuthPlace::Params, kEchoKey, header, params);
        model::Persons p;
        p.Realname = QStringLiteral("张三丰");
        p.Idcard = QStringLiteral("11010519491231002X");
        ApplyFieldRule(params, p);
        // The capture starts before the worker does, so the lines written on the worker's thread
        // during the request are in it.
        testsupport::LogCapture log;
        std::optional<Verdict> verdict;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            verdict = ApiRequstDispatch(QStringLiteral("http://127.0.0.1:%1/idcard/query").arg(server.serverPort()),
                                        "GET", header, params, global::DescriptorOf(k641).answer,
                                        QStringLiteral("^100[0-9]{2}$"))
                          .verdict;
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
        worker.join();
        QVERIFY(verdict);
        QCOMPARE(verdict->message, QStringLiteral("10100:") + reason);
        const QStringList lines = log.lines();
        // The name keeps its first character. The 18-character number keeps three in front and
        // four at the end, with 11 stars between, so its length still shows.
        QVERIFY2(lines.filter(QStringLiteral("张**与身份证号110***********002X不一致")).size() == 2,
                 qPrintable(lines.join('\n')));  // "resp:" and "----"
        for (const QString& line : lines)
            QVERIFY2(!line.contains(QStringLiteral("三丰")) && !line.contains(p.Idcard), qPrintable(line));
    }
};

// These tests need no widgets, but they do need the event loop of a core application for the
// sockets of their own servers.
QTEST_GUILESS_MAIN(TestDispatch)
#include "tst_dispatch.moc"
