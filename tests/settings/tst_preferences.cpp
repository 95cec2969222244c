// The settings store: the file on disk, AppKeys in the credential store, fallbacks for
// damaged or foreign files, and writers on several threads. Needs a reachable Secret
// Service (dbus-run-session + an unlocked gnome-keyring), as scripts/test.sh provides.
#include "global/api.h"
#include "global/function.h"
#include "global/preferences.h"
#include "global/settings.h"
#include "support/child.h"
#include "support/logcapture.h"
#include "support/workdir.h"
#include "utils/log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <functional>
#include <thread>
#include <latch>
#include <type_traits>
#include <memory>
#include <vector>

using global::PreferenceStore;

namespace {

const QString kApi641 = global::kDefaultApi;
const QString kApi647 = QStringLiteral("[647]银行卡四要素核验[简](Tovra)");

// A fresh AppKey-shaped value (32 characters) that appears nowhere else.
QString freshKey()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject readObject(const QString& path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A credential store that can be switched off and counts its writes.
class FakeSecrets : public global::SecretStore {
public:
    bool reachable = true;
    int writes = 0;
    QMap<QString, QString> entries;

    utils::Result<QMap<QString, QString>> ReadAll(const QString&, const QStringList& keys) override
    {
        utils::Result<QMap<QString, QString>> r;
        if (!reachable) {
            r.error = QStringLiteral("service not reachable");
            return r;
        }
        for (const QString& k : keys)
            if (entries.contains(k))
                r.value.insert(k, entries.value(k));
        return r;
    }

    utils::Result<bool> Write(const QString&, const QString& key, const QString& value) override
    {
        utils::Result<bool> r;
        if (!reachable) {
            r.error = QStringLiteral("service not reachable");
            return r;
        }
        ++writes;
        entries.insert(key, value);
        r.value = true;
        return r;
    }
};

// A credential store that answers only when told to, so a test decides when (and how) each
// save's answer arrives.
class HeldSecrets : public global::SecretStore {
public:
    struct Pending {
        QString key;
        QString value;
        std::function<void(utils::Result<bool>)> done;
    };
    QList<Pending> pending;  // asked, not answered, in the order asked
    QMap<QString, QString> entries;

    utils::Result<QMap<QString, QString>> ReadAll(const QString&, const QStringList&) override { return {entries, {}}; }
    utils::Result<bool> Write(const QString&, const QString&, const QString&) override
    {
        return {false, QStringLiteral("not used")};
    }
    void WriteAsync(const QString&, const QString& key, const QString& value,
                    std::function<void(utils::Result<bool>)> done) override
    {
        pending.append({key, value, std::move(done)});
    }
    // Answers the i-th pending write (and keeps the value when it succeeded).
    void answer(qsizetype i, bool ok)
    {
        Pending p = pending.takeAt(i);
        if (ok)
            entries.insert(p.key, p.value);
        p.done(ok ? utils::Result<bool>{true, {}} : utils::Result<bool>{false, QStringLiteral("service not reachable")});
    }
};

}  // namespace

class TestPreferences : public QObject {
    Q_OBJECT

private:
    const global::CredentialStoreThread m_credentialStore;  // as main has it
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_appId;
    testsupport::LogCapture m_log;

    QStringList loggedLines() const { return m_log.lines(); }

