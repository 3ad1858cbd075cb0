// The ZIP writer, judged by real readers: Info-ZIP's `unzip -t` and Python's zipfile (through
// checkzip.py, which also compares every local header with the central directory), and for
// names also 7-Zip and libarchive's bsdtar.

#include "platform/error/UserError.h"
#include "platform/fileattr/FileAttributes.h"
#include "platform/zip/ParallelDeflate.h"
#include "platform/zip/ZipWriter.h"
#include "tests/support/ImageFolder.h"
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
#include <QThread>
#include <QTimeZone>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#ifdef NEBULIFT_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

constexpr qint64 kSmallChunk = 64 * 1024;

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(random.generate() & 0xff);
    return data;
}

// Text-like data that Deflate shrinks a lot, with long repeats reaching back over chunk
// boundaries, so a chunk that lost its dictionary would show in the size.
QByteArray compressibleBytes(qsizetype size, quint32 seed)
{
    QByteArray data;
    data.reserve(size);
    QRandomGenerator random(seed);
    while (data.size() < size)
        data += "SIMPLE  = T / star " + QByteArray::number(random.bounded(500)) + " flux " +
                QByteArray::number(random.bounded(30)) + '\n';
    data.truncate(size);
    return data;
}

// Halves of random and compressible data, alternating every 40000 bytes.
QByteArray mixedBytes(qsizetype size, quint32 seed)
{
    QByteArray data;
    const QByteArray noise = randomBytes(size, seed);
    const QByteArray text = compressibleBytes(size, seed);
    for (qsizetype at = 0; at < size; at += 40000)
        data += ((at / 40000) % 2 ? noise : text).mid(at, 40000);
    return data;
}

using Engine = ParallelDeflate::Engine;

QList<Engine> engines()
{
    QList<Engine> list;
    for (Engine e : {Engine::Isal, Engine::Zlib}) {
        if (ParallelDeflate::available(e))
            list << e;
    }
    return list;
}

// The engine's own output for `data` as one stream in one call at its fast level: what the writer's
// output must equal when the data fits one chunk, and come close to otherwise.
QByteArray singleStream(Engine engine, const QByteArray& data)
{
    QByteArray out(data.size() + data.size() / 8 + 1024, Qt::Uninitialized);
#ifdef NEBULIFT_HAVE_ISAL
    if (engine == Engine::Isal) {
        std::vector<uint8_t> levelBuffer(ParallelDeflate::isalLevelBufferSize());
        isal_zstream s{};
        isal_deflate_init(&s);
        s.level = ParallelDeflate::kIsalLevel;
        s.level_buf = levelBuffer.data();
        s.level_buf_size = uint32_t(levelBuffer.size());
        s.end_of_stream = 1;
        s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data.constData()));
        s.avail_in = uint32_t(data.size());
        s.next_out = reinterpret_cast<uint8_t*>(out.data());
        s.avail_out = uint32_t(out.size());
        if (isal_deflate(&s) != COMP_OK || s.internal_state.state != ZSTATE_END)
            return {};
        out.truncate(s.total_out);
        return out;
    }
#endif
    Q_UNUSED(engine);
    z_stream s{};
    deflateInit2(&s, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    const int ret = deflate(&s, Z_FINISH);
    out.truncate(qsizetype(s.total_out));
    deflateEnd(&s);
    return ret == Z_STREAM_END ? out : QByteArray();
}

QString sha256(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

// What zipfile makes of the archive; fails the test when it cannot read it at all.
QJsonObject pythonView(const QString& archive)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ZIP_CHECKER), archive});
    python.waitForFinished(120000);
    const QByteArray out = python.readAllStandardOutput();
    if (python.exitCode() != 0) {
        qWarning("%s", python.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(out).object();
}

bool unzipAccepts(const QString& archive)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    unzip.waitForFinished(120000);
    if (unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0) {
        qWarning("%s%s", unzip.readAllStandardOutput().constData(),
                 unzip.readAllStandardError().constData());
        return false;
    }
    return true;
}

QStringList entryNames(const QJsonObject& view)
{
    QStringList names;
    for (const QJsonValue& e : view.value(QStringLiteral("entries")).toArray())
        names << e.toObject().value(QStringLiteral("name")).toString();
    return names;
}

