// The concurrency read from the settings, whatever the file holds: within 1..20 for the
// runner's waves and for the select that shows it.
#include "global/api.h"
#include "global/concurrency.h"
#include "global/function.h"
#include "global/preferences.h"
#include "global/runstate.h"
#include "global/screen.h"
#include "global/settings.h"
#include "support/batch.h"
#include "support/providersim.h"
#include "support/runrecorder.h"
#include "support/workdir.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Checks the text-to-number clamp first on plain strings, then end to end through a batch run. The
// second test writes a settings file, replaces the concurrency text in it, reopens the store and
// runs 25 records against a local provider simulator. The wave sizes captured during that run must
// match the clamped number, so the reading of the setting and its use are tested together. The
// steps depend on their order: the file must exist before it is edited, and the store must be
// reopened before the run.
class TestConcurrency : public QObject {
    Q_OBJECT

private slots:
    void clamp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("fallback");
        QTest::addColumn<int>("value");
        QTest::newRow("offered value") << "15" << 1 << 15;
        QTest::newRow("between offers") << "7" << 1 << 7;
        QTest::newRow("too many") << "200" << 1 << 20;
        QTest::newRow("negative") << "-5" << 1 << 1;
        // Text that parses is clamped by itself and the fallback plays no part: "0" with fallback
        // 5 gives 1, not 5.
        QTest::newRow("zero") << "0" << 5 << 1;
        QTest::newRow("no integer") << "abc" << 5 << 5;
        QTest::newRow("empty") << "" << 1 << 1;
        // A number too large to parse counts as no integer, so the fallback 5 comes back and not
        // the upper bound 20.
        QTest::newRow("beyond 64 bits") << "99999999999999999999" << 5 << 5;
        QTest::newRow("blanks around") << " 10 " << 1 << 10;
        QTest::newRow("fallback clamped too") << "x" << 50 << 20;
    }
    void clamp()
    {
        QFETCH(QString, text);
        QFETCH(int, fallback);
        QFETCH(int, value);
        QCOMPARE(global::ClampConcurrency(text, fallback), value);
    }

    // A hand-edited settings file: the runner's waves never exceed 20, never fall below 1.
    void runnerWaves_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QList<int>>("waves");
        // 200 becomes 20, so 25 records make a wave of 20 and one of 5. The short wave ends the
        // batch without an empty one after it.
        QTest::newRow("200") << "200" << QList<int>{20, 5};
        // At 1 a wave is full with a single record, so 25 full waves pass before an empty one
        // shows that the records are used up.
        QTest::newRow("-5") << "-5" << QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
        QTest::newRow("abc") << "abc" << QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
    }
    void runnerWaves()
    {
        QFETCH(QString, stored);
        QFETCH(QList<int>, waves);
        testsupport::WorkDir dir;
        testsupport::ProviderSim sim;
        QString error;
        QVERIFY2(sim.startServing({}, &error), qPrintable(error));
        const QString api = testsupport::k641;
        // The file as an editor left it, read by a fresh store.
        const QString folder = dir.file("prefs");
        QVERIFY(QDir().mkpath(folder));
        testsupport::OpenFreshPreferences(folder);
        testsupport::SetRunSettings(1, testsupport::kRunKey);
        const QString path = global::PreferenceStore::Instance().FilePath();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject settings = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        const QString key = global::GetApiInfoStr(api, QStringLiteral("concurrency"));
        // Guards the edit below: under a key the store does not write, the insert would add a
        // stray entry and leave the real setting at 1.
        QVERIFY(settings.contains(key));
        settings.insert(key, stored);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(settings).toJson());
        file.close();
        testsupport::OpenFreshPreferences(folder);
        global::SetPreferenceStr(api, QStringLiteral("key"), testsupport::kRunKey);
        // The store hands back the text as edited, "200" included; the bounds apply when it is
        // read as a number.
        QCOMPARE(global::GetPreferenceStr(api, QStringLiteral("concurrency"), QString()), stored);
        QCOMPARE(global::StoredConcurrency(api, 1), global::ClampConcurrency(stored, 1));

        QVERIFY(testsupport::FillRecords(25).isEmpty());
        testsupport::RunnerFixture run;
        run.screen().setPageSize(15);
        run.screen().setRecordTotal(25);
        testsupport::CaptureLines();
        testsupport::ClearCapturedLines();
        QVERIFY(run.startAndWait());
        QCOMPARE(testsupport::WaveSizes(), waves);
        QCOMPARE(testsupport::SentIdcards(sim.requests()).size(), 25);
    }
};

QTEST_MAIN(TestConcurrency)
#include "tst_concurrency.moc"