    QString folder() const { return m_dir->filePath(QStringLiteral("profile/") + m_appId); }
    QString filePath() const { return QDir(folder()).filePath(QStringLiteral("preferences.json")); }
    // Opens and waits for the AppKeys, which load in the background, as a restart's window
    // sees them once they are in.
    void open(std::shared_ptr<global::SecretStore> secrets = nullptr)
    {
        PreferenceStore::Open(m_appId, folder(), std::move(secrets));
        QVERIFY(PreferenceStore::WaitForLoad(15000));
    }
    QString keychainValue(const QString& key) const
    {
        return global::PlatformSecretStore()->ReadAll(m_appId, {key}).value.value(key);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        global::InitCatalogue();
        // The credential store must answer, or every AppKey case below means nothing.
        const auto probe = global::PlatformSecretStore()->Write(QStringLiteral("com.example.idverify.test.probe"),
                                                                QStringLiteral("key641"), QStringLiteral("probe"));
        QVERIFY2(probe.ok(), qPrintable(QStringLiteral("credential store not reachable: ") + probe.error));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Each case gets its own credential-store service, so entries do not leak across.
        m_appId = QStringLiteral("com.example.idverify.test.") + QUuid::createUuid().toString(QUuid::Id128);
        m_log.clear();
    }

    void firstUseWritesOnlyTheKeysSet()
    {
        open();
        QVERIFY(QFileInfo(folder()).isDir());  // created at Open
        QVERIFY(!QFileInfo::exists(filePath()));
        QCOMPARE(global::GetCurrentApi(), kApi641);
        QCOMPARE(global::GetPreferenceStr(kApi641, QStringLiteral("concurrency"), QStringLiteral("5")), QStringLiteral("5"));
        QCOMPARE(global::GetPreferenceStr(kApi641, QStringLiteral("key"), QString()), QString());

        global::SetPreferenceStr(QStringLiteral("selectedApi"), QString(), kApi641);
        global::SetPreferenceStr(kApi641, QStringLiteral("concurrency"), QStringLiteral("5"));

        const QJsonObject object = readObject(filePath());
        QCOMPARE(object.keys(), (QStringList{QStringLiteral("concurrency641"), QStringLiteral("selectedApi")}));
        QCOMPARE(object.value(QStringLiteral("selectedApi")).toString(), kApi641);
        QCOMPARE(object.value(QStringLiteral("concurrency641")).toString(), QStringLiteral("5"));
    }

    void kindsRoundTrip_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("jsonType");
        QTest::newRow("string") << "string" << QVariant(QStringLiteral("10")) << int(QJsonValue::String);
        QTest::newRow("int") << "int" << QVariant(qint64(15)) << int(QJsonValue::Double);
        QTest::newRow("bool") << "bool" << QVariant(true) << int(QJsonValue::Bool);
        QTest::newRow("unknown kind is string") << "text" << QVariant(QStringLiteral("x")) << int(QJsonValue::String);
    }

    void kindsRoundTrip()
    {
        QFETCH(QString, kind);
        QFETCH(QVariant, value);
        QFETCH(int, jsonType);
        const QString key = QStringLiteral("someSetting");
        open();
        global::SetPreferenceVal(key, QString(), kind, value);
        QCOMPARE(int(readObject(filePath()).value(key).type()), jsonType);

        open();  // as after a restart
        QCOMPARE(global::GetPreferenceVal(key, QString(), kind, QVariant()), value);
    }

    void appKeySurvivesRestartOnlyInCredentialStore()
    {
        const QString key647 = freshKey();
        const QString key641 = freshKey();
        open();
        global::SetPreferenceStr(QStringLiteral("selectedApi"), QString(), kApi647);
        global::SetPreferenceStr(kApi647, QStringLiteral("key"), key647);
        global::SetPreferenceStr(kApi641, QStringLiteral("key"), key641);
        QCOMPARE(keychainValue(QStringLiteral("key647")), key647);

        open();
        QCOMPARE(global::GetCurrentApi(), kApi647);
        QCOMPARE(global::GetPreferenceStr(kApi647, QStringLiteral("key"), QString()), key647);
        QCOMPARE(global::GetPreferenceStr(kApi641, QStringLiteral("key"), QString()), key641);

        const QByteArray file = readFile(filePath());
        QVERIFY(file.contains("selectedApi"));
        QVERIFY(!file.contains(key647.toUtf8()));
        QVERIFY(!file.contains(key641.toUtf8()));
        QVERIFY(!file.contains("key64"));
        utils::LogLine(QStringLiteral("saved ") + key647);
        for (const QString& line : loggedLines())
            QVERIFY2(!line.contains(key647) && !line.contains(key641), qPrintable(line));
    }

