#pragma once
// The top row: status strip (status line, sign-up link, feedback) and configuration band
// (interface select, key entry, concurrency, save). GUI thread only.
#include <QString>
#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace global {
class Screen;
}

namespace widgets {

class Select;

// The notice when a window opens on a batch of another interface than the one selected:
// the select has switched back to batch.
QString SwitchedBackText(const QString& batch, const QString& selected);

class TopRow : public QWidget {
    Q_OBJECT
public:
    // Builds the row in the order the handlers rely on; the status line becomes screen's.
    explicit TopRow(global::Screen& screen, QWidget* parent = nullptr);

    Select* interfaceSelect() const { return m_api; }
    Select* concurrencySelect() const { return m_concurrency; }
    QLineEdit* keyEntry() const { return m_keyEntry; }
    QPushButton* saveButton() const { return m_save; }

    // Shows interface name as if the operator picked it (its handler runs).
    void selectInterface(const QString& name);

    // The key text, bound two ways to the key entry.
    QString keyText() const { return m_keyText; }
    void setKeyText(const QString& text);

signals:
    // The operator switched to interface name; previousColumns is how many columns the
    // interface shown before had. Not emitted while the row is being built.
    void interfaceSwitched(const QString& name, int previousColumns);

private:
    QString currentInterface() const;
    void onInterfaceChanged(const QString& name);
    void onConcurrencyChanged(const QString& value);
    void onSave();
    QLineEdit* makeKeyEntry();
    // The AppKeys came in from the credential store after the row was built.
    void showLoadedKey();
    QWidget* makeStatusStrip(QLabel* status);

    global::Screen& m_screen;
    Select* m_api = nullptr;
    Select* m_concurrency = nullptr;
    QLineEdit* m_keyEntry = nullptr;
    QPushButton* m_save = nullptr;
    // The key text lives apart from the entry: the interface handler fills it during the
    // build, before the entry exists.
    QString m_keyText;
    // The key text the row itself last showed; while the entry still holds it, the operator
    // has not typed over it.
    QString m_keyShown;
};

}  // namespace widgets
