#pragma once
// Shared fixture of the top-row and record-table GUI tests: a fresh work folder and
// settings store per test, the real main window, captured diagnostic lines, and record
// builders that fill the store through the import path.
#include "support/workdir.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

namespace tabletest {

inline const QString k641 = QStringLiteral("[641]身份证实名认证(Tovra)");
inline const QString k643 = QStringLiteral("[643]银行卡姓名二要素核验(Tovra)");
inline const QString k647 = QStringLiteral("[647]银行卡四要素核验[简](Tovra)");

class Fixture {
public:
    // Once per test executable: catalogue and log capture.
    static void initOnce();
    // Per test: fresh folder and settings, then a new window (fresh values, run state "ready").
    void setUp();
    // Closes dialogs, deletes the window, leaves the folder.
    void tearDown();
    // Rebuilds the window on the same folder and settings (a restart).
    void rebuildWindow();

    QWidget* window() const { return m_window; }
    template <typename T>
    T* find(const QString& name) const;

    // Inserts n records through BatchInsert with the given header (names "名i", ids
    // counting up), then leaves the table to the caller. Returns the error text.
    static QString insertRecords(int n, const QStringList& header = {QStringLiteral("姓名"), QStringLiteral("身份证号")},
                                 const QStringList& names = {});

    // Captured diagnostic lines since the last clearLog().
    static QStringList log();
    static void clearLog();

    QString statusText() const;

private:
    std::unique_ptr<testsupport::SettingsDir> m_dir;
    QWidget* m_window = nullptr;
};

template <typename T>
T* Fixture::find(const QString& name) const
{
    return m_window ? m_window->findChild<T*>(name) : nullptr;
}

}  // namespace tabletest
