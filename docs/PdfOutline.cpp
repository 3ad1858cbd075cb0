/*
 * Adds a bookmark outline to a finished PDF by appending an incremental update, leaving the
 * original bytes untouched. WithOutline reads the newest trailer and startxref to find the
 * catalogue, the page tree and the next free object number. The helpers find an object's
 * dictionary by searching the text, follow indirect references, flatten the page tree into page
 * object numbers and read a page's height. It then appends an outline root, one object per
 * bookmark linked to its parent and siblings, and a copy of the catalogue that names the outline.
 * After these come a cross-reference section for just those objects and a trailer whose /Prev
 * points at the old section. Any structure it cannot read gives an empty result with a message in
 * `error`.
 */
#include "docs/PdfOutline.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace PdfOutline {

namespace {

// The dictionary of object `number`, from "<<" to its matching ">>"; the last definition of
// the object counts, as in any updated file. Empty when there is none.
QByteArray ObjectDictionary(const QByteArray& pdf, int number)
{
    const QByteArray head = QByteArray::number(number) + " 0 obj";
    qsizetype at = pdf.size();
    // Searches backwards and skips any hit not at the start of a line, so that looking for "2 0
    // obj" passes over the tail of "12 0 obj". A hit at offset 0 is taken without that check, and
    // -1 ends the loop.
    do {
        at = pdf.lastIndexOf(head, at - 1);
    } while (at > 0 && pdf.at(at - 1) != '\n' && pdf.at(at - 1) != '\r');
    if (at < 0)
        return {};
    // The first "<<" after the header opens the dictionary, and counting depth finds its matching
    // ">>" past any nested dictionaries. Each bracket pair found moves i past both characters, so
    // neither is counted again as part of the next pair.
    const qsizetype open = pdf.indexOf("<<", at);
    int depth = 0;
    for (qsizetype i = open; open >= 0 && i + 1 < pdf.size(); ++i) {
        const QByteArray pair = pdf.mid(i, 2);
        if (pair == "<<") {
            ++depth;
            ++i;
        } else if (pair == ">>") {
            ++i;
            if (--depth == 0)
                return pdf.mid(open, i + 1 - open);
        }
    }
    // Unbalanced brackets, or no "<<" after the header, give the empty result.
    return {};
}

// The object number that `key` refers to in `dictionary` ("/Root 1 0 R" gives 1).
std::optional<int> Reference(const QByteArray& dictionary, const char* key)
{
    // Only a generation-0 reference matches, and the first occurrence of the key in the text wins;
    // a key whose value is a direct object gives nullopt.
    const QRegularExpression pattern(
        QStringLiteral("/%1\\s+(\\d+)\\s+0\\s+R").arg(QLatin1String(key)));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(dictionary));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

// The page objects under the page tree node `number`, in reading order.
bool CollectPages(const QByteArray& pdf, int number, QList<int>& pages, int depth = 0)
{
    const QString node = QString::fromLatin1(ObjectDictionary(pdf, number));
    // An unreadable node fails the whole walk, as does nesting deeper than 32 levels, which also
    // stops a tree whose links loop back on themselves.
    if (node.isEmpty() || depth > 32)
        return false;
    // Any node whose text lacks "/Type /Pages" counts as a page, appended in the order its
    // parent's /Kids lists it.
    if (!node.contains(QStringLiteral("/Type /Pages"))) {
        pages.append(number);
        return true;
    }
    const QRegularExpressionMatch kids =
        QRegularExpression(QStringLiteral("/Kids\\s*\\[([^\\]]*)\\]")).match(node);
    if (!kids.hasMatch())
        return false;
    // Going depth-first over the Kids in array order gives reading order, and one failing child
    // fails the whole walk.
    auto each =
        QRegularExpression(QStringLiteral("(\\d+)\\s+0\\s+R")).globalMatch(kids.captured(1));
    while (each.hasNext())
        if (!CollectPages(pdf, each.next().captured(1).toInt(), pages, depth + 1))
            return false;
    return true;
}

// The height of the page `page` in points (its MediaBox, or the one it inherits).
std::optional<qreal> PageHeight(const QByteArray& pdf, int page)
{
    const QRegularExpression box(QStringLiteral(
        "/MediaBox\\s*\\[\\s*([-\\d.]+)\\s+([-\\d.]+)\\s+([-\\d.]+)\\s+([-\\d.]+)\\s*\\]"));
    // Climbs /Parent links, at most 32 steps, until a dictionary with a MediaBox turns up, because
    // a page may inherit its box from any ancestor.
    for (int node = page, depth = 0; depth < 32; ++depth) {
        const QByteArray dictionary = ObjectDictionary(pdf, node);
        const QRegularExpressionMatch match = box.match(QString::fromLatin1(dictionary));
        if (match.hasMatch())
            return match.captured(4).toDouble() - match.captured(2).toDouble();
        const std::optional<int> parent = Reference(dictionary, "Parent");
        if (!parent)
            break;
        node = *parent;
    }
    return std::nullopt;
}

// A text string as PDF keeps any text: UTF-16, big-endian, with its byte-order mark, in hex.
QByteArray TextString(const QString& text)
{
    // FE FF marks the string as UTF-16BE. Each QChar is one UTF-16 unit, so a character outside
    // the BMP goes out as its surrogate pair; "A" becomes <FEFF0041>.
    QByteArray bytes("\xFE\xFF", 2);
    for (const QChar c : text) {
        bytes += char(c.unicode() >> 8);
        bytes += char(c.unicode() & 0xFF);
    }
    return '<' + bytes.toHex().toUpper() + '>';
}

QByteArray Ref(int number)
{
    return QByteArray::number(number) + " 0 R";
}

} // namespace

