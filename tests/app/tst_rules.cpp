/*
 * Checks the application's rule functions with QtTest: file name splitting and matching, name
 * prefixes, archive names, folder scans, time cutoffs, file dates, command line parsing and the
 * size a FITS file's headers promise. Most checks are table driven: a _data slot adds named rows
 * and its partner slot reads them with QFETCH and compares with QTEST or QCOMPARE. Tests that need
 * real files build them in a TestSupport::ImageFolder, giving some files chosen modification
 * times. FITS inputs are assembled in memory by the helpers in the anonymous namespace, from
 * 80-byte cards padded to 2880-byte blocks.
 */
#include "app/FolderScan.h"
#include "app/FrameCheck.h"
#include "app/Utils.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/TestMain.h"

#include <QFile>

// QtTest runs each private slot below as one test function.
class TestRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A slot named X_data fills the data table for slot X, which QtTest then calls once per row it
    // added.
    void splitFileName_data();
    void splitFileName();
    void splitFileNameAliasedOutputs();
    void matchesExtension_data();
    void matchesExtension();
    void derivePrefix_data();
    void derivePrefix();
    void cleanZipPrefix_data();
    void cleanZipPrefix();
    void archiveName_data();
    void archiveName();
    void joinPath_data();
    void joinPath();
    void scanFolder_data();
    void scanFolder();
    void recentCutoff();
    void fileDateHasTwoSecondResolution();
    void fileDateOfMissingFile();
    void parseCommandLine_data();
    void parseCommandLine();
    void zip64Switch();
    void fitsPromisedSize_data();
    void fitsPromisedSize();
};

// Columns are the input path and the five parts SplitFileName writes back through its reference
// arguments.
void TestRules::splitFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("nameWithExtension");

    // In every row drive + directory + nameWithExtension rebuilds the path, so the directory keeps
    // its leading and trailing separators and the drive is only the letter and colon.
    QTest::newRow("windows path") << "C:\\Data\\M42_0001.fit"
                                  << "C:"
                                  << "\\Data\\"
                                  << "M42_0001"
                                  << ".fit"
                                  << "M42_0001.fit";
    QTest::newRow("linux path") << "/home/astro/M42_0001.fit"
                                << ""
                                << "/home/astro/"
                                << "M42_0001"
                                << ".fit"
                                << "M42_0001.fit";
    // Only the text after the last dot is the extension, so ".tar" stays in the name.
    QTest::newRow("bare name") << "x.tar.fit"
                               << ""
                               << ""
                               << "x.tar"
                               << ".fit"
                               << "x.tar.fit";
    QTest::newRow("no extension") << "/data/README"
                                  << ""
                                  << "/data/"
                                  << "README"
                                  << ""
                                  << "README";
    // A dot before the last separator is part of the folder, not an extension.
    QTest::newRow("dot in folder only") << "/a.b/file"
                                        << ""
                                        << "/a.b/"
                                        << "file"
                                        << ""
                                        << "file";
    // Both separator styles count, even mixed in one path.
    QTest::newRow("mixed separators") << "D:/Astro\\M31/x.CR2"
                                      << "D:"
                                      << "/Astro\\M31/"
                                      << "x"
                                      << ".CR2"
                                      << "x.CR2";
    // For "/" everything after the directory is empty.
    QTest::newRow("root") << "/"
                          << ""
                          << "/"
                          << ""
                          << ""
                          << "";
    // A name that starts with a dot is taken as all extension, leaving the name empty.
    QTest::newRow("leading dot") << "/tmp/.hidden"
                                 << ""
                                 << "/tmp/"
                                 << ""
                                 << ".hidden"
                                 << ".hidden";
    // A colon after a digit does not make a drive, so the whole text is the name.
    QTest::newRow("colon not a drive") << "1:x"
                                       << ""
                                       << ""
                                       << "1:x"
                                       << ""
                                       << "1:x";
}

