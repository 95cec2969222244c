#include "global/preferences.h"

#include "global/function.h"

#include "global/api.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <qt6keychain/keychain.h>

namespace global {
namespace {

const QString kFileName = QStringLiteral("preferences.json");
// A Secret Service that never answers must not hold up start-up or a save for long.
constexpr int kKeychainTimeoutMs = 5000;

void logLine(const QStringList& items)
{
    utils::Log(QStringList{QStringLiteral("preferences:")} + items);
}

// Runs one QtKeychain job to its end on the calling thread (the application's), waiting at
// most timeoutMs. Returns the job's error text, or empty on success. found is false when
// the entry does not exist.
QString runJob(QKeychain::Job* job, int timeoutMs, bool* found = nullptr, QString* text = nullptr)
{
    struct Outcome {
        bool done = false;
        QKeychain::Error error = QKeychain::NoError;
        QString errorString;
        QString data;
    };
    auto outcome = std::make_shared<Outcome>();
    job->setAutoDelete(true);
    job->setInsecureFallback(false);  // an AppKey is never kept in plain text
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop](QKeychain::Job* j) {
        outcome->done = true;
        outcome->error = j->error();
        outcome->errorString = j->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j))
            outcome->data = read->textData();
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!outcome->done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!outcome->done)
        return QStringLiteral("no answer within %1 ms").arg(timeoutMs);
    if (found)
        *found = outcome->error == QKeychain::NoError;
    if (outcome->error == QKeychain::NoError) {
        if (text)
            *text = outcome->data;
        return QString();
    }
    if (outcome->error == QKeychain::EntryNotFound && found)
        return QString();
    return outcome->errorString.isEmpty() ? QStringLiteral("error %1").arg(int(outcome->error)) : outcome->errorString;
}

class KeychainStore : public SecretStore {
public:
    utils::Result<QMap<QString, QString>> ReadAll(const QString& service, const QStringList& keys) override
    {
        utils::Result<QMap<QString, QString>> result;
        // One budget for all keys: a slow service must not multiply the start-up wait.
        QDeadlineTimer deadline(kKeychainTimeoutMs);
        for (const QString& key : keys) {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(key);
            bool found = false;
            QString text;
            const QString error = runJob(job, int(std::max<qint64>(1, deadline.remainingTime())), &found, &text);
            if (!error.isEmpty()) {
                // One unreachable answer means the store is down; do not wait again per key.
                result.error = error;
                return result;
            }
            if (found)
                result.value.insert(key, text);
        }
        return result;
    }

    utils::Result<bool> Write(const QString& service, const QString& key, const QString& value) override
    {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setKey(key);
        job->setTextData(value);
        utils::Result<bool> result;
        result.error = runJob(job, kKeychainTimeoutMs);
        result.value = result.error.isEmpty();
        return result;
    }
};

// Runs fn on the application's thread. From another thread the call is posted and waited
// for, but only for a bounded time, so a blocked application thread cannot deadlock the
// caller. Returns false when fn did not run (no application) or did not finish in time.
bool runOnAppThread(const std::function<void()>& fn, int waitMs)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto finished = std::make_shared<Done>();
    RunOnGui([fn, finished] {
        fn();
        {
            std::lock_guard lock(finished->mutex);
            finished->done = true;
        }
        finished->cv.notify_all();
    });
    std::unique_lock lock(finished->mutex);
    return finished->cv.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return finished->done; });
}

QJsonValue toJson(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return QJsonValue(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::ULongLong:
        return QJsonValue(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return QJsonValue(v.toDouble());
    case QMetaType::QString:
        return QJsonValue(v.toString());
    default:
        return QJsonValue::fromVariant(v);
    }
}

QVariant fromJson(const QJsonValue& v)
{
    if (v.isNull() || v.isUndefined())
        return QVariant();
    return v.toVariant();
}

QStringList secretKeyNames()
{
    // The catalogue names the AppKey settings; the seven known names cover a store
    // opened before the catalogue is built.
    QStringList keys;
    for (int n = 641; n <= 647; ++n)
        keys << QStringLiteral("key%1").arg(n);
    for (const Descriptor& d : Catalogue()) {
        const auto it = d.constFind(QStringLiteral("key"));
        if (it != d.constEnd())
            if (const auto* name = std::get_if<QString>(&it.value()); name && !name->isEmpty() && !keys.contains(*name))
                keys << *name;
    }
    return keys;
}

}  // namespace