bool isAscii(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Both readers accept the archive, and Python sees exactly `names`, every entry deflated
// with consistent local headers, and no Zip64. The general-purpose flags are exactly "fast
// Deflate" (bits 1-2 = 10), plus the UTF-8 flag where a name needs it; a non-ASCII name
// carries its UTF-8 form in a Unicode Path field that belongs to its name field; and the
// archive says it was made by Windows NTFS, version 6.3, so unzip honours the UTF-8 flag.
void verifyArchive(const QString& archive, const QStringList& names)
{
    QVERIFY(unzipAccepts(archive));
    const QJsonObject view = pythonView(archive);
    QVERIFY(!view.isEmpty());
    QVERIFY(view.value(QStringLiteral("testzip")).isNull());
    QVERIFY(!view.value(QStringLiteral("zip64")).toBool());
    QCOMPARE(entryNames(view), names);
    for (const QJsonValue& v : view.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject e = v.toObject();
        const QString name = e.value(QStringLiteral("name")).toString();
        // Deflated with the fast-level bits, or stored (where Deflate did not shrink the data)
        // with no level bits at all.
        const int method = e.value(QStringLiteral("method")).toInt();
        QVERIFY2(method == 8 || method == 0, qPrintable(QString::number(method)));
        QCOMPARE(e.value(QStringLiteral("flags")).toInt() & ~0x0800, method == 8 ? 0x0004 : 0);
        if (method == 8)
            QVERIFY(e.value(QStringLiteral("compressed_size")).toInteger() <
                    e.value(QStringLiteral("size")).toInteger());
        QCOMPARE(e.value(QStringLiteral("made_by")).toArray(), (QJsonArray{11, 63}));
        QVERIFY(e.value(QStringLiteral("local_ok")).toBool());
        const QJsonValue unicodePath = e.value(QStringLiteral("unicode_path"));
        if (isAscii(name)) {
            QCOMPARE(e.value(QStringLiteral("extra_tags")).toArray(), QJsonArray());
        } else {
            QCOMPARE(e.value(QStringLiteral("extra_tags")).toArray(), QJsonArray{0x7075});
            QCOMPARE(unicodePath[QStringLiteral("version")].toInt(), 1);
            QVERIFY(unicodePath[QStringLiteral("crc_ok")].toBool());
            QCOMPARE(unicodePath[QStringLiteral("name")].toString(), name);
        }
    }
}

// Runs an archive reader; its standard output, or a failed test naming what went wrong.
QString readerOutput(const QString& program, const QStringList& arguments)
{
    QProcess reader;
    reader.start(program, arguments);
    if (!reader.waitForFinished(60000) || reader.exitStatus() != QProcess::NormalExit ||
        reader.exitCode() != 0) {
        qWarning("%s %s failed (is it installed?): %s%s", qPrintable(program),
                 qPrintable(arguments.join(u' ')), qPrintable(reader.errorString()),
                 reader.readAllStandardError().constData());
        return {};
    }
    return QString::fromUtf8(reader.readAllStandardOutput());
}

// Creates a file under the exact bytes of its name.
void writeRawName(const QByteArray& path, const QByteArray& content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    ::close(fd);
}

// The temporary archives (hidden, our own name form) in `folder`.
QStringList temporariesIn(const QString& folder)
{
    static const QRegularExpression form(QStringLiteral("^\\.nebulift-[A-Za-z0-9]{8}\\.part$"));
    return QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(form);
}

quint16 le16(const QByteArray& data, qsizetype at)
{
    return quint16(quint8(data.at(at)) | quint8(data.at(at + 1)) << 8);
}

quint32 le32(const QByteArray& data, qsizetype at)
{
    return le16(data, at) | quint32(le16(data, at + 2)) << 16;
}

// Whether the extra field of the header at `at` (local or central, told by its signature)
// holds a Zip64 field; false when no header is there.
bool hasZip64Field(const QByteArray& data, qsizetype at)
{
    const bool central = data.size() >= at + 4 && le32(data, at) == 0x02014b50;
    const qsizetype fixed = central ? 46 : 30;
    if (data.size() < at + fixed)
        return false;
    const qsizetype nameLength = le16(data, at + fixed - (central ? 18 : 4));
    const qsizetype extraLength = le16(data, at + fixed - (central ? 16 : 2));
    qsizetype field = at + fixed + nameLength;
    const qsizetype end = std::min(field + extraLength, data.size());
    for (; field + 4 <= end; field += 4 + le16(data, field + 2)) {
        if (le16(data, field) == 0x0001)
            return true;
    }
    return false;
}

QString errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const UserError& e) {
        return e.text();
    }
    return {};
}

} // namespace

class TestZipWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readersAcceptArchive_data();
    void readersAcceptArchive();
    void namesInEveryReader_data();
    void namesInEveryReader();
    void nameBytesThatAreNotUtf8();
    void staleTemporariesAreRemoved();
    void parallelStreamInflates_data();
    void parallelStreamInflates();
    void progressRunsOnCallingThread();
    void entryLimitRefusesAndKeepsArchive();
    void zip64InEveryReader_data();
    void zip64InEveryReader();
    void settingKeepsTheArchive_data();
    void settingKeepsTheArchive();
    void zip64OnlyBeyondTheLimit_data();
    void zip64OnlyBeyondTheLimit();
    void byteLimitRefusesBeforeWriting();
    void unreadableFileNamesIt_data();
    void unreadableFileNamesIt();
    void existingFileIsNeverReplaced();
    void fileOutsideBaseNeverClimbsOut();
    void unfinishedArchiveIsRemoved_data();
    void unfinishedArchiveIsRemoved();
    void dosTimeIsClamped_data();
    void dosTimeIsClamped();
    void digestIsTheFiles_data();
    void digestIsTheFiles();
};