// QTEST compares each output with the column of the same name in the current row.
void TestRules::splitFileName()
{
    QFETCH(QString, path);
    QString drive, directory, name, extension, nameWithExtension;
    SplitFileName(path, drive, directory, name, extension, nameWithExtension);
    QTEST(drive, "drive");
    QTEST(directory, "directory");
    QTEST(name, "name");
    QTEST(extension, "extension");
    QTEST(nameWithExtension, "nameWithExtension");
}

void TestRules::splitFileNameAliasedOutputs()
{
    // Callers pass one text for the parts they do not need; the parts they do need stay right.
    QString unused, name;
    SplitFileName(QStringLiteral("/x/M42_0001.fit"), unused, unused, name, unused, unused);
    QCOMPARE(name, QStringLiteral("M42_0001"));

    // Long paths are cut to 260 characters, parts to 255.
    const QString longName = QString(300, QLatin1Char('a'));
    QString drive, directory, base, extension, full;
    // The path is 1 + 300 + 4 = 305 characters; cut to 260 it keeps the slash and 259 letters, so
    // ".fit" is gone, the extension is empty and the name drops from 259 to 255 characters.
    SplitFileName(QStringLiteral("/") + longName + QStringLiteral(".fit"), drive, directory, base,
                  extension, full);
    QCOMPARE(directory, QStringLiteral("/"));
    QCOMPARE(base.size(), 255);
    QCOMPARE(extension, QString());
}

// fileExt is given without the dot and compared, in any letter case, with the last extension only.
void TestRules::matchesExtension_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("fileExt");
    QTest::addColumn<bool>("matches");

    QTest::newRow("lower") << "a.fit"
                           << "FIT" << true;
    QTest::newRow("upper") << "B.FIT"
                           << "FIT" << true;
    QTest::newRow("mixed") << "c.Fit"
                           << "FIT" << true;
    // A longer extension that begins with the type does not match.
    QTest::newRow("longer extension") << "d.fits"
                                      << "FIT" << false;
    QTest::newRow("only the last extension counts") << "e.fit.bak"
                                                    << "FIT" << false;
    QTest::newRow("double extension") << "x.tar.fit"
                                      << "fit" << true;
    // An empty type selects files that have no extension.
    QTest::newRow("empty type, no extension") << "README"
                                              << "" << true;
    QTest::newRow("empty type, extension") << "a.fit"
                                           << "" << false;
    // A trailing dot leaves nothing after it, which the empty type matches.
    QTest::newRow("trailing dot") << "name."
                                  << "" << true;
    QTest::newRow("raw") << "IMG_1234.CR2"
                         << "cr2" << true;
}

void TestRules::matchesExtension()
{
    QFETCH(QString, fileName);
    QFETCH(QString, fileExt);
    QTEST(MatchesExtension(fileName, fileExt), "matches");
}

// The rows follow one rule: cut before the first "_0" if there is one, else before the first '0';
// a name with no zero is kept whole.
void TestRules::derivePrefix_data()
{
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("prefix");

    QTest::newRow("underscore zero") << "M42_0001"
                                     << "M42";
    // "NGC7000" holds zeros earlier, yet the cut falls at "_0", so "_0" outranks a lone zero.
    QTest::newRow("first _0 wins") << "NGC7000_L_001"
                                   << "NGC7000_L";
    // With no "_0" the cut comes before the first '0', and the hyphen stays in the prefix.
    QTest::newRow("zero after hyphen") << "M31-020"
                                       << "M31-";
    QTest::newRow("no zero") << "IMG_1234"
                             << "IMG_1234";
    // A zero at the very start gives an empty prefix.
    QTest::newRow("leading zero") << "0001"
                                  << "";
    QTest::newRow("zero inside a word") << "Orion10"
                                        << "Orion1";
}

void TestRules::derivePrefix()
{
    QFETCH(QString, baseName);
    QTEST(DerivePrefix(baseName), "prefix");
}

