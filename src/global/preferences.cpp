#include "global/preferences.h"

#include "global/guithread.h"

#include "global/api.h"
#include "utils/guimailbox.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#ifdef Q_OS_WIN
#include "utils/credentialstore.h"
#else
#include <qt6keychain/keychain.h>
#endif

namespace global {
namespace {

const QString kFileName = QStringLiteral("preferences.json");
// A Secret Service that never answers must not hold up start-up or a save for long.
constexpr int kKeychainTimeoutMs = 5000;

void logLine(const QStringList& items)
{
    utils::Log(QStringList{QStringLiteral("preferences:")} + items);
}

#ifndef Q_OS_WIN
// The credential store's own thread. QtKeychain jobs run there one at a time, in the
// order they were posted: a job starts from that thread's event loop and ends through its
// finished signal (or a time-out), so no thread ever waits inside a nested event loop, and
// a read posted after a write sees it. Process-wide, as the platform's credential store
// is, and owned by a CredentialStoreThread (main's): made by it, stopped and joined by it
// (its queued jobs given a bounded time to finish).
class KeychainThread {
public:
    // A job gets finish, which it calls once, on the keychain thread, when it is done.
    using Job = std::function<void(std::function<void()> finish)>;

    // The running thread, or null when no owner runs one. A caller holding it may still
    // post after the owner stopped it: post then says no.
    static std::shared_ptr<KeychainThread> get()
    {
        std::lock_guard lock(s_mutex);
        return current();
    }

    // Starts the process's thread unless one runs; returns whether this call started it.
    static bool begin()
    {
        std::lock_guard lock(s_mutex);
        if (current())
            return false;
        current().reset(new KeychainThread);
        return true;
    }

    // Lets queued jobs finish (bounded), then stops and joins the thread.
    static void end()
    {
        std::shared_ptr<KeychainThread> t;
        {
            std::lock_guard lock(s_mutex);
            std::swap(t, current());
        }
        if (!t)
            return;
        if (!t->waitIdle(kKeychainTimeoutMs))
            logLine({QStringLiteral("credential store still busy at exit")});
        {
            std::lock_guard lock(t->m_mutex);
            t->m_stopped = true;
        }
        t->m_thread.quit();
        t->m_thread.wait();
        t->waitEnded();
    }

    ~KeychainThread()
    {
        // end() has stopped and joined it already; this only covers an owner that never
        // called end().
        m_thread.quit();
        m_thread.wait();
    }

    QObject* context() const { return m_context; }
    bool isOwnThread() const { return QThread::currentThread() == &m_thread; }

    // Queues job behind every job posted before. False when the thread has stopped.
    bool post(Job job)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                return false;
            ++m_outstanding;
        }
        // Through the mailbox: the job crosses threads under a standard mutex, where the
        // thread sanitizer can see the hand-off.
        m_context->post([this, job = std::move(job)]() mutable {
            m_jobs.push_back(std::move(job));
            pump();
        });
        return true;
    }

    // Waits until every posted job has finished, at most ms.
    bool waitIdle(int ms)
    {
        std::unique_lock lock(m_mutex);
        return m_idle.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_outstanding == 0; });
    }