void TestZipWriter::readersAcceptArchive_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<QByteArray>>("contents");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<bool>("stored"); // Deflate would not shrink it
    QTest::addColumn<bool>("chosen"); // engine and chunk size set, as tests and benchmarks do

    // As the job builds it: no engine or chunk size chosen, so the writer's own defaults pack.
    QTest::addRow("as the job builds it: text in one chunk")
        << ParallelDeflate::defaultEngine() << QStringList{QStringLiteral("header.txt")}
        << QList<QByteArray>{compressibleBytes(60000, 3)} << false << false << false;
    for (const Engine engine : engines()) {
        const auto row = [engine](const char* name) {
            return &(QTest::addRow("%s: %s", ParallelDeflate::engineName(engine), name) << engine);
        };
        *row("empty file") << QStringList{QStringLiteral("empty.fit")}
                           << QList<QByteArray>{QByteArray()} << false << true << true;
        *row("one byte") << QStringList{QStringLiteral("one.fit")}
                         << QList<QByteArray>{QByteArray("x")} << false << true << true;
        // One chunk of text, where level 1 and the better levels part ways.
        *row("text in one chunk") << QStringList{QStringLiteral("header.txt")}
                                  << QList<QByteArray>{compressibleBytes(60000, 3)} << false
                                  << false << true;
        *row("FITS frames") << QStringList{QStringLiteral("M42_0001.fit"),
                                           QStringLiteral("M42_0002.fit"),
                                           QStringLiteral("M42_0003.fit")}
                            << QList<QByteArray>{TestSupport::ImageFolder::fitsFrame(300000, 1),
                                                 TestSupport::ImageFolder::fitsFrame(300000, 2),
                                                 TestSupport::ImageFolder::fitsFrame(300000, 3)}
                            << false << false << true;
        *row("multi-chunk file") << QStringList{QStringLiteral("big.fit")}
                                 << QList<QByteArray>{mixedBytes(23 * kSmallChunk + 5, 7)} << false
                                 << false << true;
        // A JPEG or a raw frame barely shrinks: it goes in as it is, read a second time.
        *row("random data, many chunks")
            << QStringList{QStringLiteral("IMG_0001.JPG")}
            << QList<QByteArray>{randomBytes(9 * kSmallChunk + 3, 8)} << false << true << true;
        *row("code page 437 names")
            << QStringList{QString::fromUtf8("Ü.fit"), QString::fromUtf8("café.fit")}
            << QList<QByteArray>{QByteArray("a"), QByteArray("b")} << false << true << true;
        *row("names that need UTF-8")
            << QStringList{QString::fromUtf8("M42_ж.fit"), QString::fromUtf8("星雲.fit")}
            << QList<QByteArray>{QByteArray("a"), QByteArray("b")} << true << true << true;
        *row("file in a subfolder")
            << QStringList{QStringLiteral("night 1/M42_0001.fit")}
            << QList<QByteArray>{compressibleBytes(5000, 4)} << false << false << true;
    }
}

void TestZipWriter::readersAcceptArchive()
{
    QFETCH(Engine, engine);
    QFETCH(QStringList, names);
    QFETCH(QList<QByteArray>, contents);
    QFETCH(bool, utf8);
    QFETCH(bool, stored);
    QFETCH(bool, chosen);

    // As the job does it: the archive is written into the folder it packs.
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("M42 2012-09-22 21-05.zip"));
    ZipWriter zip;
    if (chosen) {
        zip.setEngine(engine);
        zip.setChunkSize(kSmallChunk);
    }
    QCOMPARE(zip.engine(), engine);
    zip.setFileName(archive);
    zip.setBaseDir(dir.path());
    zip.create();
    for (qsizetype i = 0; i < names.size(); ++i) {
        writeFile(dir.filePath(names[i]), contents[i]);
        zip.addFile(dir.filePath(names[i]));
    }
    zip.close();

    verifyArchive(archive, names);
    const QJsonArray entries = pythonView(archive).value(QStringLiteral("entries")).toArray();
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QJsonObject e = entries.at(i).toObject();
        QCOMPARE(e.value(QStringLiteral("sha256")).toString(), sha256(contents[i]));
        QCOMPARE(e.value(QStringLiteral("size")).toInteger(), contents[i].size());
        QCOMPARE(bool(e.value(QStringLiteral("flags")).toInt() & 0x0800), utf8);
        QCOMPARE(e.value(QStringLiteral("method")).toInt(), stored ? 0 : 8);
        // Within one chunk the stream is the engine's own single stream at its fast level,
        // byte for byte (for zlib checked by Python's zlib, too): a writer at a better, slower
        // level fails here.
        if (!stored && contents[i].size() < kSmallChunk) {
            QCOMPARE(e.value(QStringLiteral("packed_sha256")).toString(),
                     sha256(singleStream(engine, contents[i])));
            if (engine == Engine::Zlib)
                QVERIFY(e.value(QStringLiteral("level1_bytes")).toBool());
        }
    }
    if (names.first() == QString::fromUtf8("Ü.fit")) {
        // The OEM byte itself, not a UTF-8 sequence that Python happened to decode.
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("\x9a.fit"));
    }
}

void TestZipWriter::namesInEveryReader_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments"); // the archive follows

    QTest::newRow("unzip -l") << "unzip" << QStringList{"-l"};
    QTest::newRow("7z l") << "7z" << QStringList{"l"};
    QTest::newRow("bsdtar -tf") << "bsdtar" << QStringList{"-tf"};
    QTest::newRow("Python zipfile")
        << "/usr/bin/python3"
        << QStringList{"-c", "import sys, zipfile\n"
                             "for n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)"};
}

void TestZipWriter::namesInEveryReader()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    // Code page 437 holds the first two; the rest need UTF-8.
    const QStringList names{QString::fromUtf8("Orion é.fit"),    QString::fromUtf8("Ü_0001.fit"),
                            QString::fromUtf8("Туманность.fit"), QString::fromUtf8("星雲.fit"),
                            QString::fromUtf8("🔭 M42.fit"),      QStringLiteral("plain.fit")};
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("names.zip"));
    ZipWriter zip;
    zip.setFileName(archive);
    zip.setBaseDir(dir.path());
    zip.create();
    for (const QString& name : names) {
        writeFile(dir.filePath(name), name.toUtf8());
        zip.addFile(dir.filePath(name));
    }
    zip.close();
    verifyArchive(archive, names);

    const QString listing = readerOutput(program, arguments << archive);
    QVERIFY(!listing.isEmpty());
    for (const QString& name : names)
        QVERIFY2(listing.contains(name), qPrintable(name + QStringLiteral(" not in:\n") + listing));
}

