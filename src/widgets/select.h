#pragma once
// A drop-down whose change handler runs for an operator's choice and for every value set
// from code, also when the value equals the current one; a value outside the options is
// ignored. GUI thread only.
#include <QComboBox>
#include <functional>

namespace widgets {

class Select : public QComboBox {
    Q_OBJECT
public:
    Select(const QStringList& options, std::function<void(const QString&)> onChanged,
           QWidget* parent = nullptr);

    // Shows value and runs the handler with it; ignored when value is not an option.
    void SetSelected(const QString& value);
    // The value shown, "" while the placeholder shows.
    QString Selected() const;
    QStringList Options() const { return m_options; }

private:
    void run(const QString& value);

    QStringList m_options;
    std::function<void(const QString&)> m_onChanged;
};

}  // namespace widgets