std::shared_ptr<SecretStore> PlatformSecretStore()
{
    return std::make_shared<KeychainStore>();
}

// Everything a posted keychain write may still touch after the store was reopened.
struct State {
    QString appId;
    QString path;  // empty: memory only
    std::shared_ptr<SecretStore> secretStore;

    mutable std::mutex mapMutex;
    QMap<QString, QJsonValue> plain;  // the file's members
    QMap<QString, QString> secrets;   // AppKeys from the credential store or set this run

    std::mutex fileMutex;  // one file write at a time
    std::atomic<int> writes{0};

    std::mutex secretMutex;  // one credential-store write at a time, per key in order

    void writeFile();
    void persistSecret(const QString& key);
};

void State::writeFile()
{
    if (path.isEmpty())
        return;
    std::lock_guard fileLock(fileMutex);
    // The snapshot is taken under the file lock, so the last write holds every change.
    QJsonObject object;
    {
        std::lock_guard lock(mapMutex);
        for (auto it = plain.cbegin(); it != plain.cend(); ++it)
            object.insert(it.key(), it.value());
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        logLine({QStringLiteral("cannot write"), path, file.errorString()});
        return;
    }
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        logLine({QStringLiteral("cannot write"), path, file.errorString()});
        return;
    }
    ++writes;
}

// Application thread only: writes the key's current value to the credential store and,
// once it is there, drops a plain copy left in the file by an older version.
void State::persistSecret(const QString& key)
{
    std::lock_guard secretLock(secretMutex);
    QString value;
    {
        std::lock_guard lock(mapMutex);
        value = secrets.value(key);
    }
    if (!secretStore) {
        logLine({QStringLiteral("no credential store, AppKey kept for this session only:"), key});
        return;
    }
    const utils::Result<bool> r = secretStore->Write(appId, key, value);
    if (!r.ok()) {
        // Never fall back to the plain file: the value stays in memory for this run.
        logLine({QStringLiteral("credential store unavailable, AppKey kept for this session only:"), key, r.error});
        return;
    }
    bool hadPlainCopy = false;
    {
        std::lock_guard lock(mapMutex);
        hadPlainCopy = plain.remove(key) > 0;
    }
    if (hadPlainCopy)
        writeFile();
}

struct PreferenceStore::Impl {
    mutable std::mutex mutex;              // guards s; held only to copy or swap it
    std::shared_ptr<State> s = std::make_shared<State>();  // memory only until Open
    std::atomic<bool> open{false};         // Open ran, or the store was used before it

    std::shared_ptr<State> state() const
    {
        std::lock_guard lock(mutex);
        return s;
    }
};

PreferenceStore::PreferenceStore() : d(std::make_unique<Impl>()) {}

PreferenceStore::~PreferenceStore() = default;

PreferenceStore& PreferenceStore::object()
{
    // Never deleted: a thread may hold the reference until the process ends, and the
    // credential store it may reach must not be torn down after the application object.
    static PreferenceStore* const store = new PreferenceStore;
    return *store;
}

void PreferenceStore::Open(const QString& appId, const QString& folder)
{
    Open(appId, folder, nullptr);
}