private:
    KeychainThread()
    {
        m_thread.setObjectName(QStringLiteral("keychain"));
        m_context = new utils::GuiMailbox;
        m_context->moveToThread(&m_thread);
        // Jobs that never ran go with it, once the thread has stopped.
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        // The thread's last step, under a standard mutex: QThread::wait joins out of the
        // thread sanitizer's sight, this hand-off does not.
        QObject::connect(&m_thread, &QThread::finished, &m_thread, [this] {
            std::lock_guard lock(m_mutex);
            m_ended = true;
            m_idle.notify_all();
        }, Qt::DirectConnection);
        m_thread.start();
    }

    void waitEnded()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_ended; });
    }

    // Keychain thread: starts the next job unless one is running.
    void pump()
    {
        if (m_busy || m_jobs.empty())
            return;
        m_busy = true;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        auto finished = std::make_shared<bool>(false);
        job([this, finished] {
            if (*finished)
                return;
            *finished = true;
            m_busy = false;
            {
                // Notified under the lock: once a waiter sees no job left, this thread is
                // done with the condition, and the owner may destroy it.
                std::lock_guard lock(m_mutex);
                --m_outstanding;
                m_idle.notify_all();
            }
            // The next job starts from the loop, not inside this one's callback.
            QMetaObject::invokeMethod(m_context, [this] { pump(); }, Qt::QueuedConnection);
        });
    }

    // Never destroyed: an exit() from another thread must not join the thread under a job.
    static std::shared_ptr<KeychainThread>& current()
    {
        static auto* const c = new std::shared_ptr<KeychainThread>;
        return *c;
    }

    static inline std::mutex s_mutex;

    QThread m_thread;
    utils::GuiMailbox* m_context = nullptr;  // lives on m_thread
    std::deque<Job> m_jobs;        // keychain thread only
    bool m_busy = false;           // keychain thread only
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_outstanding = 0;  // posted and not finished; under m_mutex
    bool m_stopped = false;  // under m_mutex
    bool m_ended = false;    // under m_mutex: the thread has run its last step
};

// What one QtKeychain job ended with.
struct JobOutcome {
    QString error;  // empty on success, and for an entry that does not exist
    bool found = false;
    QString text;
};

// Keychain thread: starts job and calls done once, with its outcome or a time-out after
// timeoutMs. A job that answers after its time-out is ignored (and deletes itself).
void startJob(QKeychain::Job* job, QObject* context, int timeoutMs, std::function<void(const JobOutcome&)> done)
{
    auto fired = std::make_shared<bool>(false);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);  // an AppKey is never kept in plain text
    QObject::connect(job, &QKeychain::Job::finished, context, [fired, done](QKeychain::Job* j) {
        if (*fired)
            return;
        *fired = true;
        JobOutcome o;
        const bool reading = qobject_cast<QKeychain::ReadPasswordJob*>(j) != nullptr;
        if (j->error() == QKeychain::NoError) {
            o.found = true;
            if (reading)
                o.text = static_cast<QKeychain::ReadPasswordJob*>(j)->textData();
        } else if (!(reading && j->error() == QKeychain::EntryNotFound)) {
            o.error = j->errorString().isEmpty() ? QStringLiteral("error %1").arg(int(j->error())) : j->errorString();
        }
        done(o);
    });
    QTimer::singleShot(timeoutMs, context, [fired, done, timeoutMs] {
        if (*fired)
            return;
        *fired = true;
        JobOutcome late;
        late.error = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
        done(late);
    });
    job->start();
}

// Calls start with a callback and waits (on a condition, not an event loop) for it, at
// most waitMs. Never on the keychain thread, whose loop must run for the answer to come.
template <typename T>
utils::Result<T> waitFor(const std::function<void(std::function<void(utils::Result<T>)>)>& start, int waitMs)
{
    const std::shared_ptr<KeychainThread> thread = KeychainThread::get();
    if (thread && thread->isOwnThread())
        return {T{}, QStringLiteral("credential store called from its own thread")};
    struct Slot {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        utils::Result<T> result;
    };
    auto slot = std::make_shared<Slot>();
    start([slot](utils::Result<T> r) {
        {
            std::lock_guard lock(slot->mutex);
            slot->result = std::move(r);
            slot->done = true;
        }
        slot->cv.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    if (!slot->cv.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return slot->done; }))
        return {T{}, QStringLiteral("no answer within %1 ms").arg(waitMs)};
    return slot->result;
}

const QString kNotRunning = QStringLiteral("credential store not running");

class KeychainStore : public SecretStore {
public:
    utils::Result<QMap<QString, QString>> ReadAll(const QString& service, const QStringList& keys) override
    {
        using R = utils::Result<QMap<QString, QString>>;
        return waitFor<QMap<QString, QString>>(
            [&](std::function<void(R)> done) { readAllAsync(service, keys, std::move(done)); }, kKeychainTimeoutMs * 2);
    }