    void appKeyLoadedAtOpenIsRedacted()
    {
        // Stored by an earlier run: this process has never seen the value before Open.
        const QString key = freshKey();
        QVERIFY(global::PlatformSecretStore()->Write(m_appId, QStringLiteral("key643"), key).ok());
        open();
        QCOMPARE(PreferenceStore::Instance().Value(QStringLiteral("key643")).toString(), key);
        utils::LogLine(QStringLiteral("request failed for ") + key);
        QVERIFY(!loggedLines().isEmpty());
        for (const QString& line : loggedLines())
            QVERIFY2(!line.contains(key), qPrintable(line));
    }

    void appKeySetFromWorkerThreadReachesCredentialStore()
    {
        const QString key = freshKey();
        open();
        std::unique_ptr<QThread> worker(QThread::create([key] {
            global::SetPreferenceStr(kApi641, QStringLiteral("key"), key);
        }));
        worker->start();
        // The keychain write is handed to this thread: keep its event loop running.
        QVERIFY(QTest::qWaitFor([&] { return worker->isFinished(); }, 15000));
        QCOMPARE(keychainValue(QStringLiteral("key641")), key);
        QCOMPARE(global::GetPreferenceStr(kApi641, QStringLiteral("key"), QString()), key);
    }

    void plainAppKeyIsReadThenMovedOnSave_data()
    {
        QTest::addColumn<bool>("sameValue");
        QTest::newRow("saved unchanged") << true;
        QTest::newRow("saved changed") << false;
    }

    void plainAppKeyIsReadThenMovedOnSave()
    {
        QFETCH(bool, sameValue);
        const QString old = freshKey();
        QVERIFY(QDir().mkpath(folder()));
        QJsonObject legacy{{QStringLiteral("selectedApi"), kApi641},
                           {QStringLiteral("key641"), old},
                           {QStringLiteral("concurrency641"), QStringLiteral("10")}};
        writeFile(filePath(), QJsonDocument(legacy).toJson());
        open();
        QCOMPARE(global::GetPreferenceStr(kApi641, QStringLiteral("key"), QString()), old);

        const QString saved = sameValue ? old : freshKey();
        global::SetPreferenceStr(kApi641, QStringLiteral("key"), saved);
        // The plain copy goes once the credential store has answered.
        QVERIFY(PreferenceStore::Instance().WaitForSecrets(15000));

        const QJsonObject now = readObject(filePath());
        QVERIFY(!now.contains(QStringLiteral("key641")));
        QVERIFY(!readFile(filePath()).contains(old.toUtf8()));
        QCOMPARE(now.value(QStringLiteral("concurrency641")).toString(), QStringLiteral("10"));
        QCOMPARE(keychainValue(QStringLiteral("key641")), saved);
        open();
        QCOMPARE(global::GetPreferenceStr(kApi641, QStringLiteral("key"), QString()), saved);
    }

    void unchangedValueWritesNothing()
    {
        auto secrets = std::make_shared<FakeSecrets>();
        open(secrets);
        global::SetPreferenceStr(kApi641, QStringLiteral("concurrency"), QStringLiteral("10"));
        global::SetPreferenceStr(kApi641, QStringLiteral("key"), freshKey());
        QCOMPARE(PreferenceStore::Instance().WriteCount(), 1);
        QCOMPARE(secrets->writes, 1);
        const QDateTime mtime = QFileInfo(filePath()).lastModified();
        const QByteArray before = readFile(filePath());

        // Backdate the file so that any rewrite shows in its time stamp.
        QFile f(filePath());
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QDateTime old = mtime.addSecs(-3600);
        QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
        f.close();

        global::SetPreferenceStr(kApi641, QStringLiteral("concurrency"), QStringLiteral("10"));
        global::SetPreferenceStr(kApi641, QStringLiteral("key"), secrets->entries.value(QStringLiteral("key641")));
        QCOMPARE(PreferenceStore::Instance().WriteCount(), 1);
        QCOMPARE(secrets->writes, 1);
        QCOMPARE(QFileInfo(filePath()).lastModified(), old);
        QCOMPARE(readFile(filePath()), before);

        global::SetPreferenceStr(kApi641, QStringLiteral("concurrency"), QStringLiteral("15"));
        QCOMPARE(PreferenceStore::Instance().WriteCount(), 2);
    }

