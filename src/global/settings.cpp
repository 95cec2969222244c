/*
 * Turns a name and member into one storage key and reads or writes a typed value under it. Both
 * directions resolve the key and reduce the kind through the same two helpers, so a value is
 * looked up the way it was stored. While the store is not open, a read gives the fallback and a
 * write is dropped.
 */
#include "global/settings.h"

#include "global/api.h"
#include "global/preferences.h"

namespace global {

namespace {

QString resolveKey(const QString& name, const QString& member)
{
    if (member.isEmpty())
        return name;
    return GetApiInfoStr(name, member);
}

QString normalKind(const QString& kind)
{
    // The comparison is case-sensitive: "Int" or "" falls through and counts as text.
    if (kind == QLatin1String("int") || kind == QLatin1String("bool"))
        return kind;
    return QStringLiteral("string");
}

}  // namespace

QVariant GetPreferenceVal(const QString& name, const QString& member, const QString& kind, const QVariant& fallback)
{
    const QString key = resolveKey(name, member);
    if (key.isEmpty() || !PreferenceStore::IsOpen())
        return fallback;
    const QVariant v = PreferenceStore::Instance().Value(key);
    if (!v.isValid())
        return fallback;
    // Three numeric types pass as "int" and come back as a 64-bit number; a stored text "15" is
    // not converted but gives the fallback.
    const QString k = normalKind(kind);
    // A stored value of another kind (a damaged or foreign file) reads as the fallback.
    if (k == QLatin1String("int"))
        return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int || v.typeId() == QMetaType::Double
                   ? QVariant(v.toLongLong())
                   : fallback;
    if (k == QLatin1String("bool"))
        return v.typeId() == QMetaType::Bool ? v : fallback;
    return v.typeId() == QMetaType::QString ? v : fallback;
}

void SetPreferenceVal(const QString& name, const QString& member, const QString& kind, const QVariant& value)
{
    const QString key = resolveKey(name, member);
    if (key.isEmpty() || !PreferenceStore::IsOpen())
        return;
    const QString k = normalKind(kind);
    // Converted before storing because reading checks the stored type: the text "20" written as
    // "int" is kept as the number 20, where the bare text would later read as the fallback.
    QVariant typed = value;
    if (k == QLatin1String("int"))
        typed = QVariant(value.toLongLong());
    else if (k == QLatin1String("bool"))
        typed = QVariant(value.toBool());
    else
        typed = QVariant(value.toString());
    PreferenceStore::Instance().SetValue(key, typed);
}

QString GetPreferenceStr(const QString& name, const QString& member, const QString& fallback)
{
    return GetPreferenceVal(name, member, QStringLiteral("string"), fallback).toString();
}

void SetPreferenceStr(const QString& name, const QString& member, const QString& value)
{
    SetPreferenceVal(name, member, QStringLiteral("string"), value);
}

QString GetCurrentApi()
{
    const QString name = GetPreferenceStr(QStringLiteral("selectedApi"), QString(), kDefaultApi);
    // A foreign or damaged "selectedApi" that names no entry counts as the default.
    return Catalogue().contains(name) ? name : kDefaultApi;
}

}  // namespace global