void TestZipWriter::nameBytesThatAreNotUtf8()
{
    // The names reach the writer as the folder listing gives them and are opened by their own
    // bytes; in the archive every such byte reads "%" and hex, two names stay two entries.
    QTemporaryDir dir;
    const QByteArray folder = EncodeFileName(dir.path());
    const QList<QByteArray> raw{"bad\xff\xfename.fit", "bad\xfe\xffname.fit",
                                "caf\xe9.fit"}; // the last one is Latin-1
    for (const QByteArray& name : raw)
        writeRawName(folder + '/' + name, "frame " + name);
    const QString archive = dir.filePath(QStringLiteral("a.zip"));
    ZipWriter zip;
    zip.setFileName(archive);
    zip.setBaseDir(dir.path());
    zip.create();
    for (const QByteArray& name : raw)
        zip.addFile(dir.path() + u'/' + DecodeFileName(name));
    zip.close();
    verifyArchive(archive, {QStringLiteral("bad%FF%FEname.fit"),
                            QStringLiteral("bad%FE%FFname.fit"), QStringLiteral("caf%E9.fit")});
    const QJsonArray entries = pythonView(archive).value(QStringLiteral("entries")).toArray();
    for (qsizetype i = 0; i < raw.size(); ++i)
        QCOMPARE(entries.at(i)[QStringLiteral("sha256")].toString(), sha256("frame " + raw[i]));
}

void TestZipWriter::staleTemporariesAreRemoved()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("x.fit")), "frame");
    // Another writer still at work in the same folder keeps its file.
    ZipWriter busy;
    busy.setFileName(dir.filePath(QStringLiteral("busy.zip")));
    busy.setBaseDir(dir.path());
    busy.create();
    busy.addFile(dir.filePath(QStringLiteral("x.fit")));

    // Left by a run that was killed: our name form, nobody holding it.
    const QString stale = dir.filePath(QStringLiteral(".nebulift-AbCd1234.part"));
    writeFile(stale, "PK half an archive");
    // The user's own files, some of them close to that form, are never touched.
    const QStringList theirs{".nebulift-short.part",
                             ".nebulift-AbCd12345.part",
                             ".nebulift-AbCd1234.part.bak",
                             "notes.nebulift-AbCd1234.part",
                             "M42.part",
                             "nebulift-AbCd1234.part"};
    for (const QString& name : theirs)
        writeFile(dir.filePath(name), "mine");
    QCOMPARE(temporariesIn(dir.path()).size(), 2); // the busy one and the stale one

    ZipWriter zip;
    zip.setFileName(dir.filePath(QStringLiteral("next.zip")));
    zip.setBaseDir(dir.path());
    zip.create();
    QVERIFY(!QFile::exists(stale));
    for (const QString& name : theirs)
        QVERIFY2(QFile::exists(dir.filePath(name)), qPrintable(name));
    QCOMPARE(temporariesIn(dir.path()).size(), 2); // the busy one and this one
    zip.addFile(dir.filePath(QStringLiteral("x.fit")));
    zip.close();
    busy.close();
    verifyArchive(dir.filePath(QStringLiteral("busy.zip")), {QStringLiteral("x.fit")});
    verifyArchive(dir.filePath(QStringLiteral("next.zip")), {QStringLiteral("x.fit")});
    QCOMPARE(temporariesIn(dir.path()), QStringList());
}

void TestZipWriter::parallelStreamInflates_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QByteArray>("input");

    const qsizetype many = 40 * kSmallChunk + 17;
    for (const Engine engine : engines()) {
        const auto row = [engine](const char* name) {
            return &(QTest::addRow("%s: %s", ParallelDeflate::engineName(engine), name) << engine);
        };
        *row("empty") << QByteArray();
        *row("one byte") << QByteArray("x");
        *row("one short of a chunk") << compressibleBytes(kSmallChunk - 1, 1);
        *row("exactly one chunk") << compressibleBytes(kSmallChunk, 2);
        *row("exactly three chunks") << mixedBytes(3 * kSmallChunk, 3);
        *row("many chunks, random") << randomBytes(many, 4);
        *row("many chunks, compressible") << compressibleBytes(many, 5);
        *row("many chunks, mixed") << mixedBytes(many, 6);
    }
}

void TestZipWriter::parallelStreamInflates()
{
    QFETCH(Engine, engine);
    QFETCH(QByteArray, input);

    ParallelDeflate deflate(1, kSmallChunk, 3, engine);
    QCOMPARE(deflate.engine(), engine);
    qsizetype at = 0;
    QByteArray joined;
    const ParallelDeflate::Result result = deflate.run(
        [&](char* buffer, qint64 max) {
            // Short reads in the middle must not be taken for the end.
            const qint64 n = std::min<qint64>({max, input.size() - at, 10000});
            std::memcpy(buffer, input.constData() + at, size_t(n));
            at += n;
            return n;
        },
        [&](const char* data, qint64 size) { joined.append(data, size); }, {});

    QCOMPARE(result.inBytes, quint64(input.size()));
    QCOMPARE(result.outBytes, quint64(joined.size()));
    QCOMPARE(result.crc, quint32(crc32(0, reinterpret_cast<const Bytef*>(input.constData()),
                                       uInt(input.size()))));

    // zlib itself must read the joined pieces as one raw stream that ends where they end.
    z_stream s{};
    QCOMPARE(inflateInit2(&s, -MAX_WBITS), Z_OK);
    QByteArray output(input.size() + 1, '\0');
    s.next_in = reinterpret_cast<Bytef*>(joined.data());
    s.avail_in = uInt(joined.size());
    s.next_out = reinterpret_cast<Bytef*>(output.data());
    s.avail_out = uInt(output.size());
    const int ret = inflate(&s, Z_FINISH);
    const qint64 produced = qint64(s.total_out);
    const uInt leftOver = s.avail_in;
    inflateEnd(&s);
    QCOMPARE(ret, Z_STREAM_END);
    QCOMPARE(leftOver, 0u);
    QCOMPARE(output.left(produced), input);

    // Each chunk primed with its predecessor's window: hardly larger than the engine's own
    // single stream.
    const QByteArray single = singleStream(engine, input);
    QVERIFY(!single.isNull());
    QVERIFY2(joined.size() <= single.size() * 1.02 + 64,
             qPrintable(QStringLiteral("%1 vs %2").arg(joined.size()).arg(single.size())));
}

