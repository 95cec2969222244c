#pragma once
// Per-test working directory: a fresh temporary folder as the current directory (the
// database path "./upload.db" is relative), settings kept out of the real profile.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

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
