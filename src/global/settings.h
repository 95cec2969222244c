#pragma once
// The settings accessors: a setting named by a catalogue entry and one of its members (or
// by its own key), read and written through the settings store (preferences.h). Safe from
// any thread.
#include <QString>
#include <QVariant>

namespace global {

// Reads the setting named by (name, member) as kind ("string", "int", "bool"; anything
// else counts as "string"). member "" means name is the key; otherwise the key is the
// text of that member of the catalogue entry name. Returns fallback when nothing is stored
// or the stored value has another kind.
QVariant GetPreferenceVal(const QString& name, const QString& member, const QString& kind,
                          const QVariant& fallback);
// Stores value under the resolved key. An unchanged value writes nothing.
void SetPreferenceVal(const QString& name, const QString& member, const QString& kind,
                      const QVariant& value);
// Shorthands for the text kind.
QString GetPreferenceStr(const QString& name, const QString& member, const QString& fallback);
void SetPreferenceStr(const QString& name, const QString& member, const QString& value);

// The stored "selectedApi", or kDefaultApi when none is stored or it names no entry.
QString GetCurrentApi();

}  // namespace global