QByteArray WithOutline(const QByteArray& pdf, const QList<Bookmark>& bookmarks, QString& error)
{
    // Only a classic table with a "trailer" keyword is handled. The last trailer and startxref are
    // the newest, and startxref must come after the trailer.
    const qsizetype trailerAt = pdf.lastIndexOf("trailer");
    const qsizetype startAt = pdf.lastIndexOf("startxref");
    if (trailerAt < 0 || startAt < trailerAt) {
        error = QStringLiteral("the PDF has no cross-reference table");
        return {};
    }
    const QByteArray trailer = pdf.mid(trailerAt, startAt - trailerAt);
    // The number after startxref is the offset of the current cross-reference section, which
    // becomes the new trailer's /Prev. A missing number parses as 0 and is rejected below.
    const qint64 previous =
        pdf.mid(startAt + 9).trimmed().split('\n').value(0).trimmed().toLongLong();
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("/Size\\s+(\\d+)")).match(QString::fromLatin1(trailer));
    const std::optional<int> root = Reference(trailer, "Root");
    const QByteArray catalogue = root ? ObjectDictionary(pdf, *root) : QByteArray();
    const std::optional<int> pageTree = Reference(catalogue, "Pages");
    QList<int> pages;
    if (!size.hasMatch() || previous <= 0 || !pageTree || !CollectPages(pdf, *pageTree, pages) ||
        pages.isEmpty()) {
        error = QStringLiteral("the PDF has no catalogue or page tree this tool can read");
        return {};
    }
    // A catalogue that already names /Outlines is refused rather than given a second one.
    if (catalogue.contains("/Outlines")) {
        error = QStringLiteral("the PDF has an outline already");
        return {};
    }
    // The first page's height is used for every bookmark's destination.
    const std::optional<qreal> height = PageHeight(pdf, pages.first());
    if (!height) {
        error = QStringLiteral("the PDF's pages have no size");
        return {};
    }

    // The outline's objects follow the file's: its root, then one per bookmark.
    const int outlineRoot = size.captured(1).toInt();
    // /Size is one past the highest object number, so the root takes Size and bookmark i takes
    // Size + 1 + i: with /Size 20 and three bookmarks they are 20, 21, 22 and 23.
    const auto object = [outlineRoot](qsizetype index) { return outlineRoot + 1 + int(index); };
    QList<qsizetype> parent(bookmarks.size(), -1); // -1: the root
    qsizetype lastTop = -1;
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        if (bookmarks[i].page < 0 || bookmarks[i].page >= pages.size()) {
            error = QStringLiteral("the bookmark \"%1\" names page %2 of %3")
                        .arg(bookmarks[i].title)
                        .arg(bookmarks[i].page + 1)
                        .arg(pages.size());
            return {};
        }
        // There are only two levels. Any level above 1 hangs under the most recent top-level
        // bookmark, and one that comes before any top-level bookmark becomes top-level itself.
        // Levels 1, 2, 2, 1, 2 give parents -1, 0, 0, -1, 3.
        if (bookmarks[i].level > 1 && lastTop >= 0)
            parent[i] = lastTop;
        else
            lastTop = i;
    }
    const auto childrenOf = [&](qsizetype of) {
        QList<qsizetype> children;
        for (qsizetype i = 0; i < bookmarks.size(); ++i)
            if (parent[i] == of)
                children.append(i);
        return children;
    };

    // The offsets that write records are positions in the whole output, so the old file is copied
    // first and ends with a newline before the first new object.
    QByteArray out = pdf;
    if (!out.endsWith('\n'))
        out += '\n';
    QList<std::pair<int, qsizetype>> offsets;
    const auto write = [&](int number, const QByteArray& dictionary) {
        offsets.append({number, out.size()});
        out += QByteArray::number(number) + " 0 obj\n" + dictionary + "\nendobj\n";
    };
    const QList<qsizetype> top = childrenOf(-1);
    // The root's /Count is the number of visible items, which is just the top level because every
    // chapter is written closed.
    if (!top.isEmpty())
        write(outlineRoot, "<< /Type /Outlines /First " + Ref(object(top.first())) + " /Last " +
                               Ref(object(top.last())) + " /Count " +
                               QByteArray::number(top.size()) + " >>");
    else
        write(outlineRoot, "<< /Type /Outlines /Count 0 >>");
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        const Bookmark& mark = bookmarks[i];
        const QList<qsizetype> siblings = childrenOf(parent[i]);
        const qsizetype at = siblings.indexOf(i);
        QByteArray item = "<< /Title " + TextString(mark.title) + " /Parent " +
                          Ref(parent[i] < 0 ? outlineRoot : object(parent[i]));
        if (at > 0)
            item += " /Prev " + Ref(object(siblings[at - 1]));
        if (at + 1 < siblings.size())
            item += " /Next " + Ref(object(siblings[at + 1]));
        // A chapter's sections are folded away until it is opened.
        const QList<qsizetype> children = childrenOf(i);
        // A negative /Count marks the item closed, with that many children hidden.
        if (!children.isEmpty())
            item += " /First " + Ref(object(children.first())) + " /Last " +
                    Ref(object(children.last())) + " /Count -" +
                    QByteArray::number(children.size());
        // PDF measures y upward from the bottom, so the fraction from the top is turned around:
        // top 0.25 on an 842-point page gives 631.5. /XYZ with left 0 and a null zoom keeps the
        // reader's zoom.
        const qreal y = *height * (1.0 - std::clamp(mark.top, 0.0, 1.0));
        item += " /Dest [" + Ref(pages[mark.page]) + " /XYZ 0 " + QByteArray::number(y, 'f', 1) +
                " null] >>";
        write(object(i), item);
    }
    // The catalogue again, naming the outline and opening the file with it in view.
    QByteArray updated = catalogue;
    // Drops the closing ">>" that ObjectDictionary's result ends with, so that two entries can be
    // appended. The copy keeps the catalogue's number, and its new cross-reference entry makes it
    // the current one.
    updated.chop(2);
    write(*root, updated + " /Outlines " + Ref(outlineRoot) + " /PageMode /UseOutlines >>");

    const qsizetype xref = out.size();
    out += "xref\n";
    // The catalogue is written last but has a lower number, so the entries are sorted. Each
    // becomes a one-entry subsection whose line is 20 bytes: a ten-digit offset, 00000, n, a space
    // and a newline.
    std::sort(offsets.begin(), offsets.end());
    for (const auto& [number, offset] : offsets)
        out += QByteArray::number(number) + " 1\n" +
               QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // The new /Size is one past the last bookmark object. /Info and /ID carry over from the old
    // trailer, and /Prev chains to the old section so that readers still find every other object.
    QByteArray newTrailer = "trailer\n<< /Size " + QByteArray::number(object(bookmarks.size())) +
                            " /Root " + Ref(*root);
    if (const std::optional<int> info = Reference(trailer, "Info"))
        newTrailer += " /Info " + Ref(*info);
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("/ID\\s*\\[[^\\]]*\\]"))
                                           .match(QString::fromLatin1(trailer));
    if (id.hasMatch())
        newTrailer += ' ' + id.captured(0).toLatin1();
    newTrailer += " /Prev " + QByteArray::number(previous) + " >>\n";
    out += newTrailer + "startxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

} // namespace PdfOutline