// The rows expect the first ".zip", in any case, to be removed wherever it stands, joining the
// text on either side.
void TestRules::cleanZipPrefix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cleaned");

    QTest::newRow("suffix") << "M42.zip"
                            << "M42";
    QTest::newRow("inside") << "M42.zipX"
                            << "M42X";
    QTest::newRow("any case") << "m42.ZIP 2"
                              << "m42 2";
    // Only one occurrence goes, so a second ".zip" survives.
    QTest::newRow("only the first") << "a.zip.zip"
                                    << "a.zip";
    // Without its dot the word zip stays.
    QTest::newRow("nothing to clean") << "M42 zip"
                                      << "M42 zip";
    QTest::newRow("empty") << ""
                           << "";
}

void TestRules::cleanZipPrefix()
{
    QFETCH(QString, text);
    QTEST(CleanZipPrefix(text), "cleaned");
}

// Expected names are the prefix, a space, the date, then hours and minutes joined by a hyphen, and
// ".zip".
void TestRules::archiveName_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("name");

    const QDateTime march5(QDate(2013, 3, 5), QTime(7, 4, 59));
    // 07:04:59 gives "07-04", so seconds are cut, not rounded; with no prefix there is no leading
    // space.
    QTest::newRow("no prefix") << "" << march5 << "2013-03-05 07-04.zip";
    QTest::newRow("prefix") << "M42" << march5 << "M42 2013-03-05 07-04.zip";
    QTest::newRow("evening") << "M42" << QDateTime(QDate(2012, 9, 22), QTime(21, 5))
                             << "M42 2012-09-22 21-05.zip";
    // Hours use two digits on a 24-hour clock.
    QTest::newRow("midnight") << "" << QDateTime(QDate(2024, 12, 31), QTime(0, 0))
                              << "2024-12-31 00-00.zip";
}

void TestRules::archiveName()
{
    QFETCH(QString, prefix);
    QFETCH(QDateTime, moment);
    QTEST(ArchiveName(prefix, moment), "name");
}

// JoinPath adds a separator only when the folder does not already end in one.
void TestRules::joinPath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder") << "/data/M42"
                            << "A.zip"
                            << "/data/M42/A.zip";
    QTest::newRow("trailing separator") << "/data/M42/"
                                        << "A.zip"
                                        << "/data/M42/A.zip";
    QTest::newRow("root") << "/"
                          << "A.zip"
                          << "/A.zip";
    // The root the folder browser hands back as the empty text.
    QTest::newRow("empty folder") << ""
                                  << "A.zip"
                                  << "/A.zip";
    // Only one separator is made up for, none is removed.
    QTest::newRow("two trailing separators") << "/data//"
                                             << "A.zip"
                                             << "/data//A.zip";
    // The folder as the folder search takes it.
    QTest::newRow("no name") << "/data/M42"
                             << ""
                             << "/data/M42/";
}

void TestRules::joinPath()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(JoinPath(folder, name), expected);
}

// The first column picks which path is scanned; a hoursBack of -1 passes no cutoff.
void TestRules::scanFolder_data()
{
    QTest::addColumn<QString>("folder"); // "images", "missing" or "file"
    QTest::addColumn<QString>("fileExt");
    QTest::addColumn<int>("hoursBack"); // -1: any time
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("error");

    // Only visible regular files are expected: ".hidden.fit" and the folder "darks.fit" are left
    // out, and "FIT" matches "fit". QCOMPARE also checks the order of the list.
    QTest::newRow("extension in any case")
        << "images"
        << "fit" << -1 << QStringList{"M42_0001.fit", "M42_0002.FIT"} << false;
    // A cutoff two hours back keeps the file changed one hour ago and drops the one from three
    // days ago.
    QTest::newRow("changed since") << "images"
                                   << "fit" << 2 << QStringList{"M42_0001.fit"} << false;
    QTest::newRow("other extension") << "images"
                                     << "txt" << -1 << QStringList{"notes.txt"} << false;
    // A path that does not exist gives an empty list and no error, unlike a path that names a
    // file.
    QTest::newRow("missing folder") << "missing"
                                    << "fit" << -1 << QStringList() << false;
    // Not an empty folder: the scan says it could not list it.
    QTest::newRow("a file, not a folder") << "file"
                                          << "fit" << -1 << QStringList() << true;
}

