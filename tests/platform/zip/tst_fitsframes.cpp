// FITS frames in the archive, judged by the field's own readers: every .fz entry is unpacked by
// funpack and read by astropy and must give back every HDU's data bit for bit and every header
// card, fitsverify must find no error in it, and its CHECKSUM and DATASUM must hold. The frames
// are written by astropy (fitsframes.py), not by the code under test.

#include "platform/error/UserError.h"
#include "platform/zip/ZipWriter.h"
#include "tests/support/TestMain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// The Python interpreter that runs fitsframes.py and the astropy probe; its path is fixed, not
// looked up.
const QString kPython = QStringLiteral("/usr/bin/python3");

// Runs fitsframes.py, whose path comes from FITS_FRAMES, with the given arguments and returns its
// standard output, which callers parse as JSON. A crash or a non-zero exit logs the script's
// stderr and clears *ok when it is given; the output is returned either way.
QByteArray runFrames(const QStringList& arguments, bool* ok = nullptr)
{
    QProcess python;
    python.start(kPython, QStringList{QStringLiteral(FITS_FRAMES)} + arguments);
    // Waits up to 120 s; success is then judged from the exit status and exit code alone.
    python.waitForFinished(120000);
    const bool fine = python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    if (!fine)
        qWarning("fitsframes.py %s: %s", qPrintable(arguments.join(' ')),
                 python.readAllStandardError().constData());
    if (ok != nullptr)
        *ok = fine;
    return python.readAllStandardOutput();
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, so a comparison against it fails instead
    // of stopping the test here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the folder's archive holds, unpacked by Python's zipfile into `into`.
QJsonObject unpack(const QString& archive, const QString& into)
{
    bool ok = false;
    const QByteArray out = runFrames({QStringLiteral("unpack"), archive, into}, &ok);
    // A failed unpack gives an empty object; its missing crc_ok reads as false and its missing
    // entries list reads as no entries.
    return ok ? QJsonDocument::fromJson(out).object() : QJsonObject();
}

// Returns the first entry whose name matches exactly, or an empty object when none does.
QJsonObject entryNamed(const QJsonObject& view, const QString& name)
{
    for (const QJsonValue& entry : view.value(QStringLiteral("entries")).toArray()) {
        if (entry.toObject().value(QStringLiteral("name")).toString() == name)
            return entry.toObject();
    }
    return {};
}

// Entry names in archive order. The tests compare them as whole lists, so both order and count are
// checked.
QStringList entryNames(const QJsonObject& view)
{
    QStringList names;
    for (const QJsonValue& entry : view.value(QStringLiteral("entries")).toArray())
        names << entry.toObject().value(QStringLiteral("name")).toString();
    return names;
}

} // namespace

class TestFitsFrames : public QObject
{
    Q_OBJECT

private:
    // Holds the frames and every test's folders, archives and unpacked output; it is removed
    // together with the test object.
    QTemporaryDir m_dir;
    QString m_frames; // one frame of every kind, made once
    // Notice lines from the last pack call. pack clears the list first, so each test sees only its
    // own archive's notices.
    QStringList m_notices;

    // Path of the frame that initTestCase made for the given kind, e.g. frames/int16.fit.
    QString frame(const QString& kind) const { return m_frames + '/' + kind + ".fit"; }
    // Packs `files` (copied from the frames) from a folder of their own; returns the archive.
    QString pack(ZipWriter& zip, const QString& name, const QList<QPair<QString, QString>>& files);

private Q_SLOTS:
    void initTestCase();
    void frames_data();
    void frames();
    void optionOffAddsFramesAsTheyAre();
    void mismatchPutsTheOriginalIn();
    void stopWhileCompressingLeavesNothing();
    void nightLog_data();
    void nightLog();
    void takenNamesKeepEntriesUnique();
};