    utils::Result<bool> Write(const QString& service, const QString& key, const QString& value) override
    {
        return waitFor<bool>(
            [&](std::function<void(utils::Result<bool>)> done) { WriteAsync(service, key, value, std::move(done)); },
            kKeychainTimeoutMs * 2);
    }

    void ReadAllAsync(const QString& service, const QStringList& keys,
                      std::function<void(utils::Result<QMap<QString, QString>>)> done) override
    {
        readAllAsync(service, keys, std::move(done));
    }

    void WriteAsync(const QString& service, const QString& key, const QString& value,
                    std::function<void(utils::Result<bool>)> done) override
    {
        const std::shared_ptr<KeychainThread> thread = KeychainThread::get();
        // The job runs on the thread itself, which is joined before it goes.
        const bool posted = thread && thread->post([thread = thread.get(), service, key, value, done](std::function<void()> finish) {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(key);
            job->setTextData(value);
            startJob(job, thread->context(), kKeychainTimeoutMs, [done, finish](const JobOutcome& o) {
                done(utils::Result<bool>{o.error.isEmpty(), o.error});
                finish();
            });
        });
        if (!posted)
            done(utils::Result<bool>{false, kNotRunning});
    }

private:
    // The keys are read one after another as one job; one budget for all of them, so a
    // slow service does not multiply the start-up wait.
    struct ReadChain {
        QString service;
        QStringList keys;
        qsizetype next = 0;
        QDeadlineTimer deadline{kKeychainTimeoutMs};
        utils::Result<QMap<QString, QString>> result;
        std::function<void(utils::Result<QMap<QString, QString>>)> done;
        std::function<void()> finish;
        QObject* context = nullptr;
    };

    static void readNext(const std::shared_ptr<ReadChain>& c)
    {
        if (c->next >= c->keys.size()) {
            c->done(c->result);
            c->finish();
            return;
        }
        const QString key = c->keys.at(c->next);
        auto* job = new QKeychain::ReadPasswordJob(c->service);
        job->setKey(key);
        startJob(job, c->context, int(std::max<qint64>(1, c->deadline.remainingTime())), [c, key](const JobOutcome& o) {
            if (!o.error.isEmpty()) {
                // One unreachable answer means the store is down; do not wait again per key.
                c->result.error = o.error;
                c->next = c->keys.size();
            } else {
                if (o.found)
                    c->result.value.insert(key, o.text);
                ++c->next;
            }
            readNext(c);
        });
    }

    static void readAllAsync(const QString& service, const QStringList& keys,
                             std::function<void(utils::Result<QMap<QString, QString>>)> done)
    {
        const std::shared_ptr<KeychainThread> thread = KeychainThread::get();
        const bool posted = thread && thread->post([thread = thread.get(), service, keys, done](std::function<void()> finish) {
            auto c = std::make_shared<ReadChain>();
            c->service = service;
            c->keys = keys;
            c->done = done;
            c->finish = std::move(finish);
            c->context = thread->context();
            readNext(c);
        });
        if (!posted)
            done({{}, kNotRunning});
    }
};

#else

// The Credential Manager answers at once, on the caller's thread.
class CredentialManagerStore : public SecretStore {
public:
    utils::Result<QMap<QString, QString>> ReadAll(const QString& service, const QStringList& keys) override
    {
        utils::Result<QMap<QString, QString>> all;
        for (const QString& key : keys) {
            const auto r = utils::ReadCredential(service, key);
            if (!r.ok()) {
                all.error = r.error;
                return all;
            }
            if (r.value.found)
                all.value.insert(key, r.value.text);
        }
        return all;
    }

    utils::Result<bool> Write(const QString& service, const QString& key, const QString& value) override
    {
        return utils::WriteCredential(service, key, value);
    }
};

