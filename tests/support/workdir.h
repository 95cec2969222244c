#pragma once
// Per-test working directory: a fresh temporary folder as the current directory (the
// database path "./upload.db" is relative), settings kept out of the real profile.
#include "global/preferences.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <latch>
#include <mutex>
#include <thread>

namespace testsupport {

class WorkDir {
public:
    WorkDir();   // enters a new temporary directory, drops cached database handles
    virtual ~WorkDir();  // returns to the previous directory; virtual: held as a WorkDir too
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Opens a fresh settings store in its own folder; AppKeys go to a credential store that
// lives in memory for this store only.
void OpenFreshPreferences(const QString& folder);

// A credential store whose load at Open answers only once release() is called, from a
// thread of its own, as a slow Secret Service's would. Saves land at once.
class SlowLoadSecrets : public global::SecretStore {
public:
    explicit SlowLoadSecrets(QMap<QString, QString> entries) : m_entries(std::move(entries)) {}
    ~SlowLoadSecrets() override;
    void release() { m_go.count_down(); }
    QString entry(const QString& key) const;

    utils::Result<QMap<QString, QString>> ReadAll(const QString&, const QStringList& keys) override;
    utils::Result<bool> Write(const QString&, const QString& key, const QString& value) override;
    void ReadAllAsync(const QString& service, const QStringList& keys,
                      std::function<void(utils::Result<QMap<QString, QString>>)> done) override;

private:
    mutable std::mutex m_mutex;
    QMap<QString, QString> m_entries;
    std::thread m_answering;
    std::latch m_go{1};
};

// A working folder with a fresh settings store in its folder "prefs", where the fault
// tests' child processes read them too (support/child.h).
class SettingsDir : public WorkDir {
public:
    SettingsDir() { OpenFreshPreferences(file(QStringLiteral("prefs"))); }
};

// The SHA-256 of a file's bytes; empty when it cannot be read. Shows that a file was left
// untouched.
QByteArray FileHash(const QString& path);

}  // namespace testsupport
