// Build-time tool: turns the Markdown user manual into the PDF that ships beside the program.
//
//     nebulift_manualpdf <manual.md> <Manual.pdf> <picture folder>
//
// Qt alone does the work (its Markdown reader and PDF writer), so the manual needs no tool
// that the program itself does not already depend on. The pictures the manual names are read
// from the picture folder, the names taken relative to it; a missing one stops the build.

#include "docs/PdfOutline.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

namespace {

int Fail(const QString& message)
{
    std::fprintf(stderr, "nebulift_manualpdf: %s\n", qPrintable(message));
    return 1;
}

// Headings a little larger and set off from the text, code in the fixed font with a tint, so
// the printed manual reads like one.
void StyleDocument(QTextDocument& document)
{
    // A Markdown table always opens with its header row: repeated at the top of a page the
    // table continues on, it says what the columns hold.
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            QTextTableFormat format = table->format();
            format.setHeaderRowCount(1);
            table->setFormat(format);
        }
    }
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        const int level = format.headingLevel();
        if (level > 0) {
            format.setTopMargin(level == 1 ? 0 : 14);
            format.setBottomMargin(6);
            cursor.setBlockFormat(format);
        } else if (format.hasProperty(QTextFormat::BlockCodeLanguage)) { // a code block
            // Commands are copied from here: a wrapped line would read as two.
            format.setNonBreakableLines(true);
            format.setBackground(QColor(0xf0, 0xf2, 0xf6));
            format.setLeftMargin(12);
            cursor.setBlockFormat(format);
            cursor.select(QTextCursor::BlockUnderCursor);
            QTextCharFormat chars;
            chars.setFont(fixed);
            chars.setFontPointSize(8.5);
            cursor.mergeCharFormat(chars);
        }
    }
}

// Pictures are set at the size they have on a 96 dpi screen, so that the windows' text reads
// as large as the manual's; one wider than the text is made smaller to fit. A picture the
// manual names but the folder lacks is an error, not a gap in the manual.
bool PlacePictures(QTextDocument& document, const QString& folder, qreal textWidth, QString& error)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            const QString path = QDir(folder).filePath(format.name());
            const QImage picture(path);
            if (picture.isNull()) {
                error = QStringLiteral("cannot read the picture %1").arg(path);
                return false;
            }
            const QUrl name = QUrl::fromLocalFile(path);
            document.addResource(QTextDocument::ImageResource, name, picture);
            const qreal scale = qMin(1.0, textWidth / picture.width());
            format.setName(name.toString());
            format.setWidth(picture.width() * scale);
            format.setHeight(picture.height() * scale);
            QTextCursor cursor(&document);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
            // Set off from the text above it and from its caption below.
            QTextBlockFormat spacing = cursor.blockFormat();
            spacing.setTopMargin(8);
            spacing.setBottomMargin(4);
            cursor.setBlockFormat(spacing);
        }
    }
    return true;
}

// The first table row that the page break at a multiple of `pageHeight` would cut in two,
// as its first cell; an invalid cell when every row stands on one page.
QTextTableCell FirstCutRow(const QTextDocument& document, qreal pageHeight)
{
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (table == nullptr)
            continue;
        for (int row = 0; row < table->rows(); ++row) {
            qreal top = std::numeric_limits<qreal>::max();
            qreal bottom = 0;
            for (int column = 0; column < table->columns(); ++column) {
                const QTextTableCell cell = table->cellAt(row, column);
                top =
                    qMin(top, layout->blockBoundingRect(cell.firstCursorPosition().block()).top());
                bottom = qMax(
                    bottom, layout->blockBoundingRect(cell.lastCursorPosition().block()).bottom());
            }
            if (int(top / pageHeight) != int((bottom - 1) / pageHeight))
                return table->cellAt(row, 0);
        }
    }
    return {};
}

// Starts a new page at the block after `cursor`'s: an empty block of hairline height that
// breaks the page before itself. A page-break policy on a table itself would be simpler, but
// Qt's layout then loses the text that follows the table.
void BreakPageAfter(QTextCursor cursor)
{
    cursor.movePosition(QTextCursor::EndOfBlock);
    QTextBlockFormat format;
    format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    format.setLineHeight(1, QTextBlockFormat::FixedHeight);
    QTextCharFormat hairline;
    hairline.setFontPointSize(1);
    cursor.insertBlock(format, hairline);
}