#endif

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
    for (const InterfaceDescriptor& d : Interfaces())
        if (!d.keySetting.isEmpty() && !keys.contains(d.keySetting))
            keys << d.keySetting;
    return keys;
}

}  // namespace

std::shared_ptr<SecretStore> PlatformSecretStore()
{
#ifdef Q_OS_WIN
    return std::make_shared<CredentialManagerStore>();
#else
    return std::make_shared<KeychainStore>();
#endif
}

void SecretStore::ReadAllAsync(const QString& service, const QStringList& keys,
                               std::function<void(utils::Result<QMap<QString, QString>>)> done)
{
    done(ReadAll(service, keys));
}

void SecretStore::WriteAsync(const QString& service, const QString& key, const QString& value,
                             std::function<void(utils::Result<bool>)> done)
{
    done(Write(service, key, value));
}

// Everything a credential-store callback may still touch after the store was reopened.
struct State : std::enable_shared_from_this<State> {
    QString appId;
    QString path;  // empty: memory only
    std::shared_ptr<SecretStore> secretStore;

    mutable std::mutex mapMutex;
    QMap<QString, QJsonValue> plain;  // the file's members
    QMap<QString, QString> secrets;   // AppKeys from the credential store or set this run
    // AppKeys whose value in memory is not known to be in the credential store (a save on
    // its way, or one that failed): saving the same value again must try again.
    QSet<QString> unsaved;
    QMap<QString, quint64> latestSave;  // key -> number of its latest save on its way
    quint64 saves = 0;

    std::mutex fileMutex;  // one file write at a time
    std::atomic<int> writes{0};

    // Held from the memory update of an AppKey save until its write is queued, so the
    // credential store receives saves in the order memory took them.
    std::mutex saveOrder;
    mutable std::mutex pendingMutex;
    mutable std::condition_variable pendingDone;
    int pendingSaves = 0;  // AppKey writes asked for and not answered; under pendingMutex

    // The AppKeys' load from the credential store, started by Open.
    mutable std::mutex loadMutex;
    mutable std::condition_variable loadDone;
    bool loaded = false;  // under loadMutex

    void writeFile();
    void secretsRead(const utils::Result<QMap<QString, QString>>& read);
    bool waitForLoad(int timeoutMs) const;
    void saveSecret(const QString& key, const QString& text);
    void secretSaved(const QString& key, quint64 save, const utils::Result<bool>& r);
    bool waitForSecrets(int timeoutMs) const;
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

// Any thread (the credential store's, or Open's when the store answers at once).
void State::secretsRead(const utils::Result<QMap<QString, QString>>& read)
{
    if (!read.ok())
        logLine({QStringLiteral("credential store unavailable, AppKeys not loaded:"), read.error});
    {
        std::lock_guard lock(mapMutex);
        for (auto it = read.value.cbegin(); it != read.value.cend(); ++it) {
            utils::RegisterSecret(it.key(), it.value());
            // A key saved while the load was on its way is newer than the stored one.
            if (!secrets.contains(it.key()))
                secrets.insert(it.key(), it.value());
        }
    }
    {
        std::lock_guard lock(loadMutex);
        loaded = true;
    }
    loadDone.notify_all();
    emit SecretsNotifier::instance().loaded();
}

bool State::waitForLoad(int timeoutMs) const
{
    std::unique_lock lock(loadMutex);
    return loadDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return loaded; });
}

