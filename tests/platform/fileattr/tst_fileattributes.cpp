// The folder search: names carried byte for byte, the order people expect, and folders that
// cannot be read told apart from folders that are not there.

#include "platform/fileattr/FileAttributes.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

// Creates the file through the raw open() call, so the path bytes reach the file system exactly as
// given and are not passed through QFile's name conversion. The five bytes "frame" are what the
// round-trip test reads back. A failed check here ends only this helper, not the calling test.
void WriteRaw(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, "frame", 5), ssize_t(5));
    ::close(fd);
}

// Keeps the listing order, so a whole listing can be compared in one QCOMPARE that shows where two
// lists first differ.
QStringList Names(const QList<FoundEntry>& entries)
{
    QStringList names;
    for (const FoundEntry& e : entries)
        names << e.name;
    return names;
}

} // namespace

class TestFileAttr : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nameBytesRoundTrip_data();
    void nameBytesRoundTrip();
    void entriesInNaturalOrder();
    void unreadableFolderIsAnError_data();
    void unreadableFolderIsAnError();
};

// Valid UTF-8 is expected to read as its characters. Bytes that form no valid sequence are
// expected to read as one uppercase %XX escape per byte. The last row shows that a valid sequence
// next to a stray byte still decodes normally.
void TestFileAttr::nameBytesRoundTrip_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("readable");

    QTest::newRow("ASCII") << QByteArray("M42_0001.fit") << QStringLiteral("M42_0001.fit");
    QTest::newRow("UTF-8") << QByteArray("星雲 é.fit") << QString::fromUtf8("星雲 é.fit");
    QTest::newRow("UTF-8 beyond 16 bits")
        << QByteArray("\xf0\x9f\x94\xad.fit") << QString::fromUtf8("🔭.fit");
    QTest::newRow("stray bytes") << QByteArray("bad\xff\xfename.fit")
                                 << QStringLiteral("bad%FF%FEname.fit");
    QTest::newRow("Latin-1") << QByteArray("caf\xe9.fit") << QStringLiteral("caf%E9.fit");
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf.fit") << QStringLiteral("a%C0%AF.fit");
    QTest::newRow("encoded surrogate")
        << QByteArray("s\xed\xb3\xbf.fit") << QStringLiteral("s%ED%B3%BF.fit");
    QTest::newRow("cut sequence") << QByteArray("cut\xe2\x82") << QStringLiteral("cut%E2%82");
    QTest::newRow("valid next to stray")
        << QByteArray("\xc3\xa9\xe9") << QString::fromUtf8("é") + QStringLiteral("%E9");
}

void TestFileAttr::nameBytesRoundTrip()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, readable);

    // The name is checked both ways: EncodeFileName of the listed name must give the raw bytes,
    // and DecodeFileName of the raw bytes must give the listed name. FileAttributes must report
    // faArchive alone for the plain file, and the readable form is checked on its own.
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    WriteRaw(folder + '/' + raw);

    // What the listing gives opens the very file, and turns back into the very bytes.
    const QList<FoundEntry> found = FindEntries(dir.path(), faArchive);
    QCOMPARE(found.size(), 1);
    const QString name = found.first().name;
    QCOMPARE(EncodeFileName(name), raw);
    QCOMPARE(DecodeFileName(raw), name);
    QCOMPARE(FileAttributes(dir.path() + u'/' + name), int(faArchive));
    QFile file;
    // The file is opened by descriptor from the encoded path, so QFile's own name conversion takes
    // no part. AutoCloseHandle hands the descriptor to QFile to close.
    const int fd = ::open(EncodeFileName(dir.path() + u'/' + name).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    QVERIFY(file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    QCOMPARE(file.readAll(), QByteArray("frame"));
    QCOMPARE(ReadableFileName(name), readable);
}

void TestFileAttr::entriesInNaturalOrder()
{
    // Numbers by value, letters without regard to case, exact ties by their characters.
    const QStringList expected{"0001.fit",     "A.fit",         "a.fit",        "frame 2.fit",
                               "Frame 3.fit",  "frame 9b.fit",  "frame 10.fit", "frame 10a.fit",
                               "frame 11.fit", "frame 100.fit", "frameA.fit",   "NGC 7000.fit"};
    QTemporaryDir dir;
    QStringList shuffled = expected;
    // The fixed seed 7 gives the same shuffle on every run, so the files are created out of order
    // but any failure can be reproduced.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const QString& name : shuffled) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // With faArchive alone the folder "frame 5" must not appear. With faDirectory added it must
    // sit at index 5, between "Frame 3.fit" and "frame 9b.fit", sorted among the files rather than
    // ahead of them.
    QDir(dir.path()).mkdir(QStringLiteral("frame 5"));
    QCOMPARE(Names(FindEntries(dir.path(), faArchive)), expected);

    QStringList folders = expected;
    folders.insert(5, QStringLiteral("frame 5"));
    QCOMPARE(Names(FindEntries(dir.path(), faArchive | faDirectory)), folders);
}

void TestFileAttr::unreadableFolderIsAnError_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");

    // A folder that does not exist gives an empty list with error 0. A file in the folder's place
    // gives ENOTDIR, and a link to itself gives ELOOP.
    QTest::newRow("missing: nothing there, no error") << "missing" << 0;
    QTest::newRow("a file, not a folder") << "file" << int(ENOTDIR);
    QTest::newRow("a loop of links") << "loop" << int(ELOOP);
}

void TestFileAttr::unreadableFolderIsAnError()
{
    QFETCH(QString, kind);
    QFETCH(int, error);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("images"));
    if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("loop")) {
        // The link points at its own path, so resolving it never ends.
        QVERIFY(QFile::link(path, path));
    }
    // Starting at -1 proves that FindEntries wrote the error, also in the row where the expected
    // error is 0.
    int got = -1;
    QVERIFY(FindEntries(path, faArchive, &got).isEmpty());
    QCOMPARE(got, error);
}

NEBULIFT_TEST_CORE_MAIN(TestFileAttr)
#include "tst_fileattributes.moc"
