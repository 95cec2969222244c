#pragma once
// The settings store: a flat key -> value map persisted as one JSON object in
// "preferences.json" inside a per-user folder named after the application identifier.
// AppKeys ("key641" ... "key647") live in the platform credential store, never in the
// file. Every operation is safe from any thread: one lock guards the map and writes to
// the file happen one at a time, each written atomically (temporary file + rename).
#include <QString>
#include <QVariant>

namespace global {

class PreferenceStore {
public:
    // Opens (loads) the store for appId. folder overrides the per-user folder (tests);
    // empty means the platform's standard per-user config location + "/" + appId.
    static void Open(const QString& appId, const QString& folder = QString());
    // The open store; Open must have run (start-up does it before any window).
    static PreferenceStore& Instance();
    static bool IsOpen();

    // The stored value, or an invalid QVariant when the key holds nothing.
    QVariant Value(const QString& key) const;
    // Stores value; a value equal to the stored one changes and writes nothing.
    void SetValue(const QString& key, const QVariant& value);

    QString FilePath() const;
    // Number of times the file was written since Open (tests).
    int WriteCount() const;

    // True when key names an AppKey ("key" followed by digits).
    static bool IsSecretKey(const QString& key);

    ~PreferenceStore();

private:
    PreferenceStore();
    struct Impl;
    Impl* d;
};

}  // namespace global
