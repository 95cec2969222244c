#pragma once
// The status line: one line that never asks for more width than it is given. A text too
// long for the space is drawn cut with "…"; the whole text is its tooltip and its
// accessible description, so nothing is lost to the cut. GUI thread only.
#include <QLabel>

namespace global {

class StatusLine : public QLabel {
public:
    explicit StatusLine(const QString& text, QWidget* parent = nullptr);

    // Shows text (whole in the tooltip and the accessible description). Use this rather
    // than setText, which leaves the tooltip behind.
    void setStatus(const QString& text);

    // Only the height counts: a long text must never widen the window.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace global
