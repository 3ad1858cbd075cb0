#include "app/Manual.h"
#include "controls/Feedback.h"
#include "tests/support/Checks.h"
#include "tests/support/TestMain.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// Runs `program` and returns its standard output; `exitCode` gets its status (-1 when it could
// not be run or did not end).
QString Run(const QString& program, const QStringList& arguments, int* exitCode = nullptr,
            QString* errors = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    const bool ended =
        process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit;
    if (exitCode != nullptr)
        *exitCode = ended ? process.exitCode() : -1;
    if (errors != nullptr)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The text of page `page` of `pdf`, as a reader copying it would get it.
QString PageText(const QString& pdf, int page)
{
    const QString number = QString::number(page);
    return Run(QStringLiteral("pdftotext"), {QStringLiteral("-f"), number, QStringLiteral("-l"),
                                             number, pdf, QStringLiteral("-")});
}

int PageCount(const QString& pdf)
{
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                                              .match(Run(QStringLiteral("pdfinfo"), {pdf}));
    return pages.hasMatch() ? pages.captured(1).toInt() : 0;
}

// The pictures the manual's source names, in order ("main-window.png", ...).
QStringList PicturesNamed()
{
    QFile manual(qEnvironmentVariable("NEBULIFT_SOURCE_DIR") + QStringLiteral("/docs/manual.md"));
    if (!manual.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    const QRegularExpression picture(QStringLiteral("!\\[[^\\]]*\\]\\(screenshots/([^)]+)\\)"));
    for (const QRegularExpressionMatch& match :
         picture.globalMatch(QString::fromUtf8(manual.readAll())))
        names << match.captured(1);
    return names;
}

// The manifest the screenshot step writes: "version", "program-sha256", and per picture its
// size ("593x394").
QHash<QString, QString> ReadManifest()
{
    QFile file(QStringLiteral(NEBULIFT_SCREENSHOT_DIR "/manual-shots.txt"));
    QHash<QString, QString> values;
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() == 2)
            values.insert(QString::fromUtf8(fields.at(0)), QString::fromUtf8(fields.at(1)));
    }
    return values;
}

// Writes `content` to `path`; false when it cannot.
bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A window drawn with its controls has many colours; a picture taken before anything was
// painted, or of an empty screen, has one or two.
int Colours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

} // namespace

// Stands in for the desktop's PDF viewer: records what it was asked to open.
class ViewerStandIn : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

