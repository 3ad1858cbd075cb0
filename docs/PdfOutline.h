#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Bookmarks for a PDF that Qt wrote. Qt's PDF writer makes no outline, so one is added to the
// finished file the way PDF lets any program add to a file without rewriting it: an
// incremental update with the outline's objects, a new catalogue that names them, and a
// cross-reference section for both, after the file's own end.
namespace PdfOutline {

struct Bookmark
{
    QString title;
    int level = 1;   // 1 at the top; 2 under the last 1
    int page = 0;    // counted from 0
    qreal top = 0.0; // where on the page, as a fraction of its height from the top
};

// `pdf` with `bookmarks` (in the order they are read) as its outline, shown when the file is
// opened; an empty array, with `error` set, when `pdf` is not a file this can add to (one
// with a cross-reference table and a page tree, as Qt writes).
QByteArray WithOutline(const QByteArray& pdf, const QList<Bookmark>& bookmarks, QString& error);

} // namespace PdfOutline
