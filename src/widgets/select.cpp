/*
 * Keeps its own copy of the options beside the combo box and calls the handler from one place,
 * run. Setting the index from code does not emit activated, so SetSelected calls run itself and
 * the handler fires once per value set.
 */
#include "widgets/select.h"

namespace widgets {

Select::Select(const QStringList& options, std::function<void(const QString&)> onChanged, QWidget* parent)
    : QComboBox(parent)
    , m_options(options)
    , m_onChanged(std::move(onChanged))
{
    addItems(options);
    setPlaceholderText(QStringLiteral("(Select one)"));
    // Adding items to an empty box selects the first one; -1 undoes that, so the placeholder
    // shows.
    setCurrentIndex(-1);
    // activated fires for every choice of the operator, also the one already shown.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_options.size())
            run(m_options.at(index));
    });
}

void Select::SetSelected(const QString& value)
{
    const int index = m_options.indexOf(value);
    if (index < 0)
        return;
    setCurrentIndex(index);
    run(value);
}

void Select::run(const QString& value)
{
    if (m_onChanged)
        m_onChanged(value);
}

QString Select::Selected() const
{
    const int index = currentIndex();
    return index >= 0 && index < m_options.size() ? m_options.at(index) : QString();
}

}  // namespace widgets
