/*
 * Gives a label a width hint of zero and cuts its text only while painting. The label itself keeps
 * the whole text, so a wider line shows more of it at the next paint.
 */
#include "global/statusline.h"

#include <QPainter>
#include <QStyle>

namespace global {

StatusLine::StatusLine(const QString& text, QWidget* parent) : QLabel(parent)
{
    setWordWrap(false);
    // Plain text keeps a message that contains tags from being rendered as rich text.
    setTextFormat(Qt::PlainText);
    setStatus(text);
}

void StatusLine::setStatus(const QString& text)
{
    setText(text);
    setToolTip(text);
    setAccessibleDescription(text);
}

QSize StatusLine::sizeHint() const
{
    return {0, QLabel::sizeHint().height()};
}

QSize StatusLine::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void StatusLine::paintEvent(QPaintEvent*)
{
    // Drawn as a plain label draws its text, only cut to the width it has.
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}

}  // namespace global