// Fails the whole run up front when funpack, fitsverify or astropy cannot be started. It then has
// fitsframes.py make one frame of each kind once, so every test reads the same files.
void TestFitsFrames::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The readers this test judges by; a missing one fails the test and names its package.
    for (const auto& [tool, package] :
         {std::pair{"funpack", "libcfitsio-bin"}, std::pair{"fitsverify", "fitsverify"}}) {
        QProcess probe;
        // Only whether the tool starts matters; the result of -h is not looked at.
        probe.start(QString::fromLatin1(tool), {QStringLiteral("-h")});
        if (!probe.waitForStarted(10000))
            QFAIL(qPrintable(QStringLiteral("%1 is missing: install the Debian package %2")
                                 .arg(QLatin1String(tool), QLatin1String(package))));
        probe.waitForFinished(10000);
    }
    QProcess astropy;
    astropy.start(kPython, {QStringLiteral("-c"), QStringLiteral("import astropy.io.fits")});
    astropy.waitForFinished(60000);
    // A failed import makes python exit with a non-zero code.
    if (astropy.exitCode() != 0)
        QFAIL("astropy is missing: install the Debian package python3-astropy");

    m_frames = m_dir.filePath(QStringLiteral("frames"));
    QVERIFY(QDir().mkpath(m_frames));
    // frames_data and the other tests take frames by these kind names; a kind left out here would
    // leave its frame path pointing at no file.
    for (const char* kind : {"int8", "int16", "int32", "float32", "float64", "bzero", "cube",
                             "table", "header-only", "cut", "not-fits", "tricky", "big"}) {
        bool ok = false;
        runFrames({QStringLiteral("make"), QLatin1String(kind), frame(QLatin1String(kind))}, &ok);
        QVERIFY2(ok, kind);
    }
}

QString TestFitsFrames::pack(ZipWriter& zip, const QString& name,
                             const QList<QPair<QString, QString>>& files)
{
    // Each call gets its own folder under m_dir, named by the caller, and the archive sits beside
    // it as folder.zip, so tests and rows do not overwrite one another.
    const QString folder = m_dir.filePath(name);
    QDir().mkpath(folder);
    for (const auto& [source, target] : files) {
        // QFile::copy fails when the target exists, so any leftover file of that name is removed
        // first. A failed copy returns an empty path, which frames checks with QVERIFY.
        QFile::remove(folder + '/' + target);
        if (!QFile::copy(source, folder + '/' + target))
            return {};
    }
    m_notices.clear();
    // The callback captures this, so notices land in m_notices for as long as zip lives.
    zip.setNoticeCallback([this](const QString& line) { m_notices << line; });
    zip.setFileName(folder + QStringLiteral(".zip"));
    // Entries are named relative to the base folder, so each file goes in under its target name
    // with no folder prefix.
    zip.setBaseDir(folder);
    zip.create();
    // Files are added in list order; nightLog checks that the entries keep that order.
    for (const auto& file : files)
        zip.addFile(folder + '/' + file.second);
    zip.close();
    return zip.fileName();
}

void TestFitsFrames::frames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");   // as the file is called in the folder
    QTest::addColumn<QString>("method"); // empty: the frame goes in as it is
    QTest::addColumn<QString>("notice"); // what the line about it says

    // The sizes vary with the data, so only their form is matched. %1 is the escaped file name and
    // %2 the method, e.g. ^M42_0001\.fit: ... \(Rice, lossless, verified\)$.
    const QString verified =
        QStringLiteral("^%1: [0-9.]+ MB to [0-9.]+ MB \\(%2, lossless, verified\\)$");
    // Adds a row tagged with the frame kind, whose notice is the verified pattern for that name
    // and method.
    const auto packed = [&](const char* kind, const char* name, const char* method) {
        QTest::newRow(kind) << kind << name << method
                            << verified.arg(QRegularExpression::escape(QLatin1String(name)),
                                            QLatin1String(method));
    };
    packed("int8", "M42_0001.fit", "Rice");
    packed("int16", "M42_0002.fits", "Rice");
    packed("int32", "M42_0003.fit", "Rice");
    // The float frames expect GZIP_2; the integer ones expect Rice.
    packed("float32", "stack_32.fit", "GZIP_2");
    packed("float64", "stack_64.fit", "GZIP_2");
    packed("bzero", "unsigned.fit", "Rice");
    packed("cube", "cube.fit", "Rice");
    packed("table", "with table.fit", "Rice");
    // Known by its content, whatever its name says.
    QTest::newRow("FITS named .dat")
        << "int16"
        << "frame.dat"
        << "Rice" << verified.arg(QStringLiteral("frame\\.dat"), QStringLiteral("Rice"));
    QTest::newRow("primary header only")
        << "header-only"
        << "dark.fit"
        << ""
        << "^dark\\.fit: added as it is, not compressed: compression does not make it smaller$";
    // The byte counts in this notice are those of the cut frame that fitsframes.py makes.
    QTest::newRow("cut frame") << "cut"
                               << "cut.fit"
                               << ""
                               << "^cut\\.fit: added as it is, not compressed: it is cut short "
                                  "\\(39,200 of 41,280 bytes\\)$";
    // Both the method and the notice are empty: the file goes in as it is, with no notice at all.
    QTest::newRow(".fit that is not FITS") << "not-fits"
                                           << "fake.fit"
                                           << ""
                                           << "";
}