// Moves the rows of `table` from `row` on into a table of their own that starts a new page,
// under a copy of the table's header row.
void MoveRowsToNextPage(QTextTable* table, int row)
{
    const int header = qMin(table->format().headerRowCount(), row);
    const int moved = table->rows() - row;
    QTextCursor after = table->lastCursorPosition();
    after.movePosition(QTextCursor::NextBlock); // the block that follows the table
    after.insertBlock();
    after.movePosition(QTextCursor::PreviousBlock);
    QTextTable* rest = after.insertTable(header + moved, table->columns(), table->format());
    BreakPageAfter(QTextCursor(rest->firstCursorPosition().block().previous()));
    const auto copyRow = [&](int from, int to) {
        for (int column = 0; column < table->columns(); ++column) {
            const QTextTableCell source = table->cellAt(from, column);
            QTextCursor selection = source.firstCursorPosition();
            selection.setPosition(source.lastPosition(), QTextCursor::KeepAnchor);
            QTextTableCell target = rest->cellAt(to, column);
            target.setFormat(source.format());
            target.firstCursorPosition().insertFragment(QTextDocumentFragment(selection));
        }
    };
    for (int index = 0; index < header; ++index)
        copyRow(index, index);
    for (int index = 0; index < moved; ++index)
        copyRow(row + index, header + index);
    table->removeRows(row, moved);
}

// Lays the whole document out afresh. After tables are inserted Qt's layout updates only part
// of it, and the text after them may be measured, or printed, in the wrong place.
void Relayout(QTextDocument& document)
{
    const QSizeF page = document.pageSize();
    document.setPageSize(page + QSizeF(0, 1));
    document.setPageSize(page);
}

// A table row cut by a page break would be read as two rows, or lost mid-sentence: the rows
// from there on go on the next page instead. One cut at a time, since mending one moves
// everything after it; the document is left laid out afresh for printing.
bool KeepRowsWhole(QTextDocument& document, qreal pageHeight, QString& error)
{
    QSet<int> moved;
    for (;;) {
        Relayout(document);
        const QTextTableCell cut = FirstCutRow(document, pageHeight);
        if (!cut.isValid())
            return true;
        auto* table = qobject_cast<QTextTable*>(document.frameAt(cut.firstPosition()));
        if (cut.row() > table->format().headerRowCount()) {
            MoveRowsToNextPage(table, cut.row());
            continue;
        }
        // Nothing of the table but its header would stay: all of it goes to the next page,
        // once. A table that starts a page and still breaks has a row taller than a page,
        // and breaking it is all that can be done.
        if (moved.contains(table->firstPosition())) {
            error = QStringLiteral("a table row is taller than a page");
            return false;
        }
        BreakPageAfter(QTextCursor(document.findBlock(table->firstPosition() - 1)));
        moved.insert(table->firstPosition());
    }
}

// The chapters and sections (the headings below the title), with the page each starts on.
QList<PdfOutline::Bookmark> Headings(const QTextDocument& document, qreal pageHeight)
{
    QList<PdfOutline::Bookmark> headings;
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level < 2)
            continue;
        const qreal top = layout->blockBoundingRect(block).top();
        const int page = int(top / pageHeight);
        headings.append({block.text().trimmed(), level - 1, page, top / pageHeight - page});
    }
    return headings;
}

// The page of the heading that the contents line `line` names ("What you see" for the heading
// "1. What you see", "6.1 Choosing a protocol" for itself); none when no heading matches.
std::optional<int> PageOf(const QList<PdfOutline::Bookmark>& headings, const QString& line)
{
    static const QRegularExpression number(QStringLiteral("^\\d+\\.\\s+"));
    for (const PdfOutline::Bookmark& heading : headings) {
        QString title = heading.title;
        if (title == line || title.remove(number) == line)
            return heading.page;
    }
    return std::nullopt;
}

