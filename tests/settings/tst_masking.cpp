// Masking of AppKeys in every line, dialog and status text: only keys long enough to be
// told from ordinary text are masked inside other text, and a replaced key no longer is.
#include "global/api.h"
#include "global/function.h"
#include "support/workdir.h"
#include "utils/log.h"

#include <QTest>

namespace {

const QString kLong = QStringLiteral("0123456789abcdef0123456789ABCDEF");   // a real key: 32
const QString kOther = QStringLiteral("fedcba9876543210FEDCBA9876543210");  // its successor
const QString k641 = QStringLiteral("[641]身份证实名认证(Tovra)");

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

    // Through the settings store, as the key entry's "保存配置" uses it: the old key is
    // unmasked once the new one is saved; a short one masks nothing.
    void savedKeyReplacesTheMaskedOne()
    {
        global::InitCatalogue();
        testsupport::WorkDir dir;
        testsupport::OpenFreshPreferences(dir.file(QStringLiteral("prefs")));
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