void TestRules::scanFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, fileExt);
    QFETCH(int, hoursBack);
    QFETCH(QStringList, files);
    QFETCH(bool, error);

    // One "now" serves both the file times and the cutoff, so the one-hour and three-day ages stay
    // exact against it.
    const QDateTime now = QDateTime::currentDateTime();
    TestSupport::ImageFolder images;
    images.addFile(QStringLiteral("M42_0001.fit"), {}, now.addSecs(-3600));
    images.addFile(QStringLiteral("M42_0002.FIT"), {}, now.addDays(-3));
    images.addFile(QStringLiteral("notes.txt"));
    images.addFile(QStringLiteral(".hidden.fit"));
    images.addFolder(QStringLiteral("darks.fit"));
    // "missing" is a name that was never created inside the fixture; "file" aims the scan at
    // notes.txt.
    QString path = images.path();
    if (folder == u"missing")
        path = images.filePath(QStringLiteral("missing"));
    else if (folder == u"file")
        path = images.filePath(QStringLiteral("notes.txt"));
    // An empty optional means no time filter.
    std::optional<QDateTime> since;
    if (hoursBack >= 0)
        since = RecentCutoff(now, hoursBack);

    const FolderScan scan = ScanFolder(path, fileExt, since);
    QCOMPARE(scan.files, files);
    // Only whether the error code is zero matters here.
    QCOMPARE(scan.error != 0, error);
}

// RecentCutoff subtracts whole hours: 03:00 minus 12 hours crosses midnight to 15:00 the day
// before.
void TestRules::recentCutoff()
{
    const QDateTime now(QDate(2026, 12, 17), QTime(3, 0));
    QCOMPARE(RecentCutoff(now, 12), QDateTime(QDate(2026, 12, 16), QTime(15, 0)));
    // Zero and negative counts give back "now" unchanged.
    QCOMPARE(RecentCutoff(now, 0), now);
    QCOMPARE(RecentCutoff(now, -5), now);
    // A huge count from the command line is computed, not looped over.
    QVERIFY(RecentCutoff(now, 2000000000) < QDateTime(QDate(1800, 1, 1), QTime(0, 0)));
}

void TestRules::fileDateHasTwoSecondResolution()
{
    TestSupport::ImageFolder folder;
    // An odd second with 700 milliseconds.
    const QDateTime odd(QDate(2026, 1, 2), QTime(22, 10, 13, 700));
    const QString path = folder.addFile(QStringLiteral("a.fit"), "x", odd);
    const std::optional<QDateTime> date = GetFileDate(path);
    QVERIFY(date.has_value());
    // 13.700 seconds comes back as 12: the fraction is dropped and the odd second goes down to the
    // even one below.
    QCOMPARE(*date, QDateTime(QDate(2026, 1, 2), QTime(22, 10, 12)));
}

void TestRules::fileDateOfMissingFile()
{
    // An unreadable path yields an empty optional, not a default date.
    QVERIFY(!GetFileDate(QStringLiteral("/nonexistent/folder/a.fit")).has_value());
}