void TestZipWriter::progressRunsOnCallingThread()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("a.fit")), mixedBytes(20 * kSmallChunk, 9));
    ZipWriter zip;
    zip.setChunkSize(kSmallChunk);
    zip.setFileName(dir.filePath(QStringLiteral("a.zip")));
    zip.setBaseDir(dir.path());
    int calls = 0;
    bool elsewhere = false;
    QThread* const caller = QThread::currentThread();
    zip.setProgressCallback([&] {
        ++calls;
        elsewhere = elsewhere || QThread::currentThread() != caller;
    });
    zip.create();
    zip.addFile(dir.filePath(QStringLiteral("a.fit")));
    zip.close();
    QVERIFY(!elsewhere);
    QVERIFY2(calls >= 20, qPrintable(QString::number(calls)));
}

void TestZipWriter::entryLimitRefusesAndKeepsArchive()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("a.zip"));
    ZipWriter zip;
    zip.setLimits({3, ZipWriter::Limits().maxBytes});
    zip.setFileName(archive);
    zip.setBaseDir(dir.path());
    zip.create();
    QStringList names;
    for (int i = 1; i <= 4; ++i) {
        names << QStringLiteral("f%1.fit").arg(i);
        writeFile(dir.filePath(names.last()), "frame");
    }
    for (int i = 0; i < 3; ++i)
        zip.addFile(dir.filePath(names[i]));
    QCOMPARE(errorOf([&] { zip.addFile(dir.filePath(names[3])); }),
             QStringLiteral("Archive \"%1\" would exceed 3 entries (ZIP limit without Zip64; the "
                            "AllowZip64 setting or --zip64 lifts it)")
                 .arg(archive));
    zip.close();
    verifyArchive(archive, names.mid(0, 3));

    // Without the injection the limits are the classic ZIP ones.
    QCOMPARE(ZipWriter::Limits().maxEntries, 65535u);
    QCOMPARE(ZipWriter::Limits().maxBytes, 0xFFFFFFFEull);
}

void TestZipWriter::zip64InEveryReader_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments"); // the archive follows
    QTest::addColumn<bool>("listsNames");       // its output must name every entry

    QTest::newRow("unzip -t") << "unzip" << QStringList{"-t"} << true;
    QTest::newRow("7z t") << "7z" << QStringList{"t"} << false;
    QTest::newRow("bsdtar -tf") << "bsdtar" << QStringList{"-tf"} << true;
    QTest::newRow("Python zipfile testzip")
        << "/usr/bin/python3"
        << QStringList{"-c", "import sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "bad = z.testzip()\n"
                             "if bad: sys.exit('bad entry: ' + bad)\n"
                             "for n in z.namelist(): print(n)"}
        << true;
}

// With the limits lowered, small files need every Zip64 record: entries larger than the limit
// (deflated, and stored where Deflate does not shrink them) with Zip64 sizes in their local
// and central headers, offsets beyond the limit in the central records, more entries than the
// limit and a central directory beyond it in the Zip64 end record and locator.
void TestZipWriter::zip64InEveryReader()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, listsNames);

    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("night.zip"));
    const QList<std::pair<QString, QByteArray>> files{
        {QStringLiteral("small.fit"), randomBytes(5000, 1)},
        {QStringLiteral("text.fit"), compressibleBytes(30000, 2)},
        {QStringLiteral("noise.fit"), randomBytes(25000, 3)},
        {QString::fromUtf8("Ü late.fit"), compressibleBytes(3000, 4)},
        {QStringLiteral("last.fit"), randomBytes(100, 5)},
    };
    ZipWriter zip;
    zip.setLimits({3, 20000});
    zip.setZip64(true);
    zip.setChunkSize(4096);
    zip.setFileName(archive);
    zip.setBaseDir(dir.path());
    zip.create();
    QStringList names;
    for (const auto& [name, content] : files) {
        writeFile(dir.filePath(name), content);
        zip.addFile(dir.filePath(name));
        names << name;
    }
    zip.close();

    // zipfile reads every Zip64 field the writer made, and the data behind it.
    const QJsonObject view = pythonView(archive);
    QVERIFY(view.value(QStringLiteral("testzip")).isNull());
    QVERIFY(view.value(QStringLiteral("zip64")).toBool());
    QCOMPARE(entryNames(view), names);
    const QJsonArray entries = view.value(QStringLiteral("entries")).toArray();
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QJsonObject e = entries.at(i).toObject();
        QCOMPARE(e.value(QStringLiteral("sha256")).toString(), sha256(files.at(i).second));
        QCOMPARE(e.value(QStringLiteral("local_zip64")).toBool(), i == 1 || i == 2);
        QVERIFY2(e.value(QStringLiteral("local_ok")).toBool(),
                 QJsonDocument(e).toJson().constData());
    }
    QCOMPARE(entries.at(1).toObject().value(QStringLiteral("method")).toInt(), 8);
    QCOMPARE(entries.at(2).toObject().value(QStringLiteral("method")).toInt(), 0);

    const QString output = readerOutput(program, arguments << archive);
    QVERIFY(!output.isEmpty());
    if (listsNames) {
        for (const QString& name : names)
            QVERIFY2(output.contains(name),
                     qPrintable(name + QStringLiteral(" not in:\n") + output));
    }
}