class TestManual : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { Feedback::SetMessageAnswer(std::nullopt); }

    // The build writes a real PDF beside the program, and it holds the manual's text.
    void builtBesideTheProgram()
    {
        const QString binDir = qEnvironmentVariable("NEBULIFT_BIN_DIR");
        QVERIFY2(!binDir.isEmpty(), "NEBULIFT_BIN_DIR is not set");
        const QString pdf = binDir + QStringLiteral("/Manual.pdf");
        QFile file(pdf);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(pdf));
        QVERIFY(file.read(5) == "%PDF-");

        QProcess pdftotext;
        pdftotext.start(QStringLiteral("pdftotext"),
                        {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY2(pdftotext.waitForFinished(60000), "pdftotext did not finish");
        QCOMPARE(pdftotext.exitCode(), 0); // also fails on a damaged PDF
        const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
        const QStringList expected{
            QStringLiteral("Nebulift user manual"),
            QStringLiteral("Select source directory"),
            QStringLiteral("M42 2012-09-22 21-05.zip"),
            QStringLiteral("nebulift FOLDER [HOURS [PREFIX]]"),
            QStringLiteral("Nothing to upload: the folder holds no matching files."),
            QStringLiteral("nebulift/HKEY_CURRENT_USER.reg"),
            QStringLiteral("nebulift/user.key"),
            QStringLiteral("host:port"),
            QStringLiteral("active mode"),
            QStringLiteral("files"), // no ligatures: the text can be searched as typed
        };
        for (const QString& phrase : expected)
            QVERIFY2(text.contains(phrase), qPrintable(phrase));
    }

    // The contents give each chapter's and section's page, truthfully, and the PDF opens with
    // a bookmark for each of them, chapters holding their sections.
    void contentsAndBookmarksNameThePages()
    {
        const QString pdf =
            qEnvironmentVariable("NEBULIFT_BIN_DIR") + QStringLiteral("/Manual.pdf");
        QFile source(qEnvironmentVariable("NEBULIFT_SOURCE_DIR") +
                     QStringLiteral("/docs/manual.md"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QString markdown = QString::fromUtf8(source.readAll());
        // The headings below the title, as the bookmarks must name them.
        QStringList headings;
        const QRegularExpression heading(QStringLiteral("^(##|###) (.+)$"),
                                         QRegularExpression::MultilineOption);
        for (const QRegularExpressionMatch& match : heading.globalMatch(markdown))
            headings << match.captured(2).trimmed();
        QVERIFY(headings.size() > 10);

        // Every line of the contents ends in a page number, and that page holds the heading.
        const qsizetype from = markdown.indexOf(QStringLiteral("## Contents\n"));
        const qsizetype to = markdown.indexOf(QStringLiteral("\n## "), from + 1);
        QVERIFY(from >= 0 && to > from);
        const QString contentsPages =
            Run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-l"),
                                              QStringLiteral("2"), pdf, QStringLiteral("-")});
        const QRegularExpression item(QStringLiteral("^\\s*(?:\\d+\\.|-)\\s+(.+)$"),
                                      QRegularExpression::MultilineOption);
        int lines = 0;
        for (const QRegularExpressionMatch& match :
             item.globalMatch(markdown.mid(from, to - from))) {
            const QString title = match.captured(1).trimmed();
            const QRegularExpressionMatch numbered =
                QRegularExpression(QRegularExpression::escape(title) +
                                       QStringLiteral("\\s{2,}(\\d+)\\s*$"),
                                   QRegularExpression::MultilineOption)
                    .match(contentsPages);
            QVERIFY2(numbered.hasMatch(), qPrintable(title));
            const QString page = PageText(pdf, numbered.captured(1).toInt());
            QVERIFY2(page.contains(title),
                     qPrintable(title + QStringLiteral(" on page ") + numbered.captured(1)));
            ++lines;
        }
        QVERIFY(lines > 10);

        // The outline, as poppler reads it: one bookmark per heading, in order, each leading
        // to the heading's page, the sections inside their chapter.
        int status = -1;
        const QString xml =
            Run(QStringLiteral("pdftohtml"),
                {QStringLiteral("-xml"), QStringLiteral("-i"), QStringLiteral("-stdout"), pdf},
                &status);
        QVERIFY2(status == 0, "pdftohtml (Debian package poppler-utils) could not read the PDF");
        QStringList titles;
        const QRegularExpression bookmark(QStringLiteral("<item page=\"(\\d+)\">([^<]*)</item>"));
        for (const QRegularExpressionMatch& match : bookmark.globalMatch(xml)) {
            const QString title = match.captured(2);
            titles << title;
            QVERIFY2(PageText(pdf, match.captured(1).toInt()).contains(title), qPrintable(title));
        }
        QCOMPARE(titles, headings);
        QVERIFY2(xml.contains(QStringLiteral("</item>\n<outline>\n<item page=\"")),
                 "no sections inside a chapter");
    }

    void path_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("manual");
        QTest::newRow("installed") << "/usr/local/bin/nebulift"
                                   << "/usr/local/bin/Manual.pdf";
        QTest::newRow("root") << "/nebulift"
                              << "/Manual.pdf";
        QTest::newRow("no folder") << "nebulift"
                                   << "Manual.pdf";
        QTest::newRow("blanks") << "/opt/my tools/nebulift"
                                << "/opt/my tools/Manual.pdf";
        QTest::newRow("drive") << "C:\\Tools\\Nebulift.exe"
                               << "C:\\Tools\\Manual.pdf";
    }

    void path()
    {
        QFETCH(QString, executable);
        QFETCH(QString, manual);
        QCOMPARE(ManualPath(executable), manual);
    }

    void missingManualIsReported()
    {
        QTemporaryDir dir;
        Feedback::SetMessageAnswer(QMessageBox::Ok);
        ViewerStandIn viewer;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &viewer, "open");
        OpenManual(nullptr, dir.path() + QStringLiteral("/nebulift"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        const QList<Feedback::ShownMessage> shown = Feedback::ShownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().text, QStringLiteral("File \"") + dir.path() +
                                         QStringLiteral("/Manual.pdf\" not found."));
        QCOMPARE(shown.first().caption, QStringLiteral("Error"));
        QCOMPARE(shown.first().icon, QMessageBox::Critical);
        QVERIFY(viewer.opened.isEmpty());
    }

    void presentManualIsOpened()
    {
        QTemporaryDir dir;
        const QString manual = dir.filePath(QStringLiteral("Manual.pdf"));
        QVERIFY(WriteFile(manual, "%PDF-1.4\n"));
        Feedback::SetMessageAnswer(QMessageBox::Ok);
        ViewerStandIn viewer;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &viewer, "open");
        OpenManual(nullptr, dir.filePath(QStringLiteral("nebulift")));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        QVERIFY(Feedback::ShownMessages().isEmpty());
        QCOMPARE(viewer.opened, QList<QUrl>{QUrl::fromLocalFile(manual)});
    }

    void installedPath_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("manual");
        QTest::newRow("package") << "/usr/bin/nebulift"
                                 << "/usr/share/doc/nebulift/Manual.pdf";
        QTest::newRow("other prefix") << "/opt/my tools/bin/nebulift"
                                      << "/opt/my tools/share/doc/nebulift/Manual.pdf";
    }

    void installedPath()
    {
        QFETCH(QString, executable);
        QFETCH(QString, manual);
        QCOMPARE(InstalledManualPath(executable), manual);
    }

    // An installed program keeps its manual with its documents, a built one beside itself; the
    // one beside the program wins where both are present.
    void installedManualIsOpened_data()
    {
        QTest::addColumn<bool>("beside");
        QTest::addColumn<QString>("opened");
        QTest::newRow("installed only") << false << "share/doc/nebulift/Manual.pdf";
        QTest::newRow("both") << true << "bin/Manual.pdf";
    }

    void installedManualIsOpened()
    {
        QFETCH(bool, beside);
        QFETCH(QString, opened);
        QTemporaryDir prefix;
        QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
        QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("share/doc/nebulift")));
        QVERIFY(WriteFile(prefix.filePath(QStringLiteral("share/doc/nebulift/Manual.pdf")),
                          "%PDF-1.4\n"));
        if (beside)
            QVERIFY(WriteFile(prefix.filePath(QStringLiteral("bin/Manual.pdf")), "%PDF-1.4\n"));
        Feedback::SetMessageAnswer(QMessageBox::Ok);
        ViewerStandIn viewer;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &viewer, "open");
        OpenManual(nullptr, prefix.filePath(QStringLiteral("bin/nebulift")));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        QVERIFY(Feedback::ShownMessages().isEmpty());
        QCOMPARE(viewer.opened, QList<QUrl>{QUrl::fromLocalFile(prefix.filePath(opened))});
    }

    // No launcher on the search path (no xdg-open): the user hears that nothing could open
    // the manual, and where it is.
    void noViewerIsReported()
    {
        QTemporaryDir dir;
        QTemporaryDir emptyPath;
        const QString manual = dir.filePath(QStringLiteral("Manual.pdf"));
        QVERIFY(WriteFile(manual, "%PDF-1.4\n"));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(emptyPath.path()));
        Feedback::SetMessageAnswer(QMessageBox::Ok);
        OpenManual(nullptr, dir.filePath(QStringLiteral("nebulift")));
        qputenv("PATH", path);

        const QList<Feedback::ShownMessage> shown = Feedback::ShownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().text,
                 QStringLiteral("No program to open PDF files was found. The manual is \"") +
                     manual + QStringLiteral("\"."));
        QCOMPARE(shown.first().icon, QMessageBox::Warning);
    }

    // The pictures were taken from the program built now: the screenshot step recorded the
    // version and the checksum of the very nebulift that lies beside the manual.
    void picturesComeFromThisBuild()
    {
        const QHash<QString, QString> manifest = ReadManifest();
        QVERIFY2(!manifest.isEmpty(), NEBULIFT_SCREENSHOT_DIR "/manual-shots.txt is missing");
        const QString program =
            qEnvironmentVariable("NEBULIFT_BIN_DIR") + QStringLiteral("/nebulift");
        int status = -1;
        const QString version = Run(program, {QStringLiteral("--version")}, &status).trimmed();
        QCOMPARE(status, 0);
        QCOMPARE(version, QStringLiteral("Nebulift ") + manifest.value(QStringLiteral("version")));
        QCOMPARE(manifest.value(QStringLiteral("program-sha256")),
                 QString::fromLatin1(TestSupport::Sha256(program)));
    }

    // Every picture the manual names was taken, is the picture the step recorded, and shows
    // a window: a plausible size, a frame's worth of height over the client, not blank.
    void everyPictureIsARealWindow()
    {
        const QStringList names = PicturesNamed();
        QVERIFY2(names.size() >= 8, qPrintable(names.join(u' ')));
        const QHash<QString, QString> manifest = ReadManifest();
        for (const QString& name : names) {
            const QString path = QStringLiteral(NEBULIFT_SCREENSHOT_DIR "/") + name;
            const QImage picture(path);
            QVERIFY2(!picture.isNull(), qPrintable(path));
            QCOMPARE(QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height()),
                     manifest.value(name));
            QVERIFY2(picture.width() >= 250 && picture.width() <= 1280, qPrintable(name));
            QVERIFY2(picture.height() >= 200 && picture.height() <= 1024, qPrintable(name));
            QVERIFY2(Colours(picture) >= 16, qPrintable(name));
        }
    }

    // The PDF shows each picture the manual names, once.
    void pdfShowsThePictures()
    {
        const QString pdf =
            qEnvironmentVariable("NEBULIFT_BIN_DIR") + QStringLiteral("/Manual.pdf");
        int status = -1;
        const QString list =
            Run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}, &status);
        QVERIFY2(status == 0, "pdfimages (Debian package poppler-utils) could not list the PDF");
        const QStringList images = list.split(u'\n', Qt::SkipEmptyParts)
                                       .filter(QRegularExpression(QStringLiteral("\\bimage\\b")));
        QCOMPARE(images.size(), PicturesNamed().size());
    }

    // A table that meets the end of a page: no row is cut in two, each continuation starts
    // with the header, and the text after the table is still there (Qt's partial relayout
    // once lost it). The filler moves the table so that the page break falls at different
    // places: inside a row, under the header alone, between rows.
    void tableRowsStayWhole_data()
    {
        QTest::addColumn<int>("filler");
        for (int filler : {20, 38, 41, 44, 47})
            QTest::addRow("%d lines before", filler) << filler;
    }

    void tableRowsStayWhole()
    {
        QFETCH(int, filler);
        QTemporaryDir dir;
        QStringList markdown{QStringLiteral("# Rows")};
        for (int line = 0; line < filler; ++line)
            markdown << QStringLiteral("Line %1 of the text before the table.\n").arg(line);
        markdown << QStringLiteral("| Key | Meaning |") << QStringLiteral("| --- | --- |");
        const int rows = 14;
        for (int row = 0; row < rows; ++row) {
            QStringList words;
            for (int word = 0; word < 40; ++word)
                words << QStringLiteral("r%1w%2").arg(row).arg(word);
            markdown << QStringLiteral("| key%1 | %2 |").arg(row).arg(words.join(u' '));
        }
        markdown << QString() << QStringLiteral("The text after the table.");
        const QString source = dir.filePath(QStringLiteral("rows.md"));
        QVERIFY(WriteFile(source, markdown.join(u'\n').toUtf8()));
        const QString pdf = dir.filePath(QStringLiteral("rows.pdf"));
        int status = -1;
        QString errors;
        Run(QStringLiteral(NEBULIFT_MANUALPDF), {source, pdf, dir.path()}, &status, &errors);
        QVERIFY2(status == 0, qPrintable(errors));

        QHash<int, int> pageOfRow;
        bool after = false;
        for (int page = 1; page <= PageCount(pdf); ++page) {
            const QString text = PageText(pdf, page);
            after = after || text.contains(QStringLiteral("The text after the table."));
            bool rowsHere = false;
            for (int row = 0; row < rows; ++row) {
                const bool first = text.contains(QStringLiteral("r%1w0 ").arg(row));
                const bool last = text.contains(QStringLiteral("r%1w39").arg(row));
                QVERIFY2(first == last,
                         qPrintable(QStringLiteral("row %1 cut on page %2").arg(row).arg(page)));
                if (first) {
                    QVERIFY2(!pageOfRow.contains(row), qPrintable(QString::number(row)));
                    pageOfRow.insert(row, page);
                    rowsHere = true;
                }
            }
            if (rowsHere)
                QVERIFY2(text.contains(QStringLiteral("Meaning")),
                         qPrintable(QString::number(page)));
        }
        QVERIFY2(PageCount(pdf) > 0,
                 "pdfinfo (Debian package poppler-utils) could not read the PDF");
        QCOMPARE(pageOfRow.size(), rows);
        QVERIFY(after);
    }

    // A picture the manual names but the build did not make stops the PDF, naming it.
    void missingPictureStopsTheBuild()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("manual.md"));
        QVERIFY(WriteFile(source, "# Manual\n\n![The main window](screenshots/main-window.png)\n"));
        const QString pdf = dir.filePath(QStringLiteral("Manual.pdf"));
        int status = -1;
        QString errors;
        Run(QStringLiteral(NEBULIFT_MANUALPDF), {source, pdf, dir.path()}, &status, &errors);
        QVERIFY(status != 0);
        QVERIFY2(errors.contains(QStringLiteral("screenshots/main-window.png")),
                 qPrintable(errors));
        QVERIFY(!QFile::exists(pdf));
    }
};

NEBULIFT_TEST_MAIN(TestManual)
#include "tst_manual.moc"
