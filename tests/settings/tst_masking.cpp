// Masking of AppKeys in every line, dialog and status text: only keys long enough to be
// told from ordinary text are masked inside other text, and a replaced key no longer is;
// an echoed key is found in every form it comes back in. Personal numbers and names are
// masked in the diagnostic lines, and only there.
#include "global/api.h"
#include "global/function.h"
#include "global/settings.h"
#include "support/budget.h"
#include "support/logcapture.h"
#include "support/workdir.h"
#include "utils/log.h"
#include "utils/personalmask.h"

#include <QElapsedTimer>
#include <QTest>

#include <thread>

namespace {

const QString kLong = QStringLiteral("0123456789abcdef0123456789ABCDEF");   // a real key: 32
const QString kOther = QStringLiteral("fedcba9876543210FEDCBA9876543210");  // its successor
const QString k641 = QStringLiteral("[641]身份证实名认证(Tovra)");

// The text in full-width forms (U+FF01..U+FF5E for ASCII "!".."~"), as an input method
// in full-width mode types it.
QString fullWidth(const QString& ascii)
{
    QString out;
    for (QChar c : ascii)
        out += c.unicode() > 0x20 && c.unicode() < 0x7F ? QChar(char16_t(c.unicode() + 0xFEE0)) : c;
    return out;
}

// One registration: the name a key is held under, and the key.
using Registration = QPair<QString, QString>;

}  // namespace

class TestMasking : public QObject {
    Q_OBJECT

    QStringList m_names;

private slots:
    void cleanup()
    {
        for (const QString& name : std::as_const(m_names))
            utils::RegisterSecret(name, QString());
        m_names.clear();
    }

    void bound_data()
    {
        QTest::addColumn<QList<Registration>>("registrations");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");

        QTest::newRow("long key is masked") << QList<Registration>{{"a", kLong}} << "key=" + kLong + " end"
                                            << "key=****CDEF end";
        QTest::newRow("one-character key leaves other text alone")
            << QList<Registration>{{"a", "1"}} << QStringLiteral("并发数：10，共1条") << QStringLiteral("并发数：10，共1条");
        QTest::newRow("11 characters: below the bound")
            << QList<Registration>{{"a", "12345678901"}} << "id 112345678901" << "id 112345678901";
        QTest::newRow("12 characters: at the bound")
            << QList<Registration>{{"a", "abcdefghijkl"}} << "k=abcdefghijkl;" << "k=****ijkl;";
        QTest::newRow("long key inside ordinary digits is still the key")
            << QList<Registration>{{"a", "123456789012"}} << "9123456789012345" << "9****9012345";
        QTest::newRow("short key inside numbers changes nothing")
            << QList<Registration>{{"a", "0"}} << QStringLiteral("完成 100/200") << QStringLiteral("完成 100/200");
        QTest::newRow("replaced key is no longer masked")
            << QList<Registration>{{"a", kLong}, {"a", kOther}} << kLong + " " + kOther << kLong + " ****3210";
        QTest::newRow("replaced by a short key: neither masked")
            << QList<Registration>{{"a", kLong}, {"a", "a"}} << kLong + " a b" << kLong + " a b";
        QTest::newRow("same key under two names stays masked while one holds it")
            << QList<Registration>{{"a", kLong}, {"b", kLong}, {"a", kOther}} << kLong << "****CDEF";
        QTest::newRow("key containing another is masked whole")
            << QList<Registration>{{"a", "abcdefghijkl"}, {"b", "xxabcdefghijklyy"}} << "xxabcdefghijklyy"
            << "****klyy";
    }
    void bound()
    {
        QFETCH(QList<Registration>, registrations);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        for (const Registration& r : registrations) {
            const QString name = QStringLiteral("masking-test-") + r.first;
            m_names << name;
            utils::RegisterSecret(name, r.second);
        }
        QCOMPARE(utils::Redact(text), shown);
    }

