#pragma once

#include <QLabel>
#include <QString>

// The status bar's panel: a text longer than the panel is shown elided in the middle, so that
// its start (what happened) and its end (the file, the server's words, a time left) both stay
// in view; it is elided again whenever the panel's width changes. text() is always the whole
// text, and the tooltip that the window sets with it shows it in full.
class TStatusLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TStatusLabel(QWidget* parent = nullptr);

    // What the panel shows at its present width: text(), or text() elided in the middle.
    QString ShownText() const;

    // Narrow when asked: the panel takes the width the bar gives it and never widens the
    // window for a long text.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