// Actions are compared as ints; the error column holds the exact message, empty when parsing
// succeeds.
void TestRules::parseCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("parameters");
    QTest::addColumn<QString>("error");

    const int run = CommandLineRequest::Run;
    const int help = CommandLineRequest::Help;
    const int version = CommandLineRequest::Version;
    const int usage = CommandLineRequest::UsageError;
    QTest::newRow("nothing") << QStringList{} << run << QStringList{} << "";
    QTest::newRow("three parameters")
        << QStringList{"/data", "6", "M42"} << run << QStringList{"/data", "6", "M42"} << "";
    QTest::newRow("--help") << QStringList{"--help"} << help << QStringList{} << "";
    // Help may follow parameters, and the parameters gathered before it still come back.
    QTest::newRow("-h after a folder")
        << QStringList{"/data", "-h"} << help << QStringList{"/data"} << "";
    QTest::newRow("--version") << QStringList{"--version"} << version << QStringList{} << "";
    // With both switches, help wins.
    QTest::newRow("help before version")
        << QStringList{"--help", "--version"} << help << QStringList{} << "";
    QTest::newRow("unknown") << QStringList{"--verbose"} << usage << QStringList{}
                             << "unknown option \"--verbose\"";
    // An unknown option turns even a help request into a usage error.
    QTest::newRow("unknown after help")
        << QStringList{"-h", "-v"} << usage << QStringList{} << "unknown option \"-v\"";
    // Before "--" any argument starting with '-' is an option, so a negative hour count is
    // rejected.
    QTest::newRow("negative hours are an option")
        << QStringList{"/data", "-5"} << usage << QStringList{} << "unknown option \"-5\"";
    // After "--" everything, even "--help", is a parameter.
    QTest::newRow("-- ends the options")
        << QStringList{"--", "-M42", "--help"} << run << QStringList{"-M42", "--help"} << "";
    // Only the first "--" ends options; a second one is kept as a parameter.
    QTest::newRow("second -- is a parameter")
        << QStringList{"/data", "--", "--"} << run << QStringList{"/data", "--"} << "";
    const int test = CommandLineRequest::TestConnection;
    QTest::newRow("--test-connection")
        << QStringList{"--test-connection"} << test << QStringList{} << "";
    // --trust is accepted only with --test-connection; alone, with an upload or with --set it is a
    // usage error.
    QTest::newRow("--trust --test-connection")
        << QStringList{"--trust", "--test-connection"} << test << QStringList{} << "";
    QTest::newRow("--trust alone") << QStringList{"--trust"} << usage << QStringList{}
                                   << "--trust works only with --test-connection";
    QTest::newRow("--trust with an upload")
        << QStringList{"/data", "--trust"} << usage << QStringList{}
        << "--trust works only with --test-connection";
    // --test-connection takes no positional parameters.
    QTest::newRow("--test-connection with a folder")
        << QStringList{"--test-connection", "/data"} << usage << QStringList{}
        << "--test-connection takes no FOLDER, HOURS or PREFIX";
    QTest::newRow("help wins over the test")
        << QStringList{"--test-connection", "--help"} << help << QStringList{} << "";
    // After "--" the switch name is just a folder name for a normal run.
    QTest::newRow("a folder named --test-connection")
        << QStringList{"--", "--test-connection"} << run << QStringList{"--test-connection"} << "";
    const int dry = CommandLineRequest::DryRun;
    // --dry-run runs with the same parameters as a normal run but must have a folder.
    QTest::newRow("--dry-run") << QStringList{"--dry-run", "/data", "6", "M42"} << dry
                               << QStringList{"/data", "6", "M42"} << "";
    QTest::newRow("--dry-run after --")
        << QStringList{"--dry-run", "--", "-data"} << dry << QStringList{"-data"} << "";
    QTest::newRow("--dry-run without a folder")
        << QStringList{"--dry-run"} << usage << QStringList{} << "--dry-run needs a FOLDER";
    QTest::newRow("--dry-run with the test")
        << QStringList{"--dry-run", "--test-connection"} << usage << QStringList{}
        << "--dry-run and --test-connection do not go together";
    QTest::newRow("help wins over --dry-run")
        << QStringList{"--dry-run", "/data", "--help"} << help << QStringList{"/data"} << "";
    const int set = CommandLineRequest::SetSettings;
    // --set passes its NAME=VALUE pairs as parameters.
    QTest::newRow("--set") << QStringList{"--set", "Hours=6", "UserId=bob"} << set
                           << QStringList{"Hours=6", "UserId=bob"} << "";
    QTest::newRow("--set alone") << QStringList{"--set"} << usage << QStringList{}
                                 << "--set needs NAME=VALUE";
    // A stdin switch alone still selects SetSettings with no pairs, but with --configure it is an
    // error.
    QTest::newRow("--password-stdin alone")
        << QStringList{"--password-stdin"} << set << QStringList{} << "";
    QTest::newRow("--passphrase-stdin with --set")
        << QStringList{"--set", "--passphrase-stdin"} << set << QStringList{} << "";
    QTest::newRow("--password-stdin with --configure")
        << QStringList{"--configure", "--password-stdin"} << usage << QStringList{}
        << "--password-stdin works only with --set";
    QTest::newRow("--set with the test")
        << QStringList{"--set", "Hours=6", "--test-connection"} << usage << QStringList{}
        << "--test-connection and --set do not go together";
    QTest::newRow("--trust with --set")
        << QStringList{"--set", "Hours=6", "--trust"} << usage << QStringList{}
        << "--trust works only with --test-connection";
    QTest::newRow("--show-settings")
        << QStringList{"--show-settings"} << int(CommandLineRequest::ShowSettings) << QStringList{}
        << "";
    // --show-settings, like the connection test, takes no positional parameters.
    QTest::newRow("--show-settings with a folder")
        << QStringList{"--show-settings", "/data"} << usage << QStringList{}
        << "--show-settings takes no FOLDER, HOURS or PREFIX";
    QTest::newRow("--configure") << QStringList{"--configure"} << int(CommandLineRequest::Configure)
                                 << QStringList{} << "";
    QTest::newRow("--configure with --show-settings")
        << QStringList{"--configure", "--show-settings"} << usage << QStringList{}
        << "--show-settings and --configure do not go together";
}

