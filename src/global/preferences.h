#pragma once
// The settings store: a flat key -> value map persisted as one JSON object in
// "preferences.json" inside a per-user folder named after the application identifier.
// AppKeys ("key641" ... "key647") live in the platform credential store, never in the
// file. Every operation is safe from any thread: one lock guards the map and writes to
// the file happen one at a time, each written atomically (temporary file + rename).
// No thread ever spins an event loop for the credential store: its jobs run one at a time
// on a thread of their own (CredentialStoreThread, owned by main). AppKeys are read from
// it once, from Open on, into memory, without anyone waiting: until they are in, a read
// gets none (SecretsNotifier says when they are). Every later read is served from memory;
// a save updates memory at once and reaches the credential store asynchronously, in the
// order saved.
#include "utils/result.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

namespace global {

// Where AppKeys are kept at rest. The default implementation talks to the platform
// credential store: through QtKeychain on Linux, whose jobs run on a worker thread of their
// own; on Windows the Credential Manager directly (utils/credentialstore.h), which answers
// at once. Tests may pass another. Callable from any thread but that worker.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Reads every key at once, waiting (without an event loop) for the answer. The value
    // holds the keys that have an entry (a missing entry is simply absent); error is set
    // when the store cannot be reached.
    virtual utils::Result<QMap<QString, QString>> ReadAll(const QString& service, const QStringList& keys) = 0;
    // Stores value under key, waiting for the answer. error is set (without the value)
    // when it fails.
    virtual utils::Result<bool> Write(const QString& service, const QString& key, const QString& value) = 0;
    // Reads every key without waiting: done runs exactly once with what ReadAll gives, on
    // some thread that is not the caller's GUI loop. The default runs ReadAll at once.
    virtual void ReadAllAsync(const QString& service, const QStringList& keys,
                              std::function<void(utils::Result<QMap<QString, QString>>)> done);
    // Stores value under key without waiting: done runs exactly once with the outcome, on
    // some thread that is not the caller's GUI loop (the credential store's, or at once on
    // the caller's). Writes and reads of one store happen in the order they were asked for.
    // The default runs Write at once.
    virtual void WriteAsync(const QString& service, const QString& key, const QString& value,
                            std::function<void(utils::Result<bool>)> done);
};

// The platform credential store (Secret Service, Credential Manager, Keychain).
std::shared_ptr<SecretStore> PlatformSecretStore();

// The platform credential store's own thread, where QtKeychain's jobs run on Linux (on
// Windows the Credential Manager needs none). main owns one, made after the application
// object; its destructor gives the saves still queued up to 5 s and joins the thread.
// Without one the platform store answers "not running" and AppKeys stay in memory.
// One per process: a second one while the first lives does nothing.
class CredentialStoreThread {
public:
    CredentialStoreThread();
    ~CredentialStoreThread();
    CredentialStoreThread(const CredentialStoreThread&) = delete;
    CredentialStoreThread& operator=(const CredentialStoreThread&) = delete;

private:
    bool m_owner = false;
};

// Says when the AppKeys of an Open are in memory. Its signal comes from whatever thread the
// credential store answered on; a receiver connected to it gets it on its own thread.
class SecretsNotifier : public QObject {
    Q_OBJECT
public:
    static SecretsNotifier& instance();
signals:
    void loaded();

private:
    SecretsNotifier() = default;
};

// One store per process. It lives until the process ends, so a reference from Instance()
// stays valid on any thread; Open (again) swaps the values it serves, while a call already
// running finishes on the values it started with.
class PreferenceStore {
public:
    PreferenceStore(const PreferenceStore&) = delete;
    PreferenceStore& operator=(const PreferenceStore&) = delete;

    // Opens (loads) the store for appId. folder overrides the per-user folder (tests);
    // empty means the platform's standard per-user config location + "/" + appId.
    static void Open(const QString& appId, const QString& folder = QString());
    // As above with another credential store (tests); null means the platform's.
    static void Open(const QString& appId, const QString& folder, std::shared_ptr<SecretStore> secrets);
    // The store; Open must have run (start-up does it before any window). Used before
    // Open it keeps values in memory only.
    static PreferenceStore& Instance();
    static bool IsOpen();
    // Waits (without an event loop) until the AppKeys of the last Open are in memory, or
    // their load failed, at most timeoutMs. Returns whether it ended.
    static bool WaitForLoad(int timeoutMs);
    // Whether that load has ended.
    static bool SecretsLoaded();

    // The stored value, or an invalid QVariant when the key holds nothing.
    QVariant Value(const QString& key) const;
    // Stores value; a value equal to the stored one changes and writes nothing.
    void SetValue(const QString& key, const QVariant& value);

    // Waits (without an event loop) until every AppKey save asked for so far has reached
    // the credential store or failed, at most timeoutMs. Returns whether none is left.
    // The application's end does this by itself.
    bool WaitForSecrets(int timeoutMs) const;

    QString FilePath() const;
    // Number of times the file was written since Open (tests).
    int WriteCount() const;

    // True when key names an AppKey ("key" followed by digits).
    static bool IsSecretKey(const QString& key);

private:
    PreferenceStore();
    ~PreferenceStore();
    static PreferenceStore& object();
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace global
