// The spreadsheet channel: its addresses, and the workbooks it writes as an independent reader
// (openpyxl) sees them.

#include "platform/error/UserError.h"
#include "platform/spreadsheet/CellText.h"
#include "platform/spreadsheet/DeflateLevel.h"
#include "platform/spreadsheet/SheetAddress.h"
#include "platform/spreadsheet/Spreadsheet.h"
#include "tests/support/Checks.h"
#include "tests/support/TestMain.h"
#include "tests/support/XlsxCheck.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

using Spreadsheet::Object;

namespace {

// Looks up a cell by its reference in the sheet object that TestSupport::ReadWorkbook returns,
// scanning the "cells" array in order. The first entry with that "ref" wins, so a duplicate
// reference would hide any later entry.
QJsonObject CellOf(const QJsonObject& sheet, const QString& ref)
{
    // An entry that is not an object converts to an empty object, whose "ref" reads as an empty
    // string and never matches a real reference.
    for (const auto& value : sheet.value(QStringLiteral("cells")).toArray())
        if (value.toObject().value(QStringLiteral("ref")).toString() == ref)
            return value.toObject();
    // With no such cell, the empty object lets callers check absence with isEmpty, and any key
    // read from it gives an empty string.
    return {};
}

// Records each path the application hands to its document opener and answers each call with
// `answer`. Tests use it to check whether a workbook was asked to be opened, and under which name.
struct Opened
{
    QStringList paths;
    // The opener returns this value. openerFailureIsReported sets it to false so that opening
    // fails after the workbook was saved.
    bool answer = true;
    // The returned callable captures this object by pointer. Paths therefore land in the Opened it
    // came from, and a change to `answer` reaches every call made after it.
    Spreadsheet::DocumentOpener opener()
    {
        return [this](const QString& path) {
            paths.append(path);
            return answer;
        };
    }
};

// Links every name `pattern` (with %1 for the date and time) gives a workbook saved in
// `folder` during the next minute to `target`.
void LinkWorkbookNames(const QString& folder, const QString& pattern, const QString& target)
{
    // The clock is read once, so every name below comes from one reading. For example, a reading
    // of 10:00:00 gives names from 09:59:58 to 10:01:00.
    const QDateTime now = QDateTime::currentDateTime();
    // Each of the 63 offsets from -2 to 60 seconds gets a name. A save at any second of the coming
    // minute, or just before the reading, finds its name already linked.
    for (int s = -2; s <= 60; ++s) {
        const QString name =
            pattern.arg(now.addSecs(s).toString(QStringLiteral("yyyy-MM-dd hh-mm-ss")));
        // A failing QVERIFY returns only from this helper. The test is marked failed, but the
        // caller goes on with whichever names were linked.
        QVERIFY(QFile::link(target, QDir(folder).filePath(name)));
    }
}

// Makes every name a workbook saved in `folder` during the next minute would get unusable while
// the folder stays writable: a link to a place that does not exist. The program takes the name
// for free (nothing is there to open), but cannot put a file under it.
void BlockWorkbookNames(const QString& folder)
{
    // The pattern gives the final names that exportSequence checks: "Documento " plus the date and
    // time, then ".xlsx". The target lies inside the folder, under a subfolder that does not
    // exist, so the link dangles while the folder itself stays writable.
    LinkWorkbookNames(folder, QStringLiteral("Documento %1.xlsx"),
                      QDir(folder).filePath(QStringLiteral("no-such-folder/workbook")));
}

// Makes the disk look full to the workbook being written in `folder`: the temporary name it is
// written under leads to /dev/full, where every write fails for want of space.
void FillDiskFor(const QString& folder)
{
    // Without /dev/full this check fails and returns from the helper before any name is linked.
    QVERIFY2(QFileInfo(QStringLiteral("/dev/full")).exists(), "this test needs /dev/full");
    // The leading dot and the ".part" suffix give the hidden temporary name. Every write through
    // that link reaches /dev/full, so the system reports "No space left on device", the reason the
    // disk-full row expects.
    LinkWorkbookNames(folder, QStringLiteral(".Documento %1.xlsx.part"),
                      QStringLiteral("/dev/full"));
}

// The files in `folder`, hidden ones too; the links the tests made are not counted.
QStringList FilesIn(const QString& folder)
{
    // Hidden files are listed so that a leftover temporary ".part" file would be counted.
    // NoSymLinks drops the links the helpers above made, so an empty list means no real file was
    // left.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
}

} // namespace