// Each row is parsed once and every field of the request is checked against it.
void TestRules::parseCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QStringList, parameters);
    QFETCH(QString, error);
    const CommandLineRequest request = ParseCommandLine(arguments);
    QCOMPARE(int(request.action), action);
    // Usage error rows leave the parameter column empty, so parameters are compared only for other
    // actions.
    if (action != CommandLineRequest::UsageError)
        QCOMPARE(request.parameters, parameters);
    QCOMPARE(request.error, error);
    // No row contains --zip64, so the flag must stay false throughout.
    QVERIFY(!request.zip64);
    // The expected trust flag follows the raw arguments even in rows that end in a usage error,
    // such as "--trust alone".
    QCOMPARE(request.trust, arguments.contains(QStringLiteral("--trust")) &&
                                !arguments.contains(QStringLiteral("--")));
}

void TestRules::zip64Switch()
{
    // --zip64 may stand between parameters and is taken out of the parameter list.
    CommandLineRequest request = ParseCommandLine({"/data", "--zip64", "6"});
    QCOMPARE(int(request.action), int(CommandLineRequest::Run));
    QCOMPARE(request.parameters, (QStringList{"/data", "6"}));
    QVERIFY(request.zip64);
    request = ParseCommandLine({"--", "--zip64"}); // a folder of that name
    QCOMPARE(request.parameters, QStringList{"--zip64"});
    QVERIFY(!request.zip64);
    // The usage text must name every switch the parser accepts.
    QVERIFY(UsageText().contains(QStringLiteral("--zip64")));
    QVERIFY(UsageText().contains(QStringLiteral("--test-connection")));
    QVERIFY(UsageText().contains(QStringLiteral("--trust")));
    QVERIFY(UsageText().contains(QStringLiteral("--dry-run")));
    for (const char* option : {"--configure", "--set NAME=VALUE", "--password-stdin",
                               "--passphrase-stdin", "--show-settings"})
        QVERIFY2(UsageText().contains(QString::fromLatin1(option)), option);
}

