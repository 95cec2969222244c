#include "global/preferences.h"
#include <QMap>
#include <QMutex>
// Placeholder until the store lands: memory only.
namespace global {
struct PreferenceStore::Impl { mutable QMutex m; QMap<QString, QVariant> map; };
namespace { PreferenceStore* g_store = nullptr; }
PreferenceStore::PreferenceStore() : d(new Impl) {}
PreferenceStore::~PreferenceStore() { delete d; }
void PreferenceStore::Open(const QString&, const QString&) { if (!g_store) g_store = new PreferenceStore; }
PreferenceStore& PreferenceStore::Instance() { if (!g_store) Open(QString()); return *g_store; }
bool PreferenceStore::IsOpen() { return g_store; }
QVariant PreferenceStore::Value(const QString& key) const { QMutexLocker l(&d->m); return d->map.value(key); }
void PreferenceStore::SetValue(const QString& key, const QVariant& value) { QMutexLocker l(&d->m); d->map[key] = value; }
QString PreferenceStore::FilePath() const { return {}; }
int PreferenceStore::WriteCount() const { return 0; }
bool PreferenceStore::IsSecretKey(const QString& key) { return key.startsWith(QLatin1String("key")); }
}  // namespace global