// Covers column names and range addresses in SheetAddress, cell-text escapes in CellText, and the
// Spreadsheet object model down to the workbook file. Each test writes into its own QTemporaryDir,
// so no test sees another's workbooks.
class TestSpreadsheet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Columns are zero-based and named in base 26 with no zero digit. For example, 26 is AA, 52 is
    // BA and 701 is ZZ. Then 702 = 26 + 26 × 26 is the first three-letter name, and 16383 is XFD,
    // the last column.
    void columnName_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("name");
        QTest::newRow("first") << 0 << "A";
        QTest::newRow("Z") << 25 << "Z";
        QTest::newRow("AA") << 26 << "AA";
        QTest::newRow("AZ") << 51 << "AZ";
        QTest::newRow("BA") << 52 << "BA";
        QTest::newRow("ZZ") << 701 << "ZZ";
        // Past two letters the sheet goes on with three, up to its last column.
        QTest::newRow("AAA") << 702 << "AAA";
        QTest::newRow("XFD") << 16383 << "XFD";
        // A negative column has no name and gives an empty string rather than an error.
        QTest::newRow("negative") << -1 << "";
    }
    void columnName()
    {
        QFETCH(int, column);
        QFETCH(QString, name);
        QCOMPARE(SheetAddress::ColumnName(column), name);
    }

    // c1 and c2 are zero-based columns, while row is the sheet's one-based row. Row 0 asks for
    // whole columns, which is why "B:B" has no digits. Any other row gives a full two-cell range
    // even for one cell, so "B5:B5" and never "B5".
    void codRange_data()
    {
        QTest::addColumn<int>("c1");
        QTest::addColumn<int>("c2");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("address");
        QTest::newRow("whole column") << 1 << 1 << 0 << "B:B";
        QTest::newRow("one cell") << 1 << 1 << 5 << "B5:B5";
        QTest::newRow("two cells") << 2 << 3 << 12 << "C12:D12";
        QTest::newRow("six digits") << 0 << 0 << 100000 << "A100000:A100000";
        // 1048576 is the sheet's last row and the longest row number an address can hold.
        QTest::newRow("last row") << 0 << 0 << 1048576 << "A1048576:A1048576";
    }
    void codRange()
    {
        QFETCH(int, c1);
        QFETCH(int, c2);
        QFETCH(int, row);
        QFETCH(QString, address);
        // CodRange builds a new string, while WriteCodRange below rewrites a string it is given.
        QCOMPARE(SheetAddress::CodRange(c1, c2, row), address);
        // Written over a longer address in place; a copy someone kept stays as it was.
        const QString longest = QStringLiteral("XFD1048576:XFD1048576");
        QString reused = longest;
        // detach gives reused a buffer of its own, apart from the literal's data. `kept` then
        // shares that buffer, and the compare at 363 shows the write left the shared copy
        // untouched.
        reused.detach();
        const QString kept = reused;
        SheetAddress::WriteCodRange(reused, c1, c2, row);
        QCOMPARE(reused, address);
        QCOMPARE(kept, longest);
        // A second write over an address of the same length must still leave exactly that address,
        // with no text left over from before.
        SheetAddress::WriteCodRange(reused, c1, c2, row);
        QCOMPARE(reused, address);
    }

    // Corners are zero-based columns and one-based rows, as CodRange takes them. "D12:C3" comes
    // back ordered, columns 2 to 3 and rows 3 to 12. "B:C" spans every row from 1 to 1048576.
    void parseRange_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QList<int>>("corners"); // first col, last col, first row, last row
        QTest::newRow("cell") << "B5" << true << QList<int>{1, 1, 5, 5};
        QTest::newRow("cell range") << "B5:B5" << true << QList<int>{1, 1, 5, 5};
        QTest::newRow("reversed") << "D12:C3" << true << QList<int>{2, 3, 3, 12};
        // Lower case is accepted: "aa7" parses as column 26, the same as AA.
        QTest::newRow("lower case") << "aa7" << true << QList<int>{26, 26, 7, 7};
        QTest::newRow("columns") << "B:C" << true << QList<int>{1, 2, 1, 1048576};
        QTest::newRow("last cell")
            << "XFD1048576" << true << QList<int>{16383, 16383, 1048576, 1048576};
        QTest::newRow("empty") << "" << false << QList<int>{};
        // A column needs a colon partner to stand alone, so "B" by itself is refused, while "B:C"
        // is accepted.
        QTest::newRow("lone column") << "B" << false << QList<int>{};
        // Row 0, row 1048577 and column XFE (zero-based 16384) each fall just outside the sheet
        // and are refused.
        QTest::newRow("row 0") << "A0" << false << QList<int>{};
        QTest::newRow("past the last row") << "A1048577" << false << QList<int>{};
        QTest::newRow("past the last column") << "XFE1" << false << QList<int>{};
        // Both ends of a range must be of one kind, so a cell paired with a whole column ("A1:B")
        // is refused.
        QTest::newRow("cell and column") << "A1:B" << false << QList<int>{};
        QTest::newRow("trailing junk") << "A1;" << false << QList<int>{};
        QTest::newRow("digits first") << "1A" << false << QList<int>{};
        // Letters that only turn into A-Z when upper-cased (dotless i, long s) are not columns.
        QTest::newRow("dotless i") << QStringLiteral("\u01311") << false << QList<int>{};
        QTest::newRow("long s") << QStringLiteral("B1:\u017F2") << false << QList<int>{};
    }
    void parseRange()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QList<int>, corners);
        SheetAddress::Range range;
        // ParseRange reports success in its return value and fills range only when that value is
        // true.
        QCOMPARE(SheetAddress::ParseRange(text, range), valid);
        if (valid) {
            QCOMPARE(
                (QList<int>{range.firstColumn, range.lastColumn, range.firstRow, range.lastRow}),
                corners);
            // For the valid rows, wholeColumns is expected to be true exactly when the text holds
            // no digit. That makes it true for "B:C" and false for every cell form.
            QCOMPARE(range.wholeColumns, !text.contains(QRegularExpression(QStringLiteral("\\d"))));
        }
    }

    // The grid's sequence of calls, read back by openpyxl.
    void exportSequence()
    {
        // Drives the application through the calls a grid export makes. That means per-column
        // width and alignment, a bordered centred header on row 1, and data from row 2.
        QTemporaryDir folder;
        Opened opened;
        // The opener is given along with the folder. Since Visible is set just below, Release is
        // expected to pass the saved path to it.
        const Object excel = Spreadsheet::CreateApplication(opened.opener(), folder.path());
        excel.Set(QStringLiteral("Visible"), true);
        excel.Get(QStringLiteral("Workbooks")).Call(QStringLiteral("Add"));
        excel.Get(QStringLiteral("ActiveWorkbook")).Get(QStringLiteral("ActiveSheet"));
        // Alignments are given per column, A to C. The expected values at 460 pair 2 with left, 1
        // with no explicit alignment and 3 with center.
        const QList<int> alignments{2, 1, 3};
        const QStringList titles{QStringLiteral("Città"), QStringLiteral("Abitanti"),
                                 QStringLiteral("Attiva")};
        for (int c = 0; c < 3; ++c) {
            // Row 0 makes CodRange give a whole-column address such as "A:A", so width and
            // alignment apply to the column. Row 1 gives the header cell, "A1:A1".
            const Object column =
                excel.Get(QStringLiteral("Range"), {SheetAddress::CodRange(c, c, 0)});
            column.Set(QStringLiteral("ColumnWidth"), 10 + c * 5);
            column.Set(QStringLiteral("HorizontalAlignment"), alignments[c]);
            const QVariantList header{SheetAddress::CodRange(c, c, 1)};
            excel.Get(QStringLiteral("Range"), header)
                .Set(QStringLiteral("HorizontalAlignment"), 3);
            excel.Get(QStringLiteral("Range"), header).Set(QStringLiteral("Value"), titles[c]);
            // Border indices 1 to 4 with LineStyle 1 set every edge. The reader is expected to
            // report all four edges (left, right, top and bottom) as thin.
            for (int b = 1; b <= 4; ++b)
                excel.Get(QStringLiteral("Range"), header)
                    .Get(QStringLiteral("Borders"), {b})
                    .Set(QStringLiteral("LineStyle"), 1);
        }
        // "007" checks that text with leading zeros stays a string, since its type is read back as
        // "s". The empty third value of the second row is written too, and only its value is
        // compared.
        const QList<QStringList> rows{
            {QStringLiteral("Torino"), QStringLiteral("848000"), QStringLiteral("S")},
            {QStringLiteral("Aosta"), QStringLiteral("007"), QString()}};
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < 3; ++c)
                excel.Get(QStringLiteral("Range"), {SheetAddress::CodRange(c, c, r + 2)})
                    .Set(QStringLiteral("Value"), rows[r][c]);
        // The value is read back from the open application before anything is saved.
        QCOMPARE(excel.Get(QStringLiteral("Range"), {QStringLiteral("A2")})
                     .Read(QStringLiteral("Value"))
                     .toString(),
                 QStringLiteral("Torino"));

        // Release saves the workbook and returns the paths written, one per workbook added.
        const QStringList written = Spreadsheet::Release(excel);
        QCOMPARE(written.size(), 1);
        // A visible application opens each workbook it saved, so the opener saw exactly the paths
        // written.
        QCOMPARE(opened.paths, written);
        // The name carries the moment of saving with dashes in the time, the same format
        // LinkWorkbookNames spells out.
        QVERIFY(QFileInfo(written[0])
                    .fileName()
                    .contains(QRegularExpression(QStringLiteral(
                        "^Documento \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\.xlsx$"))));
        // Hidden files are counted too, so a leftover temporary file would make this two.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

        QString error;
        // ReadWorkbook fills error when the file cannot be read, so an empty error means another
        // reader accepted the workbook.
        const QJsonObject sheet = TestSupport::ReadWorkbook(written[0], &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QJsonObject columns = sheet.value(QStringLiteral("columns")).toObject();
        const QStringList letters{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
        // Right-justified grid columns ask for 1, which is the sheet's general alignment.
        const QStringList columnAlign{QStringLiteral("left"), QString(), QStringLiteral("center")};
        for (int c = 0; c < 3; ++c) {
            const QJsonObject column = columns.value(letters[c]).toObject();
            // The file stores the width with the cell padding the reader adds back.
            QVERIFY2(qAbs(column.value(QStringLiteral("width")).toDouble() - (10 + c * 5)) < 1,
                     qPrintable(letters[c]));
            const QJsonObject header = CellOf(sheet, letters[c] + u'1');
            QCOMPARE(header.value(QStringLiteral("value")).toString(), titles[c]);
            QCOMPARE(header.value(QStringLiteral("align")).toString(), QStringLiteral("center"));
            const QJsonObject borders = header.value(QStringLiteral("borders")).toObject();
            for (const char* edge : {"left", "right", "top", "bottom"})
                QCOMPARE(borders.value(QLatin1String(edge)).toString(), QStringLiteral("thin"));
            for (int r = 0; r < rows.size(); ++r) {
                const QJsonObject cell = CellOf(sheet, letters[c] + QString::number(r + 2));
                QCOMPARE(cell.value(QStringLiteral("value")).toString(), rows[r][c]);
                if (!rows[r][c].isEmpty())
                    QCOMPARE(cell.value(QStringLiteral("type")).toString(), QStringLiteral("s"));
                // Data cells follow their column's alignment and have no borders.
                QCOMPARE(cell.value(QStringLiteral("align")).toString(), columnAlign[c]);
                // The reader gives an edge with no line as null, so a data cell's left edge must
                // be null and not thin.
                QVERIFY(cell.value(QStringLiteral("borders"))
                            .toObject()
                            .value(QStringLiteral("left"))
                            .isNull());
            }
        }
        // CellOf returns an empty object for an absent cell, so this shows that nothing was
        // written below the two data rows.
        QVERIFY(CellOf(sheet, QStringLiteral("A4")).isEmpty());
    }

    // Cells written out of order (a hook moving a value back up) still land where they were
    // addressed; the last value written to a cell wins.
    void outOfOrderCells()
    {
        // An empty opener and no Visible: the workbook is only saved.
        QTemporaryDir folder;
        const Object excel = Spreadsheet::CreateApplication({}, folder.path());
        excel.Get(QStringLiteral("Workbooks")).Call(QStringLiteral("Add"));
        auto set = [&](const QString& address, const QString& value) {
            excel.Get(QStringLiteral("Range"), {address}).Set(QStringLiteral("Value"), value);
        };
        set(QStringLiteral("C9"), QStringLiteral("late"));
        set(QStringLiteral("B2"), QStringLiteral("first"));
        set(QStringLiteral("A2:A3"), QStringLiteral("both"));
        set(QStringLiteral("B2"), QStringLiteral("second"));
        // C9 is written first, yet it still ends up at C9. B2 is written twice and keeps its
        // second value, and the range A2:A3 fills both of its cells.
        const QStringList written = Spreadsheet::Release(excel);
        QCOMPARE(written.size(), 1);
        QString error;
        const QJsonObject sheet = TestSupport::ReadWorkbook(written[0], &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(CellOf(sheet, QStringLiteral("C9")).value(QStringLiteral("value")).toString(),
                 QStringLiteral("late"));
        QCOMPARE(CellOf(sheet, QStringLiteral("B2")).value(QStringLiteral("value")).toString(),
                 QStringLiteral("second"));
        QCOMPARE(CellOf(sheet, QStringLiteral("A3")).value(QStringLiteral("value")).toString(),
                 QStringLiteral("both"));
        // Four cells remain: C9, B2, A2 and A3. The overwritten value of B2 adds no cell.
        QCOMPARE(sheet.value(QStringLiteral("cells")).toArray().size(), 4);
    }

    // Whatever a cell's text holds, the workbook stays readable and the text reads back as it
    // was set: characters XML cannot carry travel as the format's escapes, and text that only
    // looks like an escape stays text.
    // The escapes as the file holds them, and the length the cell's limit counts.
    void cellTextEscapes_data()
    {
        // `stored` is the text as it sits in the file, with each character XML cannot carry
        // written as _xHHHH_.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain") << "M42 2012"
                               << "M42 2012";
        QTest::newRow("tab and LF stay") << "a\tb\nc"
                                         << "a\tb\nc";
        // CR is escaped while tab and LF stay, so "a\rb" is stored as nine characters,
        // "a_x000D_b".
        QTest::newRow("CR") << "a\rb"
                            << "a_x000D_b";
        QTest::newRow("CR LF") << "a\r\n"
                               << "a_x000D_\n";
        // Only the leading underscore of a look-alike is escaped, as _x005F_. The stored text then
        // cannot be read back as the character U+0041.
        QTest::newRow("escape look-alike") << "_x0041_"
                                           << "_x005F_x0041_";
        QTest::newRow("NUL") << QString(QChar(0)) << "_x0000_";
    }
    void cellTextEscapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QCOMPARE(Spreadsheet::CellText::Escaped(text), stored);
        // StoredLength must equal the length of the escaped text, since that length is what the
        // cell's limit counts.
        QCOMPARE(Spreadsheet::CellText::StoredLength(text), stored.size());
    }

    void cellText_data()
    {
        QTest::addColumn<QString>("text");
        // Builds a string unit by unit, so that lone or reversed surrogates and U+FFFE/U+FFFF can
        // be made, which a string literal would not hold as raw units.
        const auto units = [](std::initializer_list<char16_t> list) {
            QString text;
            for (char16_t u : list)
                text += QChar(u);
            return text;
        };
        QTest::newRow("U+FFFE and U+FFFF") << units({u'a', 0xFFFE, u'b', 0xFFFF});
        QTest::newRow("NUL keeps the rest") << units({u'n', u'u', u'l', 0, u'm', u'i', u'd'});
        QTest::newRow("control characters") << units({1, 8, 0x0B, 0x0C, 0x0E, 0x1F, 0x7F, 0x9F});
        QTest::newRow("tab, LF, CR, CR LF") << QStringLiteral("a\tb\nc\rd\r\n");
        QTest::newRow("lone surrogates") << units({0xD800, u'x', 0xDC00, 0xDBFF});
        QTest::newRow("pair reversed") << units({0xDC00, 0xD800});
        QTest::newRow("pair kept") << QStringLiteral("\U0001F600 \U0010FFFD");
        QTest::newRow("literal escapes") << QStringLiteral("_x0041_ _x005F_ _x00e9__xFFFF_");
        // Each near miss breaks the escape form in one way: three hex digits, a capital X, a
        // non-hex digit, no leading underscore, or no trailing underscore.
        QTest::newRow("near escapes") << QStringLiteral("_x004_ _X0041_ _x004G_ x0041_ _x0041");
        QTest::newRow("escape beside a control")
            << units({1, u'_', u'x', u'0', u'0', u'0', u'1', u'_', 2});
        // 32767 / 7 is 4681 control characters. Each is escaped as seven characters, such as
        // _x0001_, giving 4681 × 7 = 32767 stored characters, exactly the cell limit. One more
        // character is refused in misuse row 10.
        QTest::newRow("longest escaped text") << QString(32767 / 7, QChar(1));
        // CR also escapes to seven characters (_x000D_), so the same count reaches the limit
        // exactly. Misuse row 11 refuses one more.
        QTest::newRow("longest text of CRs") << QString(32767 / 7, u'\r');
    }
    void cellText()
    {
        QFETCH(QString, text);
        QTemporaryDir folder;
        const Object excel = Spreadsheet::CreateApplication({}, folder.path());
        excel.Get(QStringLiteral("Workbooks")).Call(QStringLiteral("Add"));
        excel.Get(QStringLiteral("Range"), {QStringLiteral("B2")})
            .Set(QStringLiteral("Value"), text);
        excel.Get(QStringLiteral("Range"), {QStringLiteral("C2")})
            .Set(QStringLiteral("Value"), QStringLiteral("after"));
        const QStringList written = Spreadsheet::Release(excel);
        QCOMPARE(written.size(), 1);
        QString error;
        const QJsonObject sheet = TestSupport::ReadWorkbook(written[0], &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The reader's "text" must equal the original string unit for unit, after the file has
        // undone every escape.
        QCOMPARE(CellOf(sheet, QStringLiteral("B2")).value(QStringLiteral("text")).toString(),
                 text);
        // A cell written after the odd text must read back whole, showing that the text did not
        // spoil the cells that follow it.
        QCOMPARE(CellOf(sheet, QStringLiteral("C2")).value(QStringLiteral("text")).toString(),
                 QStringLiteral("after"));
    }

    // A range the program holds keeps its address while others are asked for and dropped,
    // and the workbook is packed at the program's own zlib level.
    void heldRanges()
    {
        // The first range object is held through other Range calls whose objects are dropped right
        // away. Writes through the held object must still reach A1.
        QTemporaryDir folder;
        const Object excel = Spreadsheet::CreateApplication({}, folder.path());
        excel.Get(QStringLiteral("Workbooks")).Call(QStringLiteral("Add"));
        auto range = [&](const QString& a) { return excel.Get(QStringLiteral("Range"), {a}); };
        const Object held = range(QStringLiteral("A1"));
        for (int r = 2; r <= 4; ++r) {
            // Writing the integer r is read back as a string, so A1's last value, 4, reads as "4".
            range(QStringLiteral("B%1").arg(r)).Set(QStringLiteral("Value"), r);
            held.Set(QStringLiteral("Value"), r);
        }
        // C1's range is fetched before D1's but written after it, so the order of fetching does
        // not decide the order of cells.
        const Object second = range(QStringLiteral("C1"));
        range(QStringLiteral("D1")).Set(QStringLiteral("Value"), QStringLiteral("d"));
        second.Set(QStringLiteral("Value"), QStringLiteral("c"));
        held.Get(QStringLiteral("Borders"), {1}).Set(QStringLiteral("LineStyle"), 1);
        QCOMPARE(held.Read(QStringLiteral("Value")).toString(), QStringLiteral("4"));
        QCOMPARE(range(QStringLiteral("B3")).Read(QStringLiteral("Value")).toString(),
                 QStringLiteral("3"));

        const QStringList written = Spreadsheet::Release(excel);
        QCOMPARE(written.size(), 1);
        // A level above zero shows that the program's own zlib level was used. The failure message
        // names the other case.
        QVERIFY2(Spreadsheet::LastDeflateLevel() > 0,
                 "the workbook was packed at the library's default level");
        QString error;
        const QJsonObject sheet = TestSupport::ReadWorkbook(written[0], &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QList<std::pair<const char*, const char*>> expected{
            {"A1", "4"}, {"B2", "2"}, {"B3", "3"}, {"B4", "4"}, {"C1", "c"}, {"D1", "d"}};
        for (const auto& [ref, value] : expected)
            QCOMPARE(CellOf(sheet, QLatin1String(ref)).value(QStringLiteral("value")).toString(),
                     QLatin1String(value));
        // Six cells: A1, B2 to B4, C1 and D1. A1's three writes add only one cell.
        QCOMPARE(sheet.value(QStringLiteral("cells")).toArray().size(), expected.size());
        QCOMPARE(CellOf(sheet, QStringLiteral("A1"))
                     .value(QStringLiteral("borders"))
                     .toObject()
                     .value(QStringLiteral("left"))
                     .toString(),
                 QStringLiteral("thin"));
    }

    // With Visible never set, Release saves the workbook without passing it to the opener.
    void invisibleIsSavedNotOpened()
    {
        QTemporaryDir folder;
        Opened opened;
        const Object excel = Spreadsheet::CreateApplication(opened.opener(), folder.path());
        excel.Get(QStringLiteral("Workbooks")).Call(QStringLiteral("Add"));
        // One workbook was added, so exactly one path is written.
        QCOMPARE(Spreadsheet::Release(excel).size(), 1);
        QVERIFY(opened.paths.isEmpty());
        // A second release writes nothing more.
        QVERIFY(Spreadsheet::Release(excel).isEmpty());
    }

    // Quit drops the workbook before any Release. Nothing is saved or opened, and not even a
    // hidden temporary file is left behind.
    void quitDiscards()
    {
        QTemporaryDir folder;
        Opened opened;
        const Object excel = Spreadsheet::CreateApplication(opened.opener(), folder.path());
        excel.Set(QStringLiteral("Visible"), true);
        excel.Get(QStringLiteral("Workbooks")).Call(QStringLiteral("Add"));
        const Object cell = excel.Get(QStringLiteral("Range"), {QStringLiteral("A1")});
        cell.Set(QStringLiteral("Value"), QStringLiteral("x"));
        excel.Call(QStringLiteral("Quit"));
        QVERIFY(Spreadsheet::Release(excel).isEmpty());
        QVERIFY(opened.paths.isEmpty());
        QVERIFY(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // Objects of a closed application fail as they would with a closed spreadsheet.
        QVERIFY(!TestSupport::ErrorOf([&] { cell.Set(QStringLiteral("Value"), 1); }).isEmpty());
    }

    // Each row selects a case of the switch in misuse, and each case is expected to raise a
    // UserError.
    void misuse_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("unknown property") << 0;
        QTest::newRow("unknown method") << 1;
        QTest::newRow("not an address") << 2;
        QTest::newRow("border index") << 3;
        QTest::newRow("line style") << 4;
        QTest::newRow("alignment") << 5;
        QTest::newRow("range before a workbook") << 6;
        QTest::newRow("value on whole column") << 7;
        QTest::newRow("text too long") << 8;
        QTest::newRow("width") << 9;
        QTest::newRow("text too long once escaped") << 10;
        QTest::newRow("CRs too long once escaped") << 11;
    }
    void misuse()
    {
        QFETCH(int, which);
        QTemporaryDir folder;
        const Object excel = Spreadsheet::CreateApplication({}, folder.path());
        // Row 6 skips adding a workbook, so asking for a Range finds none.
        if (which != 6)
            excel.Get(QStringLiteral("Workbooks")).Call(QStringLiteral("Add"));
        auto range = [&](const QString& a) { return excel.Get(QStringLiteral("Range"), {a}); };
        // ErrorOf returns the message of a UserError thrown in the callable, and an empty string
        // when none was thrown.
        const QString error = TestSupport::ErrorOf([&] {
            switch (which) {
            case 0:
                excel.Get(QStringLiteral("Sheets"));
                break;
            case 1:
                excel.Call(QStringLiteral("Save"));
                break;
            case 2:
                range(QStringLiteral("A1:"));
                break;
            case 3:
                range(QStringLiteral("A1")).Get(QStringLiteral("Borders"), {5});
                break;
            case 4:
                range(QStringLiteral("A1"))
                    .Get(QStringLiteral("Borders"), {1})
                    .Set(QStringLiteral("LineStyle"), 99);
                break;
            case 5:
                range(QStringLiteral("A:A")).Set(QStringLiteral("HorizontalAlignment"), 0);
                break;
            case 6:
                range(QStringLiteral("A1"));
                break;
            case 7:
                range(QStringLiteral("A:A")).Set(QStringLiteral("Value"), QStringLiteral("x"));
                break;
            case 8:
                // 32768 plain characters are one more than the 32767 a cell takes.
                range(QStringLiteral("A1")).Set(QStringLiteral("Value"), QString(32768, u'x'));
                break;
            case 9:
                // The whole column is set to width 256, which the application refuses, while width
                // 12 in largeSheet is accepted.
                range(QStringLiteral("A1")).Set(QStringLiteral("ColumnWidth"), 256);
                break;
            case 10:
                range(QStringLiteral("A1"))
                    .Set(QStringLiteral("Value"), QString(32767 / 7 + 1, QChar(1)));
                break;
            case 11:
                range(QStringLiteral("A1"))
                    .Set(QStringLiteral("Value"), QString(32767 / 7 + 1, u'\r'));
                break;
            }
        });
        QVERIFY2(!error.isEmpty(), "no UserError");
    }

    // Workbooks go to the documents folder, made when it is missing, or to the home folder
    // when there can be none; never to the temporary folder.
    void workbookFolder()
    {
        // The documents folder is given through user-dirs.dirs under XDG_CONFIG_HOME. Each call of
        // documentsAt rewrites that file with a single XDG_DOCUMENTS_DIR line.
        QTemporaryDir home;
        const QString documents = home.filePath(QStringLiteral("Documenti"));
        QFile dirs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"));
        const auto documentsAt = [&dirs](const QString& folder) {
            // A failing QVERIFY here returns only from the lambda, and the test goes on.
            QVERIFY(dirs.open(QIODevice::WriteOnly));
            dirs.write("XDG_DOCUMENTS_DIR=\"" + folder.toUtf8() + "\"\n");
            dirs.close();
        };
        documentsAt(documents);
        // The folder does not exist yet. The first call names it and makes it, and the second call
        // gives the same path now that it exists.
        QCOMPARE(Spreadsheet::WorkbookFolder(), documents);
        QVERIFY(QFileInfo(documents).isDir());
        QCOMPARE(Spreadsheet::WorkbookFolder(), documents);

        // Under something that is no folder, none can be made: the home folder is named (here
        // a file, so the documents folder's usual place cannot be made either).
        const QString file = home.filePath(QStringLiteral("file"));
        QVERIFY(QFile(file).open(QIODevice::WriteOnly));
        documentsAt(file + QStringLiteral("/Documenti"));
        const QByteArray savedHome = qgetenv("HOME");
        // HOME points at a plain file, so neither the configured Documenti path under it nor any
        // place under the home folder can be made a folder.
        qputenv("HOME", QFile::encodeName(file));
        const QString folder = Spreadsheet::WorkbookFolder();
        // HOME is restored before the comparison, so a failing QCOMPARE does not leave the test
        // process with a changed HOME.
        qputenv("HOME", savedHome);
        QCOMPARE(folder, file);
        // Removing the file keeps this documents setting from reaching later tests.
        QFile::remove(dirs.fileName());
    }

    void folderNotWritable()
    {
        // The folder is checked when the application is made, not when saving. The error names the
        // folder and the system's reason for the missing path.
        const QString missing = QDir::tempPath() + QStringLiteral("/no-such-folder-for-workbooks");
        const QString error =
            TestSupport::ErrorOf([&] { Spreadsheet::CreateApplication({}, missing); });
        QVERIFY2(error.contains(missing) &&
                     error.contains(QStringLiteral("No such file or directory")),
                 qPrintable(error));
    }

    // The workbook cannot be written (the folder vanished, the disk is full) or cannot take its
    // name (something stands in its place while the folder stays): the error names the file and
    // gives the system's reason, nothing is opened and no part of the workbook is left behind.
    void writeFailure_data()
    {
        // `reason` is the system message each twist must bring into the error.
        QTest::addColumn<QString>("twist");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder gone") << "folder gone"
                                     << "No such file or directory";
        QTest::newRow("disk full") << "disk full"
                                   << "No space left on device";
        QTest::newRow("final name blocked") << "name blocked"
                                            << "Cannot open destination file";
    }
    void writeFailure()
    {
        QFETCH(QString, twist);
        QFETCH(QString, reason);
        QTemporaryDir parent;
        // The workbook folder sits one level down, so "folder gone" can remove it while
        // QTemporaryDir still owns its parent.
        const QString folder = parent.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(folder));
        Opened opened;
        // Visible is set, so a successful save would call the opener. The check at 807 then shows
        // that a failed save opens nothing.
        const Object excel = Spreadsheet::CreateApplication(opened.opener(), folder);
        excel.Set(QStringLiteral("Visible"), true);
        excel.Get(QStringLiteral("Workbooks")).Call(QStringLiteral("Add"));
        excel.Get(QStringLiteral("Range"), {QStringLiteral("A1")})
            .Set(QStringLiteral("Value"), QStringLiteral("x"));
        // Each twist is applied after the cell is set and before Release, so it hits the save
        // itself.
        if (twist == u"folder gone")
            QVERIFY(QDir(folder).removeRecursively());
        else if (twist == u"disk full")
            FillDiskFor(folder);
        else
            BlockWorkbookNames(folder);
        const QString error = TestSupport::ErrorOf([&] { Spreadsheet::Release(excel); });
        // The error must name a file in the folder, with the .xlsx in its name.
        QVERIFY2(error.contains(folder) && error.contains(QStringLiteral(".xlsx")),
                 qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(opened.paths.isEmpty());
        // A removed folder must stay gone, not remade by the save. In the other rows no real file
        // may remain, including a hidden temporary one, while the test's own links are not
        // counted.
        if (twist == u"folder gone")
            QVERIFY(!QFileInfo::exists(folder));
        else
            QCOMPARE(FilesIn(folder), QStringList());
    }

    // Large sheets are written while they fill; whatever the program does afterwards to rows
    // or columns already written, the workbook holds what the program last set, and nothing
    // but the workbook is left in the folder.
    // The sheet lets go of the rows it wrote: those the program comes back to are read back,
    // and the rows after that are let go of as before.
    void largeSheet_data()
    {
        // `at` is the row being filled when the twist comes. The rows 600 and 1400 put it either
        // long before the last row, 1500, or close to it.
        QTest::addColumn<QString>("twist");
        QTest::addColumn<int>("at"); // the row being filled when the twist comes
        QTest::newRow("rows in order") << "" << 1400;
        QTest::newRow("back to an early row") << "early row" << 1400;
        QTest::newRow("back early, many rows before the end") << "early row" << 600;
        QTest::newRow("early value read back") << "read" << 1400;
        QTest::newRow("header restyled late") << "header" << 1400;
        QTest::newRow("header restyled, many rows before the end") << "header" << 600;
        QTest::newRow("column changed late") << "column" << 1400;
        QTest::newRow("column changed, many rows before the end") << "column" << 600;
        QTest::newRow("quit") << "quit" << 1400;
        QTest::newRow("folder gone") << "folder gone" << 1400;
        QTest::newRow("final name blocked") << "name blocked" << 1400;
    }
    void largeSheet()
    {
        QFETCH(QString, twist);
        QFETCH(int, at);
        QTemporaryDir parent;
        const QString folder = parent.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(folder));
        const Object excel = Spreadsheet::CreateApplication({}, folder);
        excel.Get(QStringLiteral("Workbooks")).Call(QStringLiteral("Add"));
        auto range = [&](const QString& a) { return excel.Get(QStringLiteral("Range"), {a}); };
        range(QStringLiteral("A:A")).Set(QStringLiteral("ColumnWidth"), 12);
        range(QStringLiteral("B:B")).Set(QStringLiteral("HorizontalAlignment"), 3);
        range(QStringLiteral("A1:C1")).Set(QStringLiteral("Value"), QStringLiteral("head"));
        range(QStringLiteral("A1:C1"))
            .Get(QStringLiteral("Borders"), {4})
            .Set(QStringLiteral("LineStyle"), 1);
        // 1500 rows of three cells each, rows 2 to 1500, plus the header row.
        constexpr int rows = 1500;
        for (int r = 2; r <= rows; ++r) {
            for (int c = 0; c < 3; ++c)
                range(SheetAddress::CodRange(c, c, r))
                    .Set(QStringLiteral("Value"), QStringLiteral("r%1c%2").arg(r).arg(c));
            if (r == at) {
                if (twist == u"read") {
                    // B5 was written near the start, so reading it at row `at` goes back to a row
                    // the sheet may already have let go of.
                    QCOMPARE(range(QStringLiteral("B5")).Read(QStringLiteral("Value")).toString(),
                             QStringLiteral("r5c1"));
                    QCOMPARE(range(QStringLiteral("C1"))
                                 .Get(QStringLiteral("Borders"), {4})
                                 .Read(QStringLiteral("LineStyle"))
                                 .toInt(),
                             1);
                    // B1 lies in column B, set to 3 earlier. The read gives -4108, not the value
                    // written.
                    QCOMPARE(
                        range(QStringLiteral("B1")).Read(QStringLiteral("HorizontalAlignment")),
                        QVariant(-4108));
                }
                if (twist == u"early row")
                    range(QStringLiteral("B5"))
                        .Set(QStringLiteral("Value"), QStringLiteral("late"));
                else if (twist == u"header")
                    range(QStringLiteral("C1"))
                        .Get(QStringLiteral("Borders"), {4})
                        .Set(QStringLiteral("LineStyle"), -4142);
                else if (twist == u"column")
                    range(QStringLiteral("C:C")).Set(QStringLiteral("HorizontalAlignment"), 4);
                else if (twist == u"folder gone")
                    QVERIFY(QDir(folder).removeRecursively());
            }
        }
        // Quit after 1500 rows must still leave no file, so rows already written while the sheet
        // filled are dropped too.
        if (twist == u"quit") {
            excel.Call(QStringLiteral("Quit"));
            QVERIFY(Spreadsheet::Release(excel).isEmpty());
            QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
            return;
        }
        // The folder is removed during the fill, so saving fails and the folder stays gone.
        if (twist == u"folder gone") {
            const QString error = TestSupport::ErrorOf([&] { Spreadsheet::Release(excel); });
            QVERIFY2(error.contains(folder) &&
                         error.contains(QStringLiteral("No such file or directory")),
                     qPrintable(error));
            QVERIFY(!QFileInfo::exists(folder));
            return;
        }
        // The names are blocked only after the fill, just before Release.
        if (twist == u"name blocked") {
            // The rows went to the background writer's file: it is complete, but cannot take
            // the workbook's name.
            BlockWorkbookNames(folder);
            const QString error = TestSupport::ErrorOf([&] { Spreadsheet::Release(excel); });
            QVERIFY2(error.contains(folder) &&
                         error.contains(QStringLiteral("Cannot open destination file")),
                     qPrintable(error));
            QCOMPARE(FilesIn(folder), QStringList());
            return;
        }
        const QStringList written = Spreadsheet::Release(excel);
        QCOMPARE(written.size(), 1);
        // Besides the workbook, nothing is left in the folder.
        QCOMPARE(FilesIn(folder).size(), 1);
        QString error;
        const QJsonObject sheet = TestSupport::ReadWorkbook(written[0], &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // 1500 × 3 = 4500 cells, header row included.
        QCOMPARE(sheet.value(QStringLiteral("cells")).toArray().size(), rows * 3);
        // The sampled rows cover both ends and each side of the twist rows: 599, 600 and 601, and
        // 1399 as rows - 101.
        for (int r : {2, 5, 599, 600, 601, 700, 1100, rows - 101, rows})
            for (int c = 0; c < 3; ++c) {
                const QJsonObject cell =
                    CellOf(sheet, SheetAddress::ColumnName(c) + QString::number(r));
                // B5 holds "late" only in the early-row twist. Every other cell holds the r…c…
                // text written in the loop.
                const QString expected = twist == u"early row" && r == 5 && c == 1
                                             ? QStringLiteral("late")
                                             : QStringLiteral("r%1c%2").arg(r).arg(c);
                QCOMPARE(cell.value(QStringLiteral("value")).toString(), expected);
                // Column B is centred on every row. Column C is right-aligned only in the column
                // twist, rows written before the change included, and column A has no explicit
                // alignment.
                const QString align = c == 1                         ? QStringLiteral("center")
                                      : c == 2 && twist == u"column" ? QStringLiteral("right")
                                                                     : QString();
                QCOMPARE(cell.value(QStringLiteral("align")).toString(), align);
            }
        const QJsonObject columns = sheet.value(QStringLiteral("columns")).toObject();
        QVERIFY(qAbs(columns.value(QStringLiteral("A"))
                         .toObject()
                         .value(QStringLiteral("width"))
                         .toDouble() -
                     12) < 1);
        for (int c = 0; c < 3; ++c) {
            const QJsonObject head = CellOf(sheet, SheetAddress::ColumnName(c) + u'1');
            QCOMPARE(head.value(QStringLiteral("value")).toString(), QStringLiteral("head"));
            // C1 loses its bottom edge in the header twist. The other header cells keep it thin.
            const QString bottom =
                c == 2 && twist == u"header" ? QString() : QStringLiteral("thin");
            QCOMPARE(head.value(QStringLiteral("borders"))
                         .toObject()
                         .value(QStringLiteral("bottom"))
                         .toString(),
                     bottom);
        }
    }

    // The opener answers false. The workbook is saved and then fails to open.
    void openerFailureIsReported()
    {
        QTemporaryDir folder;
        Opened opened;
        opened.answer = false;
        const Object excel = Spreadsheet::CreateApplication(opened.opener(), folder.path());
        excel.Set(QStringLiteral("Visible"), true);
        excel.Get(QStringLiteral("Workbooks")).Call(QStringLiteral("Add"));
        // The error must name the path the opener got, and the saved file stays in place.
        const QString error = TestSupport::ErrorOf([&] { Spreadsheet::Release(excel); });
        QCOMPARE(opened.paths.size(), 1);
        QVERIFY2(error.contains(opened.paths[0]), qPrintable(error));
        QVERIFY(QFileInfo::exists(opened.paths[0]));
    }
};

// Runs TestSpreadsheet through the test support's core main.
NEBULIFT_TEST_CORE_MAIN(TestSpreadsheet)
#include "tst_spreadsheet.moc"