void TestFitsFrames::frames()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, method);
    QFETCH(QString, notice);
    ZipWriter zip;
    zip.setFitsCompression(true);
    const QString archive =
        pack(zip, QStringLiteral("frames-") + QTest::currentDataTag(), {{frame(kind), name}});
    QVERIFY(!archive.isEmpty());
    const QString out = m_dir.filePath(QStringLiteral("out-") + QTest::currentDataTag());
    const QJsonObject view = unpack(archive, out);
    // crc_ok comes from Python's zipfile reading every entry back.
    QVERIFY(view.value(QStringLiteral("crc_ok")).toBool());

    // An empty notice pattern means no line at all; otherwise exactly one line must match the
    // pattern.
    if (notice.isEmpty())
        QVERIFY2(m_notices.isEmpty(), qPrintable(m_notices.join('\n')));
    else {
        QCOMPARE(m_notices.size(), 1);
        QVERIFY2(QRegularExpression(notice).match(m_notices.first()).hasMatch(),
                 qPrintable(m_notices.first()));
    }
    // The early return keeps the .fz checks below to the rows that compress.
    if (method.isEmpty()) {
        // As it is: under its own name, every byte the same.
        QCOMPARE(entryNames(view), QStringList{name});
        QCOMPARE(readAll(out + '/' + name), readAll(frame(kind)));
        return;
    }
    QCOMPARE(entryNames(view), QStringList{name + QStringLiteral(".fz")});
    // Stored: Deflate on top of tile compression is work for nothing.
    QCOMPARE(entryNamed(view, name + QStringLiteral(".fz")).value(QStringLiteral("method")).toInt(),
             0);
    // Empty astropy and funpack lists mean neither reader found an HDU or card that differs.
    // fitsverify's text is shown only when the check fails.
    bool ok = false;
    const QJsonObject check =
        QJsonDocument::fromJson(runFrames({QStringLiteral("check"), frame(kind),
                                           out + '/' + name + QStringLiteral(".fz")},
                                          &ok))
            .object();
    QVERIFY(ok);
    QCOMPARE(check.value(QStringLiteral("astropy")).toArray(), QJsonArray());
    QCOMPARE(check.value(QStringLiteral("funpack")).toArray(), QJsonArray());
    QVERIFY2(check.value(QStringLiteral("fitsverify_ok")).toBool(),
             qPrintable(check.value(QStringLiteral("fitsverify")).toString()));
    QVERIFY(check.value(QStringLiteral("checksums")).toBool());
}

void TestFitsFrames::optionOffAddsFramesAsTheyAre()
{
    ZipWriter zip; // the option is off unless turned on
    QVERIFY(!zip.fitsCompression());
    const QString archive = pack(zip, QStringLiteral("off"),
                                 {{frame(QStringLiteral("int16")), QStringLiteral("a.fit")}});
    const QJsonObject view = unpack(archive, m_dir.filePath(QStringLiteral("off-out")));
    QCOMPARE(entryNames(view), QStringList{QStringLiteral("a.fit")});
    // 8 is Deflate. Without the option, a FITS file is packed like any other file: under its own
    // name and with no notice.
    QCOMPARE(entryNamed(view, QStringLiteral("a.fit")).value(QStringLiteral("method")).toInt(), 8);
    QVERIFY(m_notices.isEmpty());
}

