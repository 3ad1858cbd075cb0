// Build-time tool: turns the Markdown user manual into the PDF that ships beside the program.
//
//     nebulift_manualpdf <manual.md> <Manual.pdf>
//
// Qt alone does the work (its Markdown reader and PDF writer), so the manual needs no tool
// that the program itself does not already depend on.

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>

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

} // namespace

int main(int argc, char* argv[])
{
    // A build machine has no display; the offscreen platform still knows every installed font.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() != 3)
        return Fail(QStringLiteral("usage: nebulift_manualpdf <manual.md> <Manual.pdf>"));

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

    // Written to a temporary file and renamed, so an interrupted build never leaves a
    // truncated manual that looks up to date.
    QSaveFile target(arguments.at(2));
    if (!target.open(QIODevice::WriteOnly))
        return Fail(
            QStringLiteral("cannot write %1: %2").arg(target.fileName(), target.errorString()));
    {
        QPdfWriter writer(&target);
        writer.setTitle(QStringLiteral("Nebulift user manual"));
        writer.setCreator(QStringLiteral("Nebulift"));
        writer.setResolution(300);
        // The document adds 2 cm margins of its own when it is printed.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
        document.print(&writer);
    }
    if (!target.commit())
        return Fail(
            QStringLiteral("cannot write %1: %2").arg(target.fileName(), target.errorString()));
    return 0;
}