// Any thread: memory takes the key at once (a read right after sees it); the credential
// store gets it without this thread waiting.
void State::saveSecret(const QString& key, const QString& text)
{
    std::unique_lock order(saveOrder);
    quint64 save = 0;
    {
        std::lock_guard lock(mapMutex);
        const auto it = secrets.constFind(key);
        // Unchanged and kept (or on its way) is not written again; a plain copy that still
        // waits to move, or a save that failed, is.
        const bool onItsWay = latestSave.contains(key);
        if (it != secrets.constEnd() && it.value() == text && !plain.contains(key)
            && (!unsaved.contains(key) || onItsWay))
            return;
        secrets.insert(key, text);
        unsaved.insert(key);
        save = ++saves;
        latestSave.insert(key, save);
    }
    utils::RegisterSecret(key, text);
    if (!secretStore) {
        logLine({QStringLiteral("no credential store, AppKey kept for this session only:"), key});
        return;
    }
    {
        std::lock_guard lock(pendingMutex);
        ++pendingSaves;
    }
    // The callback holds the state, not the store: a reopen meanwhile does not matter.
    secretStore->WriteAsync(appId, key, text, [self = shared_from_this(), key, save](utils::Result<bool> r) {
        self->secretSaved(key, save, r);
    });
}

// Any thread (the credential store's, or the saver's when the store answers at once).
void State::secretSaved(const QString& key, quint64 save, const utils::Result<bool>& r)
{
    bool dropPlainCopy = false;
    {
        std::lock_guard lock(mapMutex);
        if (latestSave.value(key) == save) {
            latestSave.remove(key);
            if (r.ok())
                unsaved.remove(key);
        }
        // Once a value is in the credential store, a plain copy left in the file by an
        // older version goes.
        if (r.ok())
            dropPlainCopy = plain.remove(key) > 0;
    }
    if (!r.ok()) {
        // Never fall back to the plain file: the value stays in memory for this run.
        logLine({QStringLiteral("credential store unavailable, AppKey kept for this session only:"), key, r.error});
    }
    if (dropPlainCopy)
        writeFile();
    {
        std::lock_guard lock(pendingMutex);
        --pendingSaves;
    }
    pendingDone.notify_all();
}

bool State::waitForSecrets(int timeoutMs) const
{
    std::unique_lock lock(pendingMutex);
    return pendingDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return pendingSaves == 0; });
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
    SecretsNotifier::instance();  // made here, on the GUI thread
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

    // Saves still on their way to the credential store land before it is read again.
    const std::shared_ptr<State> previous = object().d->state();
    if (!previous->waitForSecrets(kKeychainTimeoutMs * 2))
        logLine({QStringLiteral("credential store write not finished, AppKeys read without it")});

    // Served from the moment it is swapped in; the AppKeys follow once the credential
    // store answers (a Secret Service that hangs must not hold up the window), and no
    // reader ever has to reach the credential store itself.
    const std::shared_ptr<State> fresh = state;
    Impl& impl = *object().d;
    {
        std::lock_guard lock(impl.mutex);
        impl.s.swap(state);
    }
    impl.open = true;
    // state now holds the values served before; they go when the last call using them ends.
    fresh->secretStore->ReadAllAsync(fresh->appId, secretKeyNames(),
                                     [fresh](const utils::Result<QMap<QString, QString>>& read) { fresh->secretsRead(read); });
}

bool PreferenceStore::WaitForLoad(int timeoutMs)
{
    return object().d->state()->waitForLoad(timeoutMs);
}

bool PreferenceStore::SecretsLoaded()
{
    return object().d->state()->waitForLoad(0);
}

SecretsNotifier& SecretsNotifier::instance()
{
    // Never deleted: a load may end on the credential store's thread at any time.
    static SecretsNotifier* const notifier = new SecretsNotifier;
    return *notifier;
}

CredentialStoreThread::CredentialStoreThread()
{
#ifndef Q_OS_WIN
    if (!QCoreApplication::instance())
        logLine({QStringLiteral("no application object, credential store not started")});
    else
        m_owner = KeychainThread::begin();
#endif
}

CredentialStoreThread::~CredentialStoreThread()
{
#ifndef Q_OS_WIN
    if (m_owner)
        KeychainThread::end();
#endif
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
        s->saveSecret(key, value.toString());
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

bool PreferenceStore::WaitForSecrets(int timeoutMs) const
{
    return d->state()->waitForSecrets(timeoutMs);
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
