#include "app/StatusLabel.h"

#include <QPainter>
#include <QStyle>

TStatusLabel::TStatusLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString TStatusLabel::ShownText() const
{
    // One line: a line break in a server's reply would otherwise be cut at the bar's edge.
    QString line = text();
    line.replace(u'\n', u' ');
    return fontMetrics().elidedText(line, Qt::ElideMiddle, contentsRect().width());
}

QSize TStatusLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

QSize TStatusLabel::sizeHint() const
{
    return {0, QLabel::sizeHint().height()};
}

void TStatusLabel::paintEvent(QPaintEvent* event)
{
    // The frame as a label draws it, the text as this panel elides it.
    QFrame::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(),
                          QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), ShownText(), foregroundRole());
}