namespace {

// One header unit of `cards`, padded to whole 2880-byte blocks.
QByteArray Header(const QList<QByteArray>& cards)
{
    QByteArray header;
    for (const QByteArray& card : cards)
        header += card.leftJustified(80, ' ');
    header += QByteArray("END").leftJustified(80, ' ');
    // Rounds up to a multiple of 2880: five cards plus END make 480 bytes, padded to 2880;
    // leftJustified pads and never cuts.
    return header.leftJustified((header.size() + 2879) / 2880 * 2880, ' ');
}

// Puts the keyword in eight columns, then "= " and the value right-aligned in 20 columns, so the
// value ends at column 30.
QByteArray Card(const char* keyword, const QByteArray& value)
{
    return QByteArray(keyword).leftJustified(8, ' ') + "= " + value.rightJustified(20, ' ');
}

QByteArray Padded(qsizetype bytes)
{
    // Zero bytes rounded up to whole blocks: 6000 becomes 8640.
    return QByteArray((bytes + 2879) / 2880 * 2880, '\0');
}

} // namespace

// Each row pairs the file bytes with the size FitsPromisedSize should report, -1 when the bytes
// are not FITS.
void TestRules::fitsPromisedSize_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("promised");
    const QByteArray primary16 =
        Header({Card("SIMPLE", "T"), Card("BITPIX", "16"), Card("NAXIS", "2"),
                Card("NAXIS1", "100"), Card("NAXIS2", "30")});
    // 100 × 30 pixels × 2 bytes = 6000 data bytes after one header block; the promise is 8880
    // though the file holds 11520, so the final padding is not counted.
    QTest::newRow("16-bit image, padded") << primary16 + Padded(6000) << qint64(2880 + 6000);
    // A file cut to 7880 bytes still promises 8880: the size comes from the header, not the file
    // length.
    QTest::newRow("16-bit image, cut") << primary16 + QByteArray(5000, '\0') << qint64(2880 + 6000);
    const QByteArray cube =
        Header({Card("SIMPLE", "T"), Card("BITPIX", "-64"), Card("NAXIS", "3"),
                Card("NAXIS1", "10"), Card("NAXIS2", "10"), Card("NAXIS3", "3")});
    // BITPIX -64 means 8-byte values: 10 × 10 × 3 × 8 = 2400.
    QTest::newRow("double cube") << cube + Padded(2400) << qint64(2880 + 2400);
    const QByteArray empty =
        Header({Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "0"), Card("EXTEND", "T")});
    const QByteArray table = Header(
        {Card("XTENSION", "'BINTABLE'"), Card("BITPIX", "8"), Card("NAXIS", "2"),
         Card("NAXIS1", "24"), Card("NAXIS2", "100"), Card("PCOUNT", "600"), Card("GCOUNT", "1")});
    // The empty primary is one header block with no data; the table adds its header block and 24 ×
    // 100 = 2400 row bytes plus PCOUNT 600 = 3000.
    QTest::newRow("table with a heap after an empty primary")
        << empty + table + Padded(3000) << qint64(2880 + 2880 + 3000);
    // The extension header stops after 2000 of its 2880 bytes; the expected result is 2880 + 2000
    // + 2880 = 7760, one block more than the 4880 bytes present.
    QTest::newRow("extension header cut") << empty + table.left(2000) << qint64(2880 + 2000 + 2880);
    // A zero-length axis makes the data size zero, leaving only the header block.
    QTest::newRow("zero-length axis")
        << Header({Card("SIMPLE", "T"), Card("BITPIX", "16"), Card("NAXIS", "2"),
                   Card("NAXIS1", "0"), Card("NAXIS2", "30")})
        << qint64(2880);
    // Bytes that do not start as FITS, and a header with SIMPLE = F, both give -1.
    QTest::newRow("not FITS") << QByteArray("JFIF").leftJustified(4000, 'x') << qint64(-1);
    QTest::newRow("SIMPLE = F") << Header({Card("SIMPLE", "F")}) << qint64(-1);
}

void TestRules::fitsPromisedSize()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, promised);
    TestSupport::ImageFolder folder;
    // The bytes are written to a real file because FitsPromisedSize reads from an open handle,
    // passed with the file's size.
    const QString path = folder.addFile(QStringLiteral("frame.fit"), file);
    QFile opened(path);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(FitsPromisedSize(opened.handle(), opened.size()), promised);
}

NEBULIFT_TEST_CORE_MAIN(TestRules)
#include "tst_rules.moc"