// Writes each heading's page number at the right edge of its line in the list under the
// heading "Contents", where there is one; a line that names no heading is an error. Returns
// false with `error`.
bool NumberContents(QTextDocument& document, qreal pageHeight, QString& error)
{
    const QList<PdfOutline::Bookmark> headings = Headings(document, pageHeight);
    QTextBlock block = document.begin();
    while (block.isValid() && !(block.blockFormat().headingLevel() > 0 &&
                                block.text().trimmed() == QStringLiteral("Contents")))
        block = block.next();
    if (!block.isValid())
        return true; // a text without contents (a test's) has nothing to number
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    const qreal deviceScale = layout->paintDevice()->logicalDpiX() / 96.0;
    for (block = block.next(); block.isValid() && block.blockFormat().headingLevel() == 0;
         block = block.next()) {
        if (block.textList() == nullptr || block.text().trimmed().isEmpty())
            continue;
        QString line = block.text();
        const qsizetype tab = line.indexOf(u'\t');
        if (tab >= 0)
            line.truncate(tab); // numbered before: numbered again
        const std::optional<int> page = PageOf(headings, line.trimmed());
        if (!page) {
            error = QStringLiteral("the contents line \"%1\" names no heading").arg(line);
            return false;
        }
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(line + u'\t' + QString::number(*page + 1));
        // The number stands at the right edge of the line's room, however far it is indented.
        // Like a margin, a tab position is given in the units of a 96 dpi screen and laid
        // out on the page's device.
        QTextBlockFormat format = block.blockFormat();
        const qreal room = layout->blockBoundingRect(block).width() / deviceScale;
        format.setTabPositions({QTextOption::Tab(room - 1, QTextOption::RightTab)});
        cursor.setBlockFormat(format);
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    // A build machine has no display; the offscreen platform still knows every installed font.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() != 4)
        return Fail(
            QStringLiteral("usage: nebulift_manualpdf <manual.md> <Manual.pdf> <picture folder>"));

    QFile source(arguments.at(1));
    if (!source.open(QIODevice::ReadOnly))
        return Fail(
            QStringLiteral("cannot read %1: %2").arg(source.fileName(), source.errorString()));
    const QString markdown = QString::fromUtf8(source.readAll());

    QTextDocument document;
    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPointSizeF(10);
    // No ligatures: text copied or searched in a PDF viewer then reads "files", not "ﬁles".
    body.setLetterSpacing(QFont::AbsoluteSpacing, 0.05);
    document.setDefaultFont(body);
    document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    if (document.isEmpty())
        return Fail(QStringLiteral("%1 is empty").arg(source.fileName()));
    StyleDocument(document);

    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    QList<PdfOutline::Bookmark> bookmarks;
    {
        QPdfWriter writer(&pdf);
        writer.setTitle(QStringLiteral("Nebulift user manual"));
        writer.setCreator(QStringLiteral("Nebulift"));
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
        // Laid out once, for the page it is printed on: where rows break and how wide a
        // picture may be are then measured on the layout that is printed.
        document.documentLayout()->setPaintDevice(&writer);
        document.setPageSize(QSizeF(writer.width(), writer.height()));
        // 2 cm margins, in the units of a 96 dpi screen, as the layout counts them.
        const qreal screenDpi = 96;
        const qreal margin = 2 / 2.54 * screenDpi;
        QTextFrameFormat page = document.rootFrame()->frameFormat();
        page.setMargin(margin);
        document.rootFrame()->setFrameFormat(page);
        const qreal textWidth = writer.width() * screenDpi / writer.resolution() - 2 * margin;
        QString error;
        if (!PlacePictures(document, arguments.at(3), textWidth, error) ||
            !KeepRowsWhole(document, writer.height(), error))
            return Fail(error);
        // The page numbers go into the contents; should that move a heading to another page,
        // the contents are numbered again until they tell the truth.
        for (int round = 0;; ++round) {
            const QList<PdfOutline::Bookmark> before = Headings(document, writer.height());
            if (!NumberContents(document, writer.height(), error) ||
                !KeepRowsWhole(document, writer.height(), error))
                return Fail(error);
            bookmarks = Headings(document, writer.height());
            const auto pageOf = [](const PdfOutline::Bookmark& mark) { return mark.page; };
            if (std::equal(before.begin(), before.end(), bookmarks.begin(), bookmarks.end(),
                           [&](const auto& a, const auto& b) { return pageOf(a) == pageOf(b); }))
                break;
            if (round == 3)
                return Fail(QStringLiteral("the contents' page numbers do not settle"));
        }
        document.print(&writer);
    }
    QString error;
    const QByteArray withOutline = PdfOutline::WithOutline(pdf.data(), bookmarks, error);
    if (withOutline.isEmpty())
        return Fail(error);

    // Written to a temporary file and renamed, so an interrupted build never leaves a
    // truncated manual that looks up to date.
    QSaveFile target(arguments.at(2));
    if (!target.open(QIODevice::WriteOnly) || target.write(withOutline) != withOutline.size() ||
        !target.commit())
        return Fail(
            QStringLiteral("cannot write %1: %2").arg(target.fileName(), target.errorString()));
    return 0;
}
