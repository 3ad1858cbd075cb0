#include "app/StatusLabel.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>

TStatusLabel::TStatusLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString TStatusLabel::ShownText() const
{
    // A line break in a server's reply is a blank here: the panel does its own breaking.
    QString whole = text();
    whole.replace(u'\n', u' ');
    const int width = contentsRect().width();
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(whole) <= width)
        return whole;

    // The first line ends after the last word that fits (a word wider than the panel is cut).
    QTextLayout layout(whole, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(width);
    layout.endLayout();
    const qsizetype cut = qMax(1, first.textLength());
    const QString firstLine = whole.left(cut).trimmed();
    const QString rest = whole.mid(cut).trimmed();
    return firstLine + u'\n' + metrics.elidedText(rest, Qt::ElideMiddle, width);
}

int TStatusLabel::TwoLinesHigh() const
{
    const QMargins margins = contentsMargins();
    return 2 * fontMetrics().lineSpacing() + margins.top() + margins.bottom() + 2 * margin();
}

QSize TStatusLabel::minimumSizeHint() const
{
    return {0, TwoLinesHigh()};
}

QSize TStatusLabel::sizeHint() const
{
    return {0, TwoLinesHigh()};
}

void TStatusLabel::paintEvent(QPaintEvent* event)
{
    // The frame as a label draws it, the text as this panel lays it out.
    QFrame::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(),
                          QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), ShownText(), foregroundRole());
}