    void maskKeyShowsLastFourOnlyFromTheBound_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("masked");
        QTest::newRow("empty") << QString() << "****";
        QTest::newRow("short") << "1" << "****";
        QTest::newRow("11") << "abcdefghijk" << "****";
        QTest::newRow("12") << "abcdefghijkl" << "****ijkl";
        QTest::newRow("32") << kLong << "****CDEF";
    }
    void maskKeyShowsLastFourOnlyFromTheBound()
    {
        QFETCH(QString, key);
        QFETCH(QString, masked);
        QCOMPARE(utils::MaskKey(key), masked);
    }

    // The key as a provider may echo it; the whole stretch that spells it gives way to the
    // mask, the text around it stays as it is.
    void echoForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString a = kLong.left(16), b = kLong.mid(16);
        QString once;  // every byte as %XX
        for (char c : kLong.toUtf8())
            once += QLatin1Char('%') + QString::fromLatin1(QByteArray(1, c).toHex().toUpper());
        QString twice;
        for (const QChar c : once)
            twice += c == QLatin1Char('%') ? QStringLiteral("%25") : QString(c);

        QTest::newRow("plain") << "k=" + kLong + "&x=1" << "k=****CDEF&x=1";
        QTest::newRow("split by an escaped line break") << "key " + a + "\\n" + b + " end" << "key ****CDEF end";
        QTest::newRow("split by a line break and an indent") << "key " + a + "\r\n    " + b + "." << "key ****CDEF.";
        QTest::newRow("split by blanks and +") << "k=" + a + "+" + b << "k=****CDEF";
        QTest::newRow("percent-encoded once") << "k=" + once << "k=****CDEF";
        QTest::newRow("percent-encoded once, lower case") << "k=" + once.toLower() << "k=****CDEF";
        QTest::newRow("percent-encoded twice") << "k=" + twice + ";" << "k=****CDEF;";
        QTest::newRow("percent-encoded twice, one character") << "k=%2530" + kLong.mid(1) << "k=****CDEF";
        QTest::newRow("one character as a JSON escape")
            << QStringLiteral("{\"m\":\"0123\\u0034") + kLong.mid(5) + QStringLiteral("\"}")
            << QStringLiteral("{\"m\":\"****CDEF\"}");
        QString allEscaped;
        for (QChar c : kLong)
            allEscaped += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
        QTest::newRow("every character as a JSON escape") << allEscaped << "****CDEF";
        QTest::newRow("escape inside a percent code") << "%5Cu0030" + kLong.mid(1) << "****CDEF";
        QTest::newRow("two echoes in one text") << kLong + " / " + twice << "****CDEF / ****CDEF";
        // Answers are logged whole, and a failed query's message joins its detail and its
        // reason with ":": a key cut in two members comes back with the JSON between them.
        QTest::newRow("split across two members")
            << "{\"error_code\":10001,\"reason\":\"无效的 " + a + "\",\"detail\":\"" + b + "\"}"
            << "{\"error_code\":10001,\"reason\":\"无效的 ****CDEF\"}";
        QTest::newRow("split across members of nested values, pretty-printed")
            << "{\n  \"result\": {\n    \"k1\": \"" + a + "\"\n  },\n  \"k2\" : [ \"" + b + "\" ]\n}"
            << "{\n  \"result\": {\n    \"k1\": \"****CDEF\" ]\n}";
        QTest::newRow("split by the message's joins") << "10001:" + a + ":" + b << "10001:****CDEF";
        QTest::newRow("split by escaped quotes of an answer inside a text")
            << "msg: {\\\"k\\\":\\\"" + a + "\\\",\\\"v\\\":\\\"" + b + "\\\"}"
            << "msg: {\\\"k\\\":\\\"****CDEF\\\"}";
        QTest::newRow("in full-width characters") << QStringLiteral("key ") + fullWidth(kLong) + QStringLiteral("。")
                                                  << QStringLiteral("key ****CDEF。");
        // A "%" or "\u" just before the key reads as a code with its first characters.
        QTest::newRow("after a percent sign") << QStringLiteral("成功率 100%") + kLong << QStringLiteral("成功率 100%****CDEF");
        QTest::newRow("after a \\u") << "x\\u" + kLong + "." << "x\\u****CDEF.";
        QTest::newRow("percent-encoded after a percent sign") << "k=%25" + once << "k=%25****CDEF";
        QTest::newRow("halves in two members that are not neighbours stay")
            << "{\"a\":\"" + a + "\",\"x\":1,\"b\":\"" + b + "\"}" << "{\"a\":\"" + a + "\",\"x\":1,\"b\":\"" + b + "\"}";
        QTest::newRow("a half after another text in the next member stays")
            << "{\"a\":\"" + a + "\",\"b\":\"x" + b + "\"}" << "{\"a\":\"" + a + "\",\"b\":\"x" + b + "\"}";
        QTest::newRow("halves joined by other text stay") << a + "=" + b + " " + a + "/" + b
                                                          << a + "=" + b + " " + a + "/" + b;
        QTest::newRow("a near miss stays") << kLong.left(31) + "x %25 \\u0030" << kLong.left(31) + "x %25 \\u0030";
        QTest::newRow("encodings without the key stay") << "a%20b\\n%2541 \\u00e9" << "a%20b\\n%2541 \\u00e9";
    }
    void echoForms()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        m_names << QStringLiteral("masking-test-echo");
        utils::RegisterSecret(m_names.last(), kLong);
        QCOMPARE(utils::Redact(text), shown);
    }

    // The personal-data rule: what a diagnostic line may still say.
    void personal_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("logged");

        QTest::newRow("answer echoing its inputs")
            << R"(resp: {"error_code":0,"result":{"realname":"王建国","idcard":"11010519800101002X","res":1}})"
            << R"(resp: {"error_code":0,"result":{"realname":"王**","idcard":"110***********002X","res":1}})";
        QTest::newRow("JSON-escaped name, blanks around the colon")
            << R"({"realName" : "\u674e\u79c0\u82f1", "Mobile":"13812345678"})"
            << R"({"realName" : "李**", "Mobile":"138****5678"})";
        QTest::newRow("form-encoded parameters")
            << "GET /q?realname=%E5%BC%A0%E4%BC%9F&id_card=110105198001010024&key=x"
            << "GET /q?realname=张*&id_card=110***********0024&key=x";
        QTest::newRow("statement line with bound values")
            << "update data_source set completed = 1 , result = ? , msg = ?, jobid = ? where id = 12 ; "
               "[2, 信息不一致 6222021001123456789, SIM0123400000000001]"
            << "update data_source set completed = 1 , result = ? , msg = ?, jobid = ? where id = 12 ; "
               "[2, 信息不一致 622************6789, SIM0123400000000001]";
        QTest::newRow("numbers in Chinese text")
            << QStringLiteral("手机号13812345678与身份证44030619910315123X不符。")
            << QStringLiteral("手机号138****5678与身份证440***********123X不符。");
        QTest::newRow("grouped card and hyphenated mobile")
            << "card 6222 0210 0112 3456 789, tel 138-1234-5678"
            << "card 622* **** **** ***6 789, tel 138-****-5678";
        // Typed with a full-width input method, or copied from a document that uses one.
        QTest::newRow("full-width identity number")
            << QStringLiteral("身份证") + fullWidth("11010519800101002X") + QStringLiteral("不符")
            << QStringLiteral("身份证") + fullWidth("110") + "***********" + fullWidth("002X") + QStringLiteral("不符");
        QTest::newRow("full-width identity number, small check letter, in a JSON text")
            << "{\"msg\":\"" + fullWidth("44030619910315123x") + "\"}"
            << "{\"msg\":\"" + fullWidth("440") + "***********" + fullWidth("123x") + "\"}";
        QTest::newRow("identity number of mixed widths")
            << "id " + fullWidth("110105") + "19800101" + fullWidth("002") + "X."
            << "id " + fullWidth("110") + "***********" + fullWidth("002") + "X.";
        QTest::newRow("full-width mobile in Chinese text")
            << QStringLiteral("手机号") + fullWidth("13812345678") + QStringLiteral("已停机")
            << QStringLiteral("手机号") + fullWidth("138") + "****" + fullWidth("5678") + QStringLiteral("已停机");
        QTest::newRow("full-width card in groups of ideographic blanks")
            << QStringLiteral("卡号６２２２　０２１０　０１１２　３４５６　７８９")
            << QStringLiteral("卡号６２２*　****　****　***６　７８９");
        QTest::newRow("full-width mobile joined by full-width hyphens")
            << QStringLiteral("tel １３８－１２３４－５６７８") << QStringLiteral("tel １３８－****－５６７８");
        QTest::newRow("15-digit identity number") << "idcard=110105491231002" << "idcard=110********1002";
        QTest::newRow("a short value in a personal field is all masked") << R"("mobile":"1381234")" << R"("mobile":"*******")";
        QTest::newRow("one-character name") << R"("name":"张")" << R"("name":"*")";
        // What stays: counts, codes, ids, fractions, hex, short numbers.
        QTest::newRow("wave line") << QStringLiteral("--执行任务： 20 20 1000 2000 0.5 15 1000 false")
                                   << QStringLiteral("--执行任务： 20 20 1000 2000 0.5 15 1000 false");
        QTest::newRow("failure message") << QStringLiteral("----  查询失败 10001:错误的请求KEY  ==：jobid： result:查询失败 msg:10001:错误的请求KEY")
                                         << QStringLiteral("----  查询失败 10001:错误的请求KEY  ==：jobid： result:查询失败 msg:10001:错误的请求KEY");
        QTest::newRow("job id, fraction, hex, date")
            << "jobid SIM0123400000000001 p=0.33333333333333331 h=9f86d08188888888888884f 2026-12-15 18:04:07"
            << "jobid SIM0123400000000001 p=0.33333333333333331 h=9f86d08188888888888884f 2026-12-15 18:04:07";
        QTest::newRow("full-width job id and fraction stay")
            << fullWidth("jobid SIM0123400000000001 p=0.33333333333333331")
            << fullWidth("jobid SIM0123400000000001 p=0.33333333333333331");
        QTest::newRow("ten digits stay") << "RowsAffected: 1234567890 none" << "RowsAffected: 1234567890 none";
        QTest::newRow("other JSON members stay")
            << R"({"orderid":"J1","reason":"成功","error_code":10001})" << R"({"orderid":"J1","reason":"成功","error_code":10001})";
    }
    void personal()
    {
        QFETCH(QString, line);
        QFETCH(QString, logged);
        QCOMPARE(utils::MaskPersonal(line), logged);
        QCOMPARE(utils::MaskPersonal(logged), logged);  // masking twice changes nothing more
    }

    // An answer may be a megabyte, and it is masked whole before it is cut: the work must
    // grow with its length only. Each line repeats a piece that makes a pass which starts
    // over at every group, member or key prefix take the square of the length.
    void linearInTheLength_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<QString>("end");
        QTest::newRow("digit groups running into a letter") << "123 " << "123a";
        QTest::newRow("full-width digit groups running into a letter") << QStringLiteral("１２３　") << QStringLiteral("１２３ａ");
        QTest::newRow("hyphenated groups") << "1234-" << "1234y";
        QTest::newRow("key prefixes cut short after a member") << kLong.left(15) + "\",\"b\":\"" << QString();
        QTest::newRow("key prefixes cut short by blanks") << kLong.left(15) + "      " << QString();
        QTest::newRow("percent codes nested ever deeper") << "%25" << "41";
        QTest::newRow("members without an end") << "\"name\":\"" << QString();
        QTest::newRow("parameters") << "mobile=1" << QString();
    }
    void linearInTheLength()
    {
        QFETCH(QString, piece);
        QFETCH(QString, end);
        m_names << QStringLiteral("masking-test-linear");
        utils::RegisterSecret(m_names.last(), kLong);
        const QString line = piece.repeated(1'000'000 / piece.size()) + end;
        QElapsedTimer timer;
        timer.start();
        const QString masked = utils::MaskPersonal(utils::Redact(line));
        const qint64 ms = timer.elapsed();
        QVERIFY(!masked.isEmpty());
        // A linear pass takes tens of milliseconds; a quadratic one minutes.
        QVERIFY2(ms < 3000 * testsupport::kSlowdown, qPrintable(QStringLiteral("%1 ms").arg(ms)));
    }

    // The line written is masked for the key and for personal data; the text shown to the
    // operator (Redact) keeps the operator's records.
    void logLineMasksKeyAndPersonalData()
    {
        m_names << QStringLiteral("masking-test-line");
        utils::RegisterSecret(m_names.last(), kLong);
        const QString line = QStringLiteral("resp: {\"reason\":\"echo ") + kLong
                             + QStringLiteral("\",\"realname\":\"张伟\",\"mobile\":\"13812345678\"}");
        testsupport::LogCapture capture;
        utils::LogLine(line);
        QCOMPARE(capture.lines(), QStringList{R"(resp: {"reason":"echo ****CDEF","realname":"张*","mobile":"138****5678"})"});
        QCOMPARE(utils::Redact(line), R"(resp: {"reason":"echo ****CDEF","realname":"张伟","mobile":"13812345678"})");
    }

    // While a thread works on a record, its lines mask that record's values wherever they
    // stand; other threads' lines and lines after the scope are left to the general rule.
    void recordScope()
    {
        testsupport::LogCapture capture;
        const QString free = QStringLiteral("查询失败 10100:王建国与手机号139-1234-5600不符，id = 12");
        {
            const utils::RecordScope record({QStringLiteral("王建国")},
                                            {QStringLiteral("44030619880701372X"), QStringLiteral("139-1234-5600"), QStringLiteral("12")});
            utils::LogLine(free);
            utils::LogLine(QStringLiteral("拒绝重定向：/q?who=%E7%8E%8B%E5%BB%BA%E5%9B%BD&n=4403%2530619880701372X"));
            std::thread other([] { utils::LogLine(QStringLiteral("王建国")); });
            other.join();
        }
        utils::LogLine(QStringLiteral("王建国"));
        QCOMPARE(capture.lines(),
                 (QStringList{QStringLiteral("查询失败 10100:王**与手机号139-****-5600不符，id = 12"),
                              QStringLiteral("拒绝重定向：/q?who=王**&n=440***********372X"), QStringLiteral("王建国"),
                              QStringLiteral("王建国")}));
    }

    // Through the settings store, as the key entry's "保存配置" uses it: the old key is
    // unmasked once the new one is saved; a short one masks nothing.
    void savedKeyReplacesTheMaskedOne()
    {
        global::InitCatalogue();
        testsupport::SettingsDir dir;
        global::SetPreferenceStr(k641, QStringLiteral("key"), kLong);
        QCOMPARE(utils::Redact(kLong), QStringLiteral("****CDEF"));
        global::SetPreferenceStr(k641, QStringLiteral("key"), kOther);
        QCOMPARE(utils::Redact(kLong + kOther), kLong + QStringLiteral("****3210"));
        global::SetPreferenceStr(k641, QStringLiteral("key"), QStringLiteral("1"));
        QCOMPARE(utils::Redact(QStringLiteral("并发数：10 ") + kOther), QStringLiteral("并发数：10 ") + kOther);
    }
};

QTEST_GUILESS_MAIN(TestMasking)
#include "tst_masking.moc"