void PreferenceStore::Open(const QString& appId, const QString& folder, std::shared_ptr<SecretStore> secrets)
{
    PrepareGuiThread();
    auto state = std::make_shared<State>();
    State& s = *state;
    s.appId = appId;
    s.secretStore = secrets ? std::move(secrets) : PlatformSecretStore();

    QString dir = folder;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + appId;
    if (!QDir().mkpath(dir))
        logLine({QStringLiteral("cannot create folder"), dir});
    s.path = QDir(dir).filePath(kFileName);

    QFile file(s.path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            logLine({QStringLiteral("cannot read"), s.path, file.errorString()});
        } else {
            const QByteArray bytes = file.readAll();
            file.close();
            QJsonParseError err{};
            const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
            if (err.error != QJsonParseError::NoError || !doc.isObject()) {
                const QString why = err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("not a JSON object");
                // Keep the damaged file for the operator instead of overwriting it.
                const QString base = s.path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
                QString aside = base;
                for (int n = 1; QFileInfo::exists(aside); ++n)
                    aside = base + QStringLiteral("-%1").arg(n);
                const bool kept = QFile::rename(s.path, aside);
                logLine({QStringLiteral("cannot parse"), s.path, why, kept ? QStringLiteral("kept as") : QStringLiteral("could not keep it as"), aside});
            } else {
                const QJsonObject object = doc.object();
                for (auto it = object.begin(); it != object.end(); ++it) {
                    s.plain.insert(it.key(), it.value());
                    if (IsSecretKey(it.key()) && it.value().isString())
                        utils::RegisterSecret(it.key(), it.value().toString());
                }
            }
        }
    }

    // Loaded once here so a background reader never has to reach the credential store.
    const QStringList keys = secretKeyNames();
    const bool ran = runOnAppThread(
        [state, keys] {
            const auto r = state->secretStore->ReadAll(state->appId, keys);
            if (!r.ok())
                logLine({QStringLiteral("credential store unavailable, AppKeys not loaded:"), r.error});
            std::lock_guard lock(state->mapMutex);
            for (auto it = r.value.cbegin(); it != r.value.cend(); ++it) {
                utils::RegisterSecret(it.key(), it.value());
                state->secrets.insert(it.key(), it.value());
            }
        },
        kKeychainTimeoutMs * 2);
    if (!ran)
        logLine({QStringLiteral("credential store not reached, AppKeys not loaded")});

    Impl& impl = *object().d;
    {
        std::lock_guard lock(impl.mutex);
        impl.s.swap(state);
    }
    impl.open = true;
    // state now holds the values served before; they go when the last call using them ends.
}

PreferenceStore& PreferenceStore::Instance()
{
    PreferenceStore& store = object();
    if (!store.d->open.exchange(true))
        logLine({QStringLiteral("store used before it was opened, keeping values in memory only")});
    return store;
}

bool PreferenceStore::IsOpen()
{
    return object().d->open.load();
}

QVariant PreferenceStore::Value(const QString& key) const
{
    const std::shared_ptr<State> state = d->state();
    const State& s = *state;
    std::lock_guard lock(s.mapMutex);
    if (IsSecretKey(key)) {
        const auto it = s.secrets.constFind(key);
        if (it != s.secrets.constEnd())
            return it.value();
    }
    return fromJson(s.plain.value(key, QJsonValue(QJsonValue::Undefined)));
}

void PreferenceStore::SetValue(const QString& key, const QVariant& value)
{
    std::shared_ptr<State> s = d->state();
    if (IsSecretKey(key)) {
        const QString text = value.toString();
        {
            std::lock_guard lock(s->mapMutex);
            const auto it = s->secrets.constFind(key);
            // An unchanged key is not written again, unless a plain copy still waits to move.
            if (it != s->secrets.constEnd() && it.value() == text && !s->plain.contains(key))
                return;
            s->secrets.insert(key, text);
        }
        utils::RegisterSecret(key, text);
        if (!runOnAppThread([s, key] { s->persistSecret(key); }, kKeychainTimeoutMs * 2))
            logLine({QStringLiteral("credential store write not finished, AppKey kept for this session:"), key});
        return;
    }

    {
        std::lock_guard lock(s->mapMutex);
        const auto it = s->plain.constFind(key);
        if (!value.isValid()) {
            if (it == s->plain.constEnd())
                return;
            s->plain.remove(key);
        } else {
            const QJsonValue json = toJson(value);
            if (it != s->plain.constEnd() && it.value() == json)
                return;
            s->plain.insert(key, json);
        }
    }
    s->writeFile();
}

QString PreferenceStore::FilePath() const
{
    return d->state()->path;
}

int PreferenceStore::WriteCount() const
{
    return d->state()->writes.load();
}

bool PreferenceStore::IsSecretKey(const QString& key)
{
    static const QRegularExpression re(QStringLiteral("^key\\d+$"));
    return re.match(key).hasMatch();
}

}  // namespace global
