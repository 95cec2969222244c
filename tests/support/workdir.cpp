#include "support/workdir.h"

#include "global/preferences.h"
#include "model/database.h"

#include <QDir>
#include <QStandardPaths>

namespace testsupport {

WorkDir::WorkDir()
{
    QStandardPaths::setTestModeEnabled(true);
    m_previous = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    model::ResetHandlesForTests();
}

WorkDir::~WorkDir()
{
    model::ResetHandlesForTests();
    QDir::setCurrent(m_previous);
}

void OpenFreshPreferences(const QString& folder)
{
    QStandardPaths::setTestModeEnabled(true);
    global::PreferenceStore::Open(QStringLiteral("com.example.idverify.test.preferences.v1.0"), folder);
}

}  // namespace testsupport