void TestFitsFrames::mismatchPutsTheOriginalIn()
{
    ZipWriter zip;
    zip.setFitsCompression(true);
    // One bit of the pixels read back from the compressed copy is wrong.
    zip.setFitsReadBackFault([](char* data, qint64 bytes) {
        if (bytes > 100)
            data[100] ^= 0x10;
    });
    const QString archive = pack(zip, QStringLiteral("mismatch"),
                                 {{frame(QStringLiteral("int16")), QStringLiteral("m.fit")}});
    const QString out = m_dir.filePath(QStringLiteral("mismatch-out"));
    const QJsonObject view = unpack(archive, out);
    QCOMPARE(entryNames(view), QStringList{QStringLiteral("m.fit")});
    QCOMPARE(readAll(out + QStringLiteral("/m.fit")), readAll(frame(QStringLiteral("int16"))));
    QCOMPARE(m_notices,
             QStringList{QStringLiteral("m.fit: added as it is, not compressed: the "
                                        "compressed copy did not match it bit for bit")});
}

void TestFitsFrames::stopWhileCompressingLeavesNothing()
{
    const QString folder = m_dir.filePath(QStringLiteral("stop"));
    QDir().mkpath(folder);
    // Six copies of the big frame give the writer several files to compress, so the stop comes
    // while frames remain.
    for (int i = 0; i < 6; ++i)
        QVERIFY(
            QFile::copy(frame(QStringLiteral("big")), folder + QStringLiteral("/f%1.fit").arg(i)));
    ZipWriter zip;
    zip.setFitsCompression(true);
    zip.setFileName(folder + QStringLiteral("/night.zip"));
    zip.setBaseDir(folder);
    int calls = 0;
    // abort is called from the first progress callback, so the stop happens inside addFile. The
    // calls counter makes it fire only once.
    zip.setProgressCallback([&] {
        if (++calls == 1)
            zip.abort();
    });
    zip.create();
    bool stopped = false;
    // The stop reaches the test as a UserError whose text says the archive was cancelled; any
    // other UserError leaves stopped false and fails the test.
    try {
        for (int i = 0; i < 6; ++i)
            zip.addFile(folder + QStringLiteral("/f%1.fit").arg(i));
        zip.close();
    } catch (const UserError& error) {
        stopped = error.text().contains(QLatin1String("was cancelled"));
    }
    QVERIFY(stopped);
    QVERIFY(!zip.isOpen());
    // The archive itself must be gone; the count of 6 below is the six frames alone.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/night.zip")));
    // Nothing else either: no temporary archive is left behind.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 6);
}

void TestFitsFrames::nightLog_data()
{
    QTest::addColumn<bool>("compress");
    QTest::newRow("frames compressed") << true;
    QTest::newRow("frames as they are") << false;
}