    void concurrentWritersKeepEveryWrite()
    {
        open();
        constexpr int kThreads = 8;
        constexpr int kKeys = 5;
        constexpr int kRounds = 15;
        // Many short rounds started together: each round ends in a burst of racing
        // writes, and the file after it must still hold every one of them.
        for (int round = 0; round < kRounds; ++round) {
            std::latch go(kThreads);
            std::vector<std::unique_ptr<QThread>> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back(QThread::create([t, round, &go] {
                    go.arrive_and_wait();
                    for (int k = 0; k < kKeys; ++k)
                        global::SetPreferenceStr(QStringLiteral("r%1_t%2_k%3").arg(round).arg(t).arg(k), QString(), QStringLiteral("v%1").arg(k));
                    // Every thread also rewrites one shared key; any of the values may win.
                    global::SetPreferenceStr(QStringLiteral("shared"), QString(), QStringLiteral("from%1").arg(t));
                }));
                threads.back()->start();
            }
            for (auto& th : threads)
                QVERIFY(th->wait(30000));

            QJsonParseError err{};
            const QJsonDocument doc = QJsonDocument::fromJson(readFile(filePath()), &err);
            QCOMPARE(err.error, QJsonParseError::NoError);
            const QJsonObject object = doc.object();
            QCOMPARE(object.size(), (round + 1) * kThreads * kKeys + 1);
            for (int t = 0; t < kThreads; ++t)
                for (int k = 0; k < kKeys; ++k)
                    QCOMPARE(object.value(QStringLiteral("r%1_t%2_k%3").arg(round).arg(t).arg(k)).toString(), QStringLiteral("v%1").arg(k));
            // The file agrees with memory: the last write carried every change.
            QCOMPARE(object.value(QStringLiteral("shared")).toString(),
                     PreferenceStore::Instance().Value(QStringLiteral("shared")).toString());
        }
        QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("preferences.json")});
    }

    // A thread keeps the reference it took while the store is opened again and again: the
    // reference stays usable (no freed store under it) and serves the last opened values.
    void reopenWhileAThreadHoldsTheStore()
    {
        static_assert(!std::is_copy_constructible_v<PreferenceStore> && !std::is_copy_assignable_v<PreferenceStore>);
        auto secrets = std::make_shared<FakeSecrets>();
        open(secrets);
        PreferenceStore& held = PreferenceStore::Instance();
        std::atomic<bool> stop{false};
        std::atomic<int> reads{0};
        // A standard thread: the race detector sees its join (QThread::wait synchronises out
        // of its sight, and this frame's atomics would be reported against the next test).
        std::thread reader([&] {
            while (!stop.load()) {
                held.SetValue(QStringLiteral("fromReader"), reads.load());
                (void)held.Value(QStringLiteral("marker"));
                ++reads;
            }
        });
        // Stops the reader also when a check below fails and returns early.
        const auto stopReader = qScopeGuard([&] {
            stop = true;
            reader.join();
        });
        for (int round = 0; round < 20; ++round) {
            const int before = reads.load();
            // A folder per round: the reader may still be writing the previous one's file.
            const QString dir = m_dir->filePath(QStringLiteral("round%1").arg(round));
            QVERIFY(QDir().mkpath(dir));
            writeFile(dir + QStringLiteral("/preferences.json"), QStringLiteral("{\"marker\": \"round%1\"}").arg(round).toUtf8());
            PreferenceStore::Open(m_appId, dir, secrets);
            QCOMPARE(held.Value(QStringLiteral("marker")).toString(), QStringLiteral("round%1").arg(round));
            QTRY_VERIFY(reads.load() > before);  // the reader went on across the reopen
        }
        QCOMPARE(&PreferenceStore::Instance(), &held);
    }

    void damagedFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QByteArray("selectedApi=[641]");
        QTest::newRow("truncated") << QByteArray("{\"selectedApi\": \"[641]身份证实名认证(Tovra)\", \"concurr");
        QTest::newRow("array") << QByteArray("[\"selectedApi\", \"concurrency641\"]");
    }

    void damagedFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QVERIFY(QDir().mkpath(folder()));
        writeFile(filePath(), content);
        open();
        QVERIFY(!PreferenceStore::Instance().Value(QStringLiteral("selectedApi")).isValid());
        QCOMPARE(global::GetCurrentApi(), kApi641);
        QVERIFY(!loggedLines().filter(QStringLiteral("cannot parse")).isEmpty());

        global::SetPreferenceStr(kApi641, QStringLiteral("concurrency"), QStringLiteral("5"));
        const QStringList aside = QDir(folder()).entryList({QStringLiteral("preferences.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(QDir(folder()).filePath(aside.first())), content);
        QCOMPARE(readObject(filePath()).keys(), QStringList{QStringLiteral("concurrency641")});
    }

    void foreignFileGivesFallbacks_data()
    {
        QTest::addColumn<QJsonValue>("selected");
        QTest::addColumn<QString>("current");
        QTest::newRow("names nothing") << QJsonValue(QStringLiteral("[999]不存在(Tovra)")) << kApi641;
        QTest::newRow("a number") << QJsonValue(641) << kApi641;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << kApi641;
        QTest::newRow("a real entry") << QJsonValue(kApi647) << kApi647;
    }

    void foreignFileGivesFallbacks()
    {
        QFETCH(QJsonValue, selected);
        QFETCH(QString, current);
        QVERIFY(QDir().mkpath(folder()));
        const QJsonObject foreign{{QStringLiteral("selectedApi"), selected},
                                  {QStringLiteral("concurrency641"), 10},
                                  {QStringLiteral("concurrency647"), true},
                                  {QStringLiteral("flag"), QStringLiteral("yes")},
                                  {QStringLiteral("other"), QJsonObject{{QStringLiteral("a"), 1}}}};
        writeFile(filePath(), QJsonDocument(foreign).toJson());
        open();

        QCOMPARE(global::GetCurrentApi(), current);
        const QString api = global::GetCurrentApi();
        QCOMPARE(global::GetPreferenceStr(api, QStringLiteral("concurrency"), QStringLiteral("5")), QStringLiteral("5"));
        QCOMPARE(global::GetPreferenceStr(api, QStringLiteral("key"), QString()), QString());
        QCOMPARE(global::GetPreferenceVal(QStringLiteral("flag"), QString(), QStringLiteral("bool"), false), QVariant(false));
        QCOMPARE(global::GetPreferenceVal(QStringLiteral("other"), QString(), QStringLiteral("int"), qint64(3)), QVariant(qint64(3)));
        QCOMPARE(global::GetPreferenceStr(QStringLiteral("[999]不存在(Tovra)"), QStringLiteral("key"), QStringLiteral("fb")), QStringLiteral("fb"));

        // Saving over it keeps what this program does not know about.
        global::SetPreferenceStr(api, QStringLiteral("concurrency"), QStringLiteral("20"));
        QCOMPARE(readObject(filePath()).value(QStringLiteral("other")).toObject().value(QStringLiteral("a")).toInt(), 1);
    }

    // A credential store that is slow to answer holds up nothing: Open returns at once, a
    // read meanwhile gets no key, a key saved meanwhile is not overwritten by the older one
    // the load brings, and the notifier says when the keys are in.
    void openNeverWaitsForTheCredentialStore()
    {
        const QString stored641 = freshKey();
        const QString stored642 = freshKey();
        const QString saved642 = freshKey();
        auto secrets = std::make_shared<testsupport::SlowLoadSecrets>(
            QMap<QString, QString>{{QStringLiteral("key641"), stored641}, {QStringLiteral("key642"), stored642}});
        // Counted on this thread, as the window receives the notice: it is emitted on the
        // thread the load ends on.
        int loaded = 0;
        QObject receiver;
        connect(&global::SecretsNotifier::instance(), &global::SecretsNotifier::loaded, &receiver,
                [&loaded] { ++loaded; }, Qt::QueuedConnection);
        QElapsedTimer opening;
        opening.start();
        PreferenceStore::Open(m_appId, folder(), secrets);
        QVERIFY2(opening.elapsed() < 1000, qPrintable(QString::number(opening.elapsed())));
        QVERIFY(!PreferenceStore::SecretsLoaded());
        QCOMPARE(PreferenceStore::Instance().Value(QStringLiteral("key641")), QVariant());
        PreferenceStore::Instance().SetValue(QStringLiteral("key642"), saved642);
        QCoreApplication::processEvents();
        QCOMPARE(loaded, 0);

        secrets->release();
        QVERIFY(PreferenceStore::WaitForLoad(15000));
        QCOMPARE(PreferenceStore::Instance().Value(QStringLiteral("key641")).toString(), stored641);
        QCOMPARE(PreferenceStore::Instance().Value(QStringLiteral("key642")).toString(), saved642);
        QCOMPARE(secrets->entry(QStringLiteral("key642")), saved642);
        QTRY_COMPARE(loaded, 1);
    }

    // Neither a save nor the load at Open waits in an event loop: a timer due at once
    // does not fire inside them.
    void credentialStoreTrafficRunsNoEventLoopHere()
    {
        const QString key = freshKey();
        bool fired = false;
        QTimer::singleShot(0, [&fired] { fired = true; });
        open();
        global::SetPreferenceStr(kApi641, QStringLiteral("key"), key);
        QVERIFY(!fired);
        QCOMPARE(global::GetPreferenceStr(kApi641, QStringLiteral("key"), QString()), key);
        QVERIFY(PreferenceStore::Instance().WaitForSecrets(15000));
        QVERIFY(!fired);
        QCOMPARE(keychainValue(QStringLiteral("key641")), key);
        QTRY_VERIFY(fired);
    }

    // Two saves of one key whose answers come back in either order, each a success or
    // a failure: memory always serves the last save at once; the key counts as kept only
    // when the last save's own write succeeded, so saving it again tries again otherwise.
    void saveAnswersInAnyOrder_data()
    {
        QTest::addColumn<bool>("lastAnsweredFirst");
        QTest::addColumn<bool>("firstOk");
        QTest::addColumn<bool>("lastOk");
        for (const bool lastFirst : {false, true})
            for (const bool firstOk : {false, true})
                for (const bool lastOk : {false, true})
                    QTest::addRow("%s, first %s, last %s", lastFirst ? "last answered first" : "in order",
                                  firstOk ? "ok" : "fails", lastOk ? "ok" : "fails")
                        << lastFirst << firstOk << lastOk;
    }

    void saveAnswersInAnyOrder()
    {
        QFETCH(bool, lastAnsweredFirst);
        QFETCH(bool, firstOk);
        QFETCH(bool, lastOk);
        auto secrets = std::make_shared<HeldSecrets>();
        open(secrets);
        const QString first = freshKey();
        const QString last = freshKey();
        global::SetPreferenceStr(kApi641, QStringLiteral("key"), first);
        global::SetPreferenceStr(kApi641, QStringLiteral("key"), last);
        QCOMPARE(secrets->pending.size(), 2);
        QCOMPARE(secrets->pending.at(0).value, first);  // asked in the order saved
        QCOMPARE(secrets->pending.at(1).value, last);
        QCOMPARE(global::GetPreferenceStr(kApi641, QStringLiteral("key"), QString()), last);
        QVERIFY(!PreferenceStore::Instance().WaitForSecrets(0));

        if (lastAnsweredFirst) {
            secrets->answer(1, lastOk);
            secrets->answer(0, firstOk);
        } else {
            secrets->answer(0, firstOk);
            secrets->answer(0, lastOk);
        }
        QVERIFY(PreferenceStore::Instance().WaitForSecrets(0));
        QCOMPARE(global::GetPreferenceStr(kApi641, QStringLiteral("key"), QString()), last);

        // Saving the same value again: nothing to do when it is kept, a new try when not.
        global::SetPreferenceStr(kApi641, QStringLiteral("key"), last);
        QCOMPARE(secrets->pending.size(), lastOk ? 0 : 1);
        if (!lastOk) {
            secrets->answer(0, true);
            global::SetPreferenceStr(kApi641, QStringLiteral("key"), last);
            QCOMPARE(secrets->pending.size(), 0);
        }
        // A store answering out of order may also apply out of order (the contract asks
        // for order); answered in order, it ends with the last save.
        if (!lastAnsweredFirst)
            QCOMPARE(secrets->entries.value(QStringLiteral("key641")), last);
        QCOMPARE(PreferenceStore::Instance().WriteCount(), 0);
        for (const QString& line : loggedLines())
            QVERIFY2(!line.contains(first) && !line.contains(last), qPrintable(line));
    }

    // A reopen (as after a restart) waits for saves still on their way, so the store it
    // reads holds them.
    void reopenWaitsForSavesOnTheirWay()
    {
        const QString first = freshKey();
        const QString last = freshKey();
        open();
        global::SetPreferenceStr(kApi641, QStringLiteral("key"), first);
        global::SetPreferenceStr(kApi641, QStringLiteral("key"), last);
        global::SetPreferenceStr(kApi647, QStringLiteral("key"), first);
        open();
        QCOMPARE(global::GetPreferenceStr(kApi641, QStringLiteral("key"), QString()), last);
        QCOMPARE(global::GetPreferenceStr(kApi647, QStringLiteral("key"), QString()), first);
    }

    // The window closed right after a save: the process ends before the credential store
    // answered, and the key is there all the same (and nowhere in the clear).
    void saveJustBeforeExitLands()
    {
        const QString key = freshKey();
        QProcess child;
        child.setProgram(QStringLiteral(SETTINGS_SAVECHILD));
        child.setArguments({m_appId, folder(), key});
        testsupport::StartProcess(child);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
        QVERIFY2(!output.contains(key.toUtf8()), output.constData());
        QCOMPARE(keychainValue(QStringLiteral("key641")), key);
        QVERIFY(!readFile(filePath()).contains(key.toUtf8()));
    }

    void unreachableCredentialStoreNeverFallsBackToPlain()
    {
        auto secrets = std::make_shared<FakeSecrets>();
        secrets->reachable = false;
        open(secrets);
        QVERIFY(!loggedLines().filter(QStringLiteral("credential store")).isEmpty());

        const QString key = freshKey();
        global::SetPreferenceStr(kApi641, QStringLiteral("key"), key);
        QCOMPARE(global::GetPreferenceStr(kApi641, QStringLiteral("key"), QString()), key);  // kept for this run
        QCOMPARE(PreferenceStore::Instance().WriteCount(), 0);
        QVERIFY(!readFile(filePath()).contains(key.toUtf8()));
        const QStringList failures = loggedLines().filter(QStringLiteral("key641"));
        QVERIFY(!failures.isEmpty());
        for (const QString& line : loggedLines())
            QVERIFY2(!line.contains(key), qPrintable(line));

        open(secrets);
        QCOMPARE(global::GetPreferenceStr(kApi641, QStringLiteral("key"), QString()), QString());
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