// A setting that only changes the work around the archive, Zip64 for one that stays within
// the limits or the digest, changes nothing in its bytes.
void TestZipWriter::settingKeepsTheArchive_data()
{
    QTest::addColumn<QString>("setting");
    QTest::newRow("Zip64 on, within the limits") << QStringLiteral("zip64");
    QTest::newRow("digest off") << QStringLiteral("digest off");
}

void TestZipWriter::settingKeepsTheArchive()
{
    QFETCH(QString, setting);
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("a.fit")), compressibleBytes(9000, 1));
    writeFile(dir.filePath(QStringLiteral("b.fit")), randomBytes(7000, 2));
    QByteArray archives[2];
    for (const bool on : {false, true}) {
        const QString archive =
            dir.filePath(on ? QStringLiteral("on.zip") : QStringLiteral("off.zip"));
        ZipWriter zip;
        if (setting == QLatin1String("zip64"))
            zip.setZip64(on);
        else
            zip.setDigestOn(!on);
        zip.setFileName(archive);
        zip.setBaseDir(dir.path());
        zip.create();
        zip.addFile(dir.filePath(QStringLiteral("a.fit")));
        zip.addFile(dir.filePath(QStringLiteral("b.fit")));
        zip.close();
        // Without the digest no sums are claimed.
        QCOMPARE(zip.digest().isValid(), setting == QLatin1String("zip64") || !on);
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        archives[on ? 1 : 0] = file.readAll();
    }
    // The files' times are the same for both; only the content of the archive counts.
    QVERIFY(!archives[0].isEmpty());
    QCOMPARE(archives[1], archives[0]);
}

void TestZipWriter::zip64OnlyBeyondTheLimit_data()
{
    QTest::addColumn<quint64>("limit"); // 0: the classic one
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("zip64"); // the entry needs Zip64 sizes

    // A file of random data is stored, so its packed size meets the limit, too.
    QTest::newRow("lowered limit, exactly") << quint64(20000) << qint64(20000) << false;
    QTest::newRow("lowered limit, one byte more") << quint64(20000) << qint64(20001) << true;
    // The classic limit itself, on sparse files: the local header shows the decision before the
    // data is packed, and the writer is stopped there.
    QTest::newRow("4 GiB limit, exactly") << quint64(0) << qint64(0xFFFFFFFE) << false;
    QTest::newRow("4 GiB limit, one byte more") << quint64(0) << qint64(0xFFFFFFFF) << true;
}

// With Zip64 allowed, an entry gets Zip64 fields only when its size is beyond the limit: a
// file of exactly the limit is written as without Zip64.
void TestZipWriter::zip64OnlyBeyondTheLimit()
{
    QFETCH(quint64, limit);
    QFETCH(qint64, size);
    QFETCH(bool, zip64);

    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("a.zip"));
    const QString path = dir.filePath(QStringLiteral("frame.fit"));
    ZipWriter zip;
    zip.setZip64(true);
    zip.setFileName(archive);
    zip.setBaseDir(dir.path());
    if (limit == 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
        file.close();
        QByteArray header;
        zip.setProgressCallback([&] {
            QFile part(dir.filePath(temporariesIn(dir.path()).value(0)));
            if (header.isEmpty() && part.open(QIODevice::ReadOnly))
                header = part.read(1024);
            zip.abort();
        });
        zip.create();
        QVERIFY(errorOf([&] { zip.addFile(path); }).contains(QStringLiteral("was cancelled")));
        QVERIFY(!header.isEmpty());
        QCOMPARE(hasZip64Field(header, 0), zip64);
        QCOMPARE(le16(header, 4), zip64 ? 45 : 20); // version needed to extract
        return;
    }
    writeFile(path, randomBytes(size, 1));
    zip.setLimits({0xFFFF, limit});
    zip.create();
    zip.addFile(path);
    zip.close();
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // The one central record; the end records that follow it hold no such signature.
    const qsizetype central = data.lastIndexOf(QByteArrayLiteral("PK\x01\x02"));
    QVERIFY(central > size);
    QCOMPARE(hasZip64Field(data, 0), zip64);
    QCOMPARE(hasZip64Field(data, central), zip64);
    QCOMPARE(le16(data, central + 6), zip64 ? 45 : 20);
    const QJsonObject view = pythonView(archive);
    QVERIFY(view.value(QStringLiteral("testzip")).isNull());
    const QJsonObject entry = view.value(QStringLiteral("entries")).toArray().at(0).toObject();
    QCOMPARE(entry.value(QStringLiteral("size")).toInteger(), size);
    QCOMPARE(entry.value(QStringLiteral("method")).toInt(), 0);
    QVERIFY(entry.value(QStringLiteral("local_ok")).toBool());
}

