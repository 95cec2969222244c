/*
 * Gives a test its own folder, settings and credential store. WorkDir makes a temporary folder
 * current, so relative paths land in it, and resets the database handles on the way in and out.
 * Both credential stores keep their keys in a map under a mutex; the slow one takes its answer at
 * the time of the call but hands it over from a second thread once a latch opens.
 */
#include "support/workdir.h"

#include "global/preferences.h"
#include "model/database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>

namespace testsupport {
namespace {

// AppKeys of one test stay in memory, so that one test's saved keys never show up in the
// next; the settings tests exercise the real credential store themselves.
class MemorySecretStore : public global::SecretStore {
public:
    // Keys without a saved value are left out of the map instead of appearing with an empty one.
    utils::Result<QMap<QString, QString>> ReadAll(const QString&, const QStringList& keys) override
    {
        QMutexLocker lock(&m_mutex);
        QMap<QString, QString> found;
        for (const QString& k : keys)
            if (m_values.contains(k))
                found.insert(k, m_values.value(k));
        return {found, QString()};
    }
    utils::Result<bool> Write(const QString&, const QString& key, const QString& value) override
    {
        QMutexLocker lock(&m_mutex);
        m_values.insert(key, value);
        return {true, QString()};
    }

private:
    QMutex m_mutex;
    QMap<QString, QString> m_values;
};

}  // namespace

SlowLoadSecrets::~SlowLoadSecrets()
{
    release();
    // There is no thread to join if ReadAllAsync was not called. A started one must be joined,
    // since it waits on m_go and destroying a joinable std::thread ends the program.
    if (m_answering.joinable())
        m_answering.join();
}

QString SlowLoadSecrets::entry(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_entries.value(key);
}

utils::Result<QMap<QString, QString>> SlowLoadSecrets::ReadAll(const QString&, const QStringList& keys)
{
    std::lock_guard lock(m_mutex);
    QMap<QString, QString> found;
    for (const QString& k : keys)
        if (m_entries.contains(k))
            found.insert(k, m_entries.value(k));
    return {found, QString()};
}

utils::Result<bool> SlowLoadSecrets::Write(const QString&, const QString& key, const QString& value)
{
    std::lock_guard lock(m_mutex);
    m_entries.insert(key, value);
    return {true, QString()};
}

void SlowLoadSecrets::ReadAllAsync(const QString& service, const QStringList& keys,
                                   std::function<void(utils::Result<QMap<QString, QString>>)> done)
{
    // What the store holds when asked, answered later.
    const utils::Result<QMap<QString, QString>> held = ReadAll(service, keys);
    // The answer is copied in, so a Write made while the thread waits does not change it. done
    // runs on this thread, not the caller's. Call this once per store: assigning over a joinable
    // thread ends the program.
    m_answering = std::thread([this, held, done = std::move(done)] {
        m_go.wait();
        done(held);
    });
}

WorkDir::WorkDir()
{
    QStandardPaths::setTestModeEnabled(true);
    m_previous = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    model::ResetHandlesForTests();
}

WorkDir::~WorkDir()
{
    // Handles go first, while the folder still exists. The old directory is restored before m_dir,
    // destroyed after this body, removes the folder.
    model::ResetHandlesForTests();
    QDir::setCurrent(m_previous);
}

void OpenFreshPreferences(const QString& folder)
{
    QStandardPaths::setTestModeEnabled(true);
    global::PreferenceStore::Open(QStringLiteral("com.example.idverify.test.preferences.v1.0"), folder,
                                  std::make_shared<MemorySecretStore>());
}

QByteArray FileHash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // An empty file still hashes to 32 bytes, so an empty result can only mean that the open
    // failed.
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

}  // namespace testsupport
