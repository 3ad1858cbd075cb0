#pragma once

#include <QLabel>
#include <QString>

// The status bar's panel, two lines high: a text wider than the panel goes on to the second
// line (broken between words), and what still does not fit is left out in the middle of the
// second line, so that its start (what happened) and its end (the archive, the server's words,
// a time left) both stay in view. The panel is always two lines high, so the window does not
// jump when a long text comes or goes, and it lays the text out again whenever its width
// changes. text() is always the whole text, and the tooltip that the window sets with it shows
// it in full.
class TStatusLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TStatusLabel(QWidget* parent = nullptr);

    // What the panel shows at its present width: text() on one line, or on two lines parted
    // by "\n", the second elided in the middle where it is still too wide.
    QString ShownText() const;

    // Narrow when asked: the panel takes the width the bar gives it and never widens the
    // window for a long text.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int TwoLinesHigh() const;
};