void TestZipWriter::byteLimitRefusesBeforeWriting()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("a.zip"));
    const QString small = dir.filePath(QStringLiteral("small.fit"));
    const QString huge = dir.filePath(QStringLiteral("huge.fit"));
    const QString noise = dir.filePath(QStringLiteral("noise.fit"));
    writeFile(small, randomBytes(5000, 1));
    writeFile(huge, compressibleBytes(30000, 2)); // would compress to little, still refused
    writeFile(noise, randomBytes(15500, 3));      // fits alone, not after small.fit

    ZipWriter zip;
    zip.setLimits({0xFFFF, 20000});
    zip.setChunkSize(4096);
    zip.setFileName(archive);
    zip.setBaseDir(dir.path());
    zip.create();
    zip.addFile(small);
    const qint64 before = QFileInfo(archive).size();
    QCOMPARE(errorOf([&] { zip.addFile(huge); }),
             QStringLiteral("File \"%1\" is larger than 20,000 bytes "
                            "(ZIP limit without Zip64; the AllowZip64 setting or --zip64 lifts it)")
                 .arg(huge));
    QCOMPARE(errorOf([&] { zip.addFile(noise); }),
             QStringLiteral("Archive \"%1\" would exceed 20,000 bytes "
                            "(ZIP limit without Zip64; the AllowZip64 setting or --zip64 lifts it)")
                 .arg(archive));
    QCOMPARE(QFileInfo(archive).size(), before);
    zip.close();
    verifyArchive(archive, {QStringLiteral("small.fit")});
    QVERIFY(QFileInfo(archive).size() <= 20000);
}

void TestZipWriter::unreadableFileNamesIt_data()
{
    QTest::addColumn<QString>("path"); // relative to the packed folder, or absolute
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << QStringLiteral("gone.fit")
                             << QStringLiteral("No such file or directory");
    QTest::newRow("folder") << QStringLiteral("sub") << QStringLiteral("Is a directory");
    // Opens, then fails on the first read: the entry already begun must be taken back.
    QTest::newRow("read error after open")
        << QStringLiteral("/proc/self/mem") << QStringLiteral("Input/output error");
    QTest::newRow("the archive itself") << QStringLiteral("a.zip") << QString();
}

void TestZipWriter::unreadableFileNamesIt()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    writeFile(dir.filePath(QStringLiteral("ok.fit")), "frame");
    const QString full = QDir(dir.path()).absoluteFilePath(path);
    const QString archive = dir.filePath(QStringLiteral("a.zip"));
    ZipWriter zip;
    zip.setFileName(archive);
    zip.setBaseDir(dir.path());
    zip.create();
    zip.addFile(dir.filePath(QStringLiteral("ok.fit")));
    const QString error = errorOf([&] { zip.addFile(full); });
    QVERIFY2(error.contains(QStringLiteral("\"%1\"").arg(full)), qPrintable(error));
    QVERIFY2(error.endsWith(reason), qPrintable(error));
    zip.close();
    verifyArchive(archive, {QStringLiteral("ok.fit")});
}

void TestZipWriter::existingFileIsNeverReplaced()
{
    // Another night's archive of the same name (or any file) stays as it is: the new archive
    // fails to take the name, says so, and leaves no temporary file behind.
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("a.zip"));
    writeFile(archive, QByteArray(1 << 20, 'J'));
    writeFile(dir.filePath(QStringLiteral("x.fit")), "frame");
    ZipWriter zip;
    zip.setFileName(archive);
    zip.setBaseDir(dir.path());
    zip.create();
    zip.addFile(dir.filePath(QStringLiteral("x.fit")));
    try {
        zip.close();
        QFAIL("the archive took the name of an existing file");
    } catch (const UserError& error) {
        QVERIFY2(error.text().contains(archive) &&
                     error.text().contains(QStringLiteral("not replaced")),
                 qPrintable(error.text()));
    }
    zip.abort();
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray(1 << 20, 'J'));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("a.zip"), QStringLiteral("x.fit")}));
}

void TestZipWriter::fileOutsideBaseNeverClimbsOut()
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("base"));
    writeFile(dir.filePath(QStringLiteral("x.fit")), "frame");
    const QString archive = dir.filePath(QStringLiteral("base/a.zip"));
    ZipWriter zip;
    zip.setFileName(archive);
    zip.setBaseDir(dir.filePath(QStringLiteral("base")));
    zip.create();
    zip.addFile(dir.filePath(QStringLiteral("base/../x.fit")));
    zip.close();
    // No "../x.fit", which an unpacker would write beside its target folder.
    verifyArchive(archive, {QDir::cleanPath(dir.filePath(QStringLiteral("x.fit"))).mid(1)});
}

void TestZipWriter::unfinishedArchiveIsRemoved_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("abort") << QStringLiteral("abort");
    QTest::newRow("destructor") << QStringLiteral("destructor");
    QTest::newRow("next create") << QStringLiteral("create");
    QTest::newRow("abort from the progress callback") << QStringLiteral("callback");
}

void TestZipWriter::unfinishedArchiveIsRemoved()
{
    QFETCH(QString, how);

    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.zip"));
    const QString second = dir.filePath(QStringLiteral("second.zip"));
    writeFile(dir.filePath(QStringLiteral("x.fit")), mixedBytes(10 * kSmallChunk, 1));
    {
        ZipWriter zip;
        zip.setChunkSize(kSmallChunk);
        zip.setFileName(first);
        zip.setBaseDir(dir.path());
        zip.create();
        if (how == QLatin1String("callback")) {
            zip.setProgressCallback([&zip] { zip.abort(); });
            QVERIFY(errorOf([&] {
                        zip.addFile(dir.filePath(QStringLiteral("x.fit")));
                    }).contains(QStringLiteral("was cancelled")));
            QVERIFY(!zip.isOpen());
        } else {
            zip.addFile(dir.filePath(QStringLiteral("x.fit")));
            // Until it is complete the archive is only a hidden temporary file: a run killed
            // now leaves nothing that looks like a finished archive.
            QVERIFY(!QFile::exists(first));
            QCOMPARE(temporariesIn(dir.path()).size(), 1);
        }
        if (how == QLatin1String("abort")) {
            zip.abort();
        } else if (how == QLatin1String("create")) {
            zip.setFileName(second);
            zip.create();
            zip.addFile(dir.filePath(QStringLiteral("x.fit")));
            zip.close();
            verifyArchive(second, {QStringLiteral("x.fit")});
        }
        if (how != QLatin1String("destructor")) {
            QVERIFY(!QFile::exists(first));
            QCOMPARE(temporariesIn(dir.path()), QStringList());
        }
    }
    QVERIFY(!QFile::exists(first));
    QCOMPARE(temporariesIn(dir.path()), QStringList());
}