void TestFitsFrames::nightLog()
{
    QFETCH(bool, compress);
    // 70,000 bytes from a generator seeded with 7, so the raw file and its log row are the same on
    // every run.
    const QByteArray raw = [] {
        QByteArray bytes(70000, Qt::Uninitialized);
        QRandomGenerator random(7);
        for (char& c : bytes)
            c = char(random.generate());
        return bytes;
    }();
    const QString rawPath = m_dir.filePath(QStringLiteral("IMG_0001.CR2"));
    {
        QFile file(rawPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(raw);
    }
    ZipWriter zip;
    zip.setFitsCompression(compress);
    zip.setNightLog(true);
    const QString tag = QStringLiteral("log-") + QTest::currentDataTag();
    const QString archive =
        pack(zip, tag,
             {{frame(QStringLiteral("int16")), QStringLiteral("M42_0001.fit")},
              {rawPath, QStringLiteral("IMG_0001.CR2")},
              {frame(QStringLiteral("tricky")), QStringLiteral("odd, \"one\".fit")},
              {frame(QStringLiteral("cut")), QStringLiteral("cut.fit")}});
    const QString out = m_dir.filePath(tag + QStringLiteral("-out"));
    const QJsonObject view = unpack(archive, out);
    // The entries keep the order the files were added in; the log comes last.
    const QString fz = compress ? QStringLiteral(".fz") : QString();
    QCOMPARE(entryNames(view),
             (QStringList{QStringLiteral("M42_0001.fit") + fz, QStringLiteral("IMG_0001.CR2"),
                          QStringLiteral("odd, \"one\".fit") + fz, QStringLiteral("cut.fit"),
                          QStringLiteral("night-log.csv")}));
    const auto sum = [](const QString& path) {
        return QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex();
    };
    const auto size = [](const QString& path) {
        return QByteArray::number(QFileInfo(path).size());
    };
    const QString int16 = frame(QStringLiteral("int16"));
    const QString tricky = frame(QStringLiteral("tricky"));
    const QString cut = frame(QStringLiteral("cut"));
    // The log is CRLF-ended CSV with one row per added file, in entry order. Each row gives the
    // original name and the original file's size and SHA-256, even when the entry is the .fz. A
    // file that is not FITS, like the raw one, leaves the header columns empty.
    const QByteArray expected =
        "file,OBJECT,IMAGETYP,FILTER,EXPTIME,DATE-OBS,NAXIS1,NAXIS2,BITPIX,bytes,SHA-256\r\n"
        "M42_0001.fit,M42,Light Frame,Ha,300.0,2026-12-17T22:14:03.250,160,120,16," +
        size(int16) + ',' + sum(int16) + "\r\n" + "IMG_0001.CR2,,,,,,,,,70000," +
        QCryptographicHash::hash(raw, QCryptographicHash::Sha256).toHex() + "\r\n" +
        // Quoted where CSV needs it; text that would start a formula opens with an apostrophe.
        "\"odd, \"\"one\"\".fit\",\"'=HYPERLINK(\"\"x\"\"),1\",Light Frame,'-L 'wide',,"
        "2026-12-17T22:14:03.250,160,120,16," +
        size(tricky) + ',' + sum(tricky) + "\r\n" +
        "cut.fit,M42,Light Frame,Ha,300.0,2026-12-17T22:14:03.250,160,120,16," + size(cut) + ',' +
        sum(cut) + "\r\n";
    QCOMPARE(readAll(out + QStringLiteral("/night-log.csv")), expected);
}

void TestFitsFrames::takenNamesKeepEntriesUnique()
{
    // The text file is copied in under the names that the frame's .fz and the log would take.
    const QString text = m_dir.filePath(QStringLiteral("plain.txt"));
    {
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a frame\n");
    }
    ZipWriter zip;
    zip.setFitsCompression(true);
    zip.setNightLog(true);
    // The folder already holds the names the frame and the log would take.
    const QString archive = pack(zip, QStringLiteral("taken"),
                                 {{frame(QStringLiteral("int16")), QStringLiteral("M42.fit")},
                                  {text, QStringLiteral("M42.fit.fz")},
                                  {text, QStringLiteral("night-log.csv")}});
    const QJsonObject view = unpack(archive, m_dir.filePath(QStringLiteral("taken-out")));
    // With M42.fit.fz taken, the frame goes in as M42.fit. The folder's own night-log.csv goes in
    // instead of the log, as the content check shows.
    QCOMPARE(entryNames(view), (QStringList{QStringLiteral("M42.fit"), QStringLiteral("M42.fit.fz"),
                                            QStringLiteral("night-log.csv")}));
    QCOMPARE(readAll(m_dir.filePath(QStringLiteral("taken-out/night-log.csv"))),
             QByteArray("not a frame\n"));
    // Each clash gives its own notice, in the order the files were handled.
    QCOMPARE(m_notices,
             (QStringList{QStringLiteral("M42.fit: added as it is, not compressed: M42.fit.fz is "
                                         "in the folder too"),
                          QStringLiteral("night-log.csv: the folder has a file of that name, "
                                         "which went in; the night log is not added")}));
}

NEBULIFT_TEST_CORE_MAIN(TestFitsFrames)
#include "tst_fitsframes.moc"