void TestZipWriter::dosTimeIsClamped_data()
{
    QTest::addColumn<QDateTime>("modified");
    QTest::addColumn<QList<int>>("stored");

    const auto local = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
    };
    QTest::newRow("1970") << local(1970, 1, 1, 1, 0, 0) << QList<int>{1980, 1, 1, 0, 0, 0};
    QTest::newRow("last second of 1979")
        << local(1979, 12, 31, 23, 59, 59) << QList<int>{1980, 1, 1, 0, 0, 0};
    QTest::newRow("first second of 1980")
        << local(1980, 1, 1, 0, 0, 0) << QList<int>{1980, 1, 1, 0, 0, 0};
    QTest::newRow("odd second, local time")
        << local(2012, 9, 22, 21, 5, 37) << QList<int>{2012, 9, 22, 21, 5, 36};
    QTest::newRow("after 2107") << local(2110, 6, 1, 12, 0, 0)
                                << QList<int>{2107, 12, 31, 23, 59, 58};
}

void TestZipWriter::dosTimeIsClamped()
{
    QFETCH(QDateTime, modified);
    QFETCH(QList<int>, stored);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.fit"));
    writeFile(path, "frame");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    const QString archive = dir.filePath(QStringLiteral("a.zip"));
    ZipWriter zip;
    zip.setFileName(archive);
    zip.setBaseDir(dir.path());
    zip.create();
    zip.addFile(path);
    zip.close();
    const QJsonObject entry =
        pythonView(archive).value(QStringLiteral("entries")).toArray().at(0).toObject();
    QList<int> got;
    for (const QJsonValue& v : entry.value(QStringLiteral("date_time")).toArray())
        got << v.toInt();
    QCOMPARE(got, stored);
}
void TestZipWriter::digestIsTheFiles_data()
{
    QTest::addColumn<QList<QByteArray>>("contents"); // one file each, added in order
    QTest::addColumn<qint64>("hold");                // entry data kept in memory for the digest
    QTest::addColumn<quint64>("maxBytes");           // the archive's byte limit

    const quint64 noLimit = ZipWriter::Limits().maxBytes;
    const qint64 hold = ZipWriter::Limits().digestHold;
    QTest::newRow("deflated") << QList<QByteArray>{compressibleBytes(200000, 1),
                                                   compressibleBytes(90000, 2)}
                              << hold << noLimit;
    // Rewritten as stored after Deflate did not shrink it: the first data must not count.
    QTest::newRow("stored") << QList<QByteArray>{randomBytes(150000, 3), compressibleBytes(5000, 4)}
                            << hold << noLimit;
    QTest::newRow("larger than the hold, read back")
        << QList<QByteArray>{mixedBytes(300000, 5), randomBytes(70000, 6)} << qint64(10000)
        << noLimit;
    // Entries beyond one block of the digest's, held whole, rewritten as stored, and read
    // back from a point inside a block.
    const qint64 block = StreamDigest::blockSize();
    QTest::newRow("several blocks held")
        << QList<QByteArray>{mixedBytes(3 * block, 10), randomBytes(2 * block + 77, 11)} << hold
        << noLimit;
    QTest::newRow("several blocks read back")
        << QList<QByteArray>{mixedBytes(4 * block, 12), compressibleBytes(3000, 13)}
        << qint64(block + block / 3) << noLimit;
    QTest::newRow("no entries") << QList<QByteArray>{} << hold << noLimit;
    // The second file fails halfway through its data and is taken back out.
    QTest::newRow("entry taken back")
        << QList<QByteArray>{randomBytes(5000, 7), randomBytes(15500, 8), randomBytes(3000, 9)}
        << hold << quint64(20000);
}

void TestZipWriter::digestIsTheFiles()
{
    QFETCH(QList<QByteArray>, contents);
    QFETCH(qint64, hold);
    QFETCH(quint64, maxBytes);

    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("a.zip"));
    ZipWriter zip;
    ZipWriter::Limits limits;
    limits.digestHold = hold;
    limits.maxBytes = maxBytes;
    zip.setLimits(limits);
    zip.setChunkSize(4096);
    zip.setFileName(archive);
    zip.setBaseDir(dir.path());
    zip.create();
    int refused = 0;
    for (qsizetype i = 0; i < contents.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("f%1.fit").arg(i));
        writeFile(path, contents.at(i));
        if (!errorOf([&] { zip.addFile(path); }).isEmpty())
            ++refused;
    }
    QCOMPARE(refused, maxBytes == ZipWriter::Limits().maxBytes ? 0 : 1);
    QVERIFY(!zip.digest().isValid());
    zip.close();

    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(zip.digest().sha256.toHex(),
             QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    QCOMPARE(zip.digest().crc32,
             quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), bytes.size())));
    QCOMPARE(zip.digest().size, quint64(bytes.size()));
    zip.create(); // a new archive has no digest until it is closed
    QVERIFY(!zip.digest().isValid());
}

NEBULIFT_TEST_CORE_MAIN(TestZipWriter)
#include "tst_zipwriter.moc"
