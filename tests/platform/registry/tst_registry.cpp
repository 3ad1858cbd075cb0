/*
 * Tests TRegistry, a settings store that keeps keys and values in a text file in the format of a
 * .reg export and rewrites that file on each write. Every test works on a hive file in a temporary
 * folder that init deletes. The tests cover the round trip of each value type through the writer
 * and the parser, the exact file text, keeping other programs' content, errors that give the file
 * and line, failed writes that leave the file as it was, batches, rereading a replaced file,
 * corrupt files, the XDG default path, concurrent writers, file modes, and writes cut off before
 * the rename. Two of the tests run the registry_writer helper as a separate process.
 */
#include "platform/error/UserError.h"
#include "platform/registry/Registry.h"
#include "tests/support/Checks.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>

using TestSupport::ErrorOf;

namespace {

// Key paths use backslashes and sit below HKEY_CURRENT_USER, as the section header in fileText
// shows.
const QString Key = QStringLiteral("Software\\Nebulift");

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Parent folders are created first, so a test can put a hand-made hive in place before any
// TRegistry has created the folder. A QVERIFY inside this helper returns only from the helper.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Gives the permission bits together with setuid, setgid and sticky, or 0 when stat fails, so a
// missing file never matches an expected mode.
mode_t ModeOf(const QString& path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Lists the temporary files that a write leaves before its rename. For HKEY_CURRENT_USER.reg the
// pattern is HKEY_CURRENT_USER.reg.tmp-*. Hidden files are included so that no leftover is missed.
QStringList TempFilesBeside(const QString& hive)
{
    const QFileInfo info(hive);
    return QDir(info.absolutePath())
        .entryList({info.fileName() + QStringLiteral(".tmp-*")}, QDir::Files | QDir::Hidden);
}

// The helper binary is expected in the same folder as the test binary.
QString Helper()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/registry_writer");
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The hive sits in its own subfolder so that init can remove it together with its lock file
    // and any leftovers.
    QString hive() const
    {
        return m_dir.path() + QStringLiteral("/nebulift/HKEY_CURRENT_USER.reg");
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // Deleting the folder before every test function means each test starts without a hive and
        // the store has to create both the folder and the file.
        QDir(m_dir.path() + QStringLiteral("/nebulift")).removeRecursively();
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("empty text") << "sz" << QVariant(QString());
        QTest::newRow("plain") << "sz" << QVariant(QStringLiteral("ftp.example.org"));
        QTest::newRow("quotes") << "sz" << QVariant(QStringLiteral("say \"hi\" \"\""));
        QTest::newRow("trailing backslash") << "sz" << QVariant(QStringLiteral("C:\\Astro\\M42\\"));
        QTest::newRow("unc") << "sz" << QVariant(QStringLiteral("\\\\server\\share\\\""));
        QTest::newRow("looks like syntax")
            << "sz" << QVariant(QStringLiteral("x\"=hex:01,\\\n[HKEY_CURRENT_USER\\X]"));
        QTest::newRow("non-ASCII")
            << "sz" << QVariant(QStringLiteral("Città – 星雲 \U0001F30C ÄÖÜ ß"));
        // Text that contains a line break is stored as hex(1) UTF-16 with a terminator, as
        // fileText shows, so this row and the tab and null rows test that form and not the quoted
        // one.
        QTest::newRow("line breaks") << "sz" << QVariant(QStringLiteral("a\nb\r\nc\r"));
        QTest::newRow("tab and null")
            << "sz" << QVariant(QStringLiteral("a\tb") + QChar(u'\0') + QStringLiteral("c"));
        QTest::newRow("ends in null") << "sz" << QVariant(QString(QChar(u'\0')));
        QTest::newRow("lone surrogate") << "sz" << QVariant(QString(QChar(char16_t(0xd800))));
        QTest::newRow("dword 0") << "dword" << QVariant(0);
        QTest::newRow("dword 12") << "dword" << QVariant(12);
        // Negative numbers are stored as their 32-bit pattern: -1 becomes ffffffff, and
        // readsAndKeepsForeignContent reads FFFFFFFF back as -1.
        QTest::newRow("dword -1") << "dword" << QVariant(-1);
        QTest::newRow("dword min") << "dword" << QVariant(INT_MIN);
        QTest::newRow("dword max") << "dword" << QVariant(INT_MAX);
        QTest::newRow("true") << "bool" << QVariant(true);
        QTest::newRow("false") << "bool" << QVariant(false);
        QTest::newRow("no bytes") << "bin" << QVariant(QByteArray());
        QTest::newRow("few bytes") << "bin" << QVariant(QByteArray("\x00\xff\x10", 3));
        QByteArray many;
        for (int i = 0; i < 300; ++i)
            many += char(i);
        // Three hundred bytes are too many for one hex line, so the writer has to continue the
        // value on further lines ending in a backslash.
        QTest::newRow("continued lines") << "bin" << QVariant(many);
    }

    // Each value is written, then the file is rewritten for another value (so the first one
    // goes through the parser and the writer once more) and read by a fresh store.
    void roundTrip()
    {
        QFETCH(QString, kind);
        QFETCH(QVariant, value);
        TRegistry writer(hive());
        QVERIFY(writer.OpenKey(Key, true));
        TRegistry::ValueType type = TRegistry::ValueType::None;
        if (kind == QLatin1String("sz")) {
            writer.WriteString(QStringLiteral("V"), value.toString());
            type = TRegistry::ValueType::String;
        } else if (kind == QLatin1String("dword")) {
            writer.WriteInteger(QStringLiteral("V"), value.toInt());
            type = TRegistry::ValueType::Integer;
        } else if (kind == QLatin1String("bool")) {
            writer.WriteBool(QStringLiteral("V"), value.toBool());
            // A bool is stored as a dword, so its type is Integer.
            type = TRegistry::ValueType::Integer;
        } else {
            writer.WriteBinaryData(QStringLiteral("V"), value.toByteArray());
            type = TRegistry::ValueType::Binary;
        }
        // This second write rewrites the file, so the value V passes once more through the parser
        // and the writer before the reader sees it.
        writer.WriteString(QStringLiteral("Other"), QStringLiteral("x"));

        TRegistry reader(hive());
        QVERIFY(reader.OpenKey(Key, false));
        QVERIFY(reader.ValueExists(QStringLiteral("v")));
        QCOMPARE(reader.GetDataType(QStringLiteral("V")), type);
        if (kind == QLatin1String("sz"))
            QCOMPARE(reader.ReadString(QStringLiteral("V")), value.toString());
        else if (kind == QLatin1String("dword"))
            QCOMPARE(reader.ReadInteger(QStringLiteral("V")), value.toInt());
        else if (kind == QLatin1String("bool"))
            QCOMPARE(reader.ReadBool(QStringLiteral("V")), value.toBool());
        else
            QCOMPARE(reader.ReadBinaryData(QStringLiteral("V")), value.toByteArray());
        // Written files begin with this header and use LF line endings.
        QVERIFY(ReadBytes(hive()).startsWith("Windows Registry Editor Version 5.00\n"));
    }

    void fileText()
    {
        TRegistry reg(hive());
        QVERIFY(reg.OpenKey(Key, true));
        reg.WriteString(QStringLiteral("FtpServer"), QStringLiteral("ftp.example.org"));
        reg.WriteInteger(QStringLiteral("Hours"), 12);
        reg.WriteBinaryData(QStringLiteral("Password"), QByteArray("\x01\x02", 2));
        reg.WriteString(QStringLiteral("LocalDir"), QStringLiteral("C:\\a \"b\" ß"));
        reg.WriteString(QStringLiteral("Note"), QStringLiteral("a\nb"));
        reg.WriteBool(QStringLiteral("DeleteZip"), true);
        reg.WriteInteger(QStringLiteral("Hours"), -2);
        // Hours keeps its first place when it is overwritten and holds -2 as fffffffe. In the
        // text, backslash and quote are escaped and ß becomes the UTF-8 bytes c3 9f. The line
        // break in Note moves it to hex(1), UTF-16LE with two terminating zero bytes, and the bool
        // is a dword of 1.
        QCOMPARE(ReadBytes(hive()), QByteArray("Windows Registry Editor Version 5.00\n"
                                               "\n"
                                               "[HKEY_CURRENT_USER\\Software\\Nebulift]\n"
                                               "\"FtpServer\"=\"ftp.example.org\"\n"
                                               "\"Hours\"=dword:fffffffe\n"
                                               "\"Password\"=hex:01,02\n"
                                               "\"LocalDir\"=\"C:\\\\a \\\"b\\\" \xc3\x9f\"\n"
                                               "\"Note\"=hex(1):61,00,0a,00,62,00,00,00\n"
                                               "\"DeleteZip\"=dword:00000001\n"));
    }

    // A file as regedit or a person writes it: byte order mark, CRLF, comments, continued
    // hex lines, upper-case digits, other programs' keys and types, a default value. All of
    // it survives our next write.
    void readsAndKeepsForeignContent()
    {
        // Values of types that this program does not write, plus a default value (@), under a key
        // that belongs to another program. The store must keep all of them when it rewrites the
        // file.
        const QByteArray foreign = "\"Path\"=hex(2):25,00,48,00,00,00\r\n"
                                   "\"List\"=hex(7):61,00,00,00,00,00\r\n"
                                   "@=\"default\"\r\n";
        // The Blob line holds 23 bytes, 00 to 16, and the continued line adds 17 and 18. That
        // makes the 25 bytes that are checked below, with 0x18 at index 24.
        WriteBytes(hive(), "\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n"
                           "\r\n"
                           "; kept by hand\r\n"
                           "[HKEY_CURRENT_USER\\Software\\Other]\r\n" +
                               foreign +
                               "\r\n"
                               "[HKEY_CURRENT_USER\\Software\\Nebulift]\r\n"
                               "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,"
                               "11,12,13,14,15,16,\\\r\n"
                               "  17,18\r\n"
                               "\"Count\"=dword:FFFFFFFF\r\n"
                               "\"Name\"=\"x\"\r\n");
        TRegistry reg(hive());
        QVERIFY(reg.OpenKey(Key, false));
        QCOMPARE(reg.ReadBinaryData(QStringLiteral("Blob")).size(), 25);
        QCOMPARE(reg.ReadBinaryData(QStringLiteral("Blob")).at(24), char(0x18));
        QCOMPARE(reg.ReadInteger(QStringLiteral("Count")), -1);
        QCOMPARE(reg.ReadString(QStringLiteral("NAME")), QStringLiteral("x"));
        reg.WriteString(QStringLiteral("Name"), QStringLiteral("y"));

        const QByteArray after = ReadBytes(hive());
        // The foreign lines come back unchanged except that CRLF is now LF.
        QVERIFY(after.contains(QByteArray(foreign).replace("\r\n", "\n")));
        TRegistry other(hive());
        QVERIFY(other.OpenKey(QStringLiteral("Software\\Other"), false));
        QCOMPARE(other.GetDataType(QStringLiteral("Path")), TRegistry::ValueType::ExpandString);
        // hex(2) is read as an expandable string. Its UTF-16LE bytes followed by a zero terminator
        // give "%H".
        QCOMPARE(other.ReadString(QStringLiteral("Path")), QStringLiteral("%H"));
        QCOMPARE(other.GetDataType(QStringLiteral("List")), TRegistry::ValueType::Other);
        // The empty name reads the default value written as @.
        QCOMPARE(other.ReadString(QString()), QStringLiteral("default"));
        // A leading backslash in the key path is accepted. A read-only open of a key that is not
        // in the file fails, but a key that is only the parent of stored keys counts as present.
        QVERIFY(other.OpenKey(QStringLiteral("\\Software\\Nebulift"), false));
        QCOMPARE(other.ReadString(QStringLiteral("Name")), QStringLiteral("y"));
        QCOMPARE(other.ReadBinaryData(QStringLiteral("Blob")).size(), 25);
        QVERIFY(!other.OpenKey(QStringLiteral("\\Software\\Missing"), false));
        QVERIFY(other.OpenKey(QStringLiteral("\\Software"), false)); // a parent of stored keys
    }

    void wrongType_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("read");
        QTest::newRow("text as integer") << "sz"
                                         << "int";
        QTest::newRow("text as bool") << "sz"
                                      << "bool";
        QTest::newRow("text as binary") << "sz"
                                        << "bin";
        QTest::newRow("dword as text") << "dword"
                                       << "sz";
        QTest::newRow("dword as binary") << "dword"
                                         << "bin";
        QTest::newRow("binary as integer") << "bin"
                                           << "int";
        QTest::newRow("binary as text") << "bin"
                                        << "sz";
    }

    void wrongType()
    {
        QFETCH(QString, stored);
        QFETCH(QString, read);
        TRegistry reg(hive());
        QVERIFY(reg.OpenKey(Key, true));
        const QString name = QStringLiteral("Hours");
        if (stored == QLatin1String("sz"))
            reg.WriteString(name, QStringLiteral("12"));
        else if (stored == QLatin1String("dword"))
            reg.WriteInteger(name, 12);
        else
            reg.WriteBinaryData(name, QByteArray("\x0c\0\0\0", 4));
        const QString error = ErrorOf([&] {
            if (read == QLatin1String("sz"))
                reg.ReadString(name);
            else if (read == QLatin1String("int"))
                reg.ReadInteger(name);
            else if (read == QLatin1String("bool"))
                reg.ReadBool(name);
            else
                reg.ReadBinaryData(name);
        });
        // The message says where the value stands, so that it can be mended by hand.
        QCOMPARE(error, QStringLiteral("Invalid data type for 'Hours' (settings file '%1', line 4)")
                            .arg(hive()));
    }

    void failedWrite_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason"); // what the message ends with
        QTest::newRow("no key open") << "closed" << QStringLiteral("no settings key is open");
        QTest::newRow("folder blocked by a file")
            << "blocked" << QString::fromLocal8Bit(std::strerror(ENOTDIR));
        QTest::newRow("file size limit (as on a full disk)")
            << "fsize" << QString::fromLocal8Bit(std::strerror(EFBIG));
        QTest::newRow("name with a line break")
            << "name" << QStringLiteral("the name holds a control character");
    }

    // A write that cannot be stored names the value and carries the system's reason; the file
    // is left as it was.
    void failedWrite()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        QString path = hive();
        QString name = QStringLiteral("Hours");
        if (how == QLatin1String("blocked")) {
            // A file stands where the folder should be: the key cannot be created and the
            // first write says which value was lost, and why.
            WriteBytes(m_dir.path() + QStringLiteral("/nebulift/blocker"), "x");
            // One part of the path is a regular file, so creating the folders fails with ENOTDIR.
            path = m_dir.path() + QStringLiteral("/nebulift/blocker/sub/HKEY.reg");
        } else if (how == QLatin1String("name")) {
            name = QStringLiteral("A\nB");
        }
        TRegistry reg(path);
        // Only the blocked path cannot be opened for creation. The other rows get a file with a
        // key open.
        QCOMPARE(reg.OpenKey(Key, true), how != QLatin1String("blocked"));
        // Writing Before first gives a real file whose bytes must still be the same after the
        // failed write.
        if (reg.KeyIsOpen())
            reg.WriteString(QStringLiteral("Before"), QStringLiteral("x"));
        if (how == QLatin1String("closed"))
            reg.CloseKey();
        const QByteArray before = ReadBytes(path);

        struct rlimit oldLimit = {};
        ::getrlimit(RLIMIT_FSIZE, &oldLimit);
        if (how == QLatin1String("fsize")) {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = oldLimit;
            // Sixteen bytes is less than the 37-byte header line, so any rewrite of the hive goes
            // over the limit.
            small.rlim_cur = 16;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        // The old limit is restored right after the write and before any check, because a failed
        // check returns early and the next tests must be able to write.
        const QString error = ErrorOf([&] { reg.WriteInteger(name, 12); });
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);

        QVERIFY2(error.startsWith(QStringLiteral("Failed to set data for '%1'").arg(name)),
                 qPrintable(error));
        QVERIFY2(error.endsWith(QStringLiteral(": ") + reason), qPrintable(error));
        // For the two system errors the message also gives the folder of the hive, so that the
        // place that failed can be found.
        if (how == QLatin1String("blocked") || how == QLatin1String("fsize"))
            QVERIFY2(error.contains(QFileInfo(path).absolutePath()), qPrintable(error));
        QCOMPARE(ReadBytes(path), before);
        QVERIFY(TempFilesBeside(hive()).isEmpty());
        // Hours was never stored, and in the blocked case the file does not even exist, so a fresh
        // store reports the read as failed.
        QCOMPARE(ErrorOf([&] { TRegistry(path).ReadInteger(QStringLiteral("Hours")); }),
                 QStringLiteral("Failed to get data for 'Hours'"));
    }

    // Values written as one batch reach the file together or not at all; values that exist
    // already are kept by the Create forms, and a batch that changes nothing leaves the file.
    void batchIsOneWrite()
    {
        TRegistry reg(hive());
        QVERIFY(reg.OpenKey(Key, true));
        reg.WriteString(QStringLiteral("FtpServer"), QStringLiteral("old"));
        int renames = 0;
        // The hook runs once before each rename of a new file over the hive, so counting its calls
        // counts the rewrites.
        reg.SetBeforeRenameHook([&](const QString&) { ++renames; });
        TRegistry::Batch batch;
        batch.WriteString(QStringLiteral("FtpServer"), QStringLiteral("new"));
        batch.WriteInteger(QStringLiteral("Hours"), 6);
        batch.WriteBinaryData(QStringLiteral("Password"), QByteArray("\x01", 1));
        // FtpServer already exists, so this Create keeps "new". DeleteZip is missing and gets 1.
        batch.CreateString(QStringLiteral("FtpServer"), QStringLiteral("default"));
        batch.CreateInteger(QStringLiteral("DeleteZip"), 1);
        reg.WriteBatch(batch);
        QCOMPARE(renames, 1);
        QCOMPARE(reg.ReadString(QStringLiteral("FtpServer")), QStringLiteral("new"));
        QCOMPARE(reg.ReadInteger(QStringLiteral("Hours")), 6);
        QCOMPARE(reg.ReadInteger(QStringLiteral("DeleteZip")), 1);
        // Applied again, the batch changes nothing, so no rename happens and the count stays 1.
        reg.WriteBatch(batch);
        QCOMPARE(renames, 1);

        const QByteArray before = ReadBytes(hive());
        // A throw from the hook comes after the new file is written and before it replaces the
        // hive. It stands for a failure at that point.
        reg.SetBeforeRenameHook([](const QString&) { throw std::runtime_error("power cut"); });
        TRegistry::Batch lost;
        lost.WriteString(QStringLiteral("FtpServer"), QStringLiteral("lost"));
        lost.WriteInteger(QStringLiteral("Hours"), 7);
        lost.WriteString(QStringLiteral("UserId"), QStringLiteral("lost"));
        // With three values the message names the first one and counts the other two.
        QCOMPARE(
            ErrorOf([&] { reg.WriteBatch(lost); }),
            QStringLiteral("Failed to set data for 'FtpServer' and 2 other values: power cut"));
        QCOMPARE(ReadBytes(hive()), before);
    }

    // A file with many values is parsed once, not once per value read: reading all of 10,000
    // values ends (it took minutes when every read parsed the file again).
    void manyValuesReadOnce()
    {
        const int count = 10000;
        QByteArray text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\"
                          "Nebulift]\n";
        for (int i = 0; i < count; ++i)
            text += "\"Value" + QByteArray::number(i) +
                    "\"=dword:" + QByteArray::number(i, 16).rightJustified(8, '0') + '\n';
        WriteBytes(hive(), text);
        TRegistry reg(hive());
        QVERIFY(reg.OpenKey(Key, false));
        for (int i = 0; i < count; ++i) {
            if (reg.ReadInteger(QStringLiteral("VALUE%1").arg(i)) != i)
                QFAIL(qPrintable(QStringLiteral("Value%1 reads wrong").arg(i)));
        }
        // A replaced file is seen at once.
        TRegistry(hive()).OpenKey(Key, false);
        TRegistry other(hive());
        QVERIFY(other.OpenKey(Key, false));
        // A second store rewrites the file. reg must notice that the file was replaced and parse
        // it again instead of serving its earlier copy.
        other.WriteInteger(QStringLiteral("Value7"), 70);
        QCOMPARE(reg.ReadInteger(QStringLiteral("Value7")), 70);
        // After that new parse the values that did not change still read correctly.
        QCOMPARE(reg.ReadInteger(QStringLiteral("Value9999")), 9999);
    }

    void corruptHive_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("line");
        const QByteArray head = "Windows Registry Editor Version 5.00\n\n"
                                "[HKEY_CURRENT_USER\\Software\\Nebulift]\n";
        QTest::newRow("wrong header") << QByteArray("REGEDIT4\n\n[HKEY_CURRENT_USER]\n") << 1;
        QTest::newRow("value before key")
            << QByteArray("Windows Registry Editor Version 5.00\n\"A\"=\"b\"\n") << 2;
        QTest::newRow("open quote") << head + "\"A\"=\"b\n" << 4;
        QTest::newRow("unknown escape") << head + "\"A\"=\"x\\ny\"\n" << 4;
        QTest::newRow("text after value") << head + "\"A\"=\"b\" c\n" << 4;
        QTest::newRow("bad dword") << head + "\"A\"=\"b\"\n\"H\"=dword:xyz\n" << 5;
        QTest::newRow("dword too long") << head + "\"H\"=dword:123456789\n" << 4;
        QTest::newRow("bad byte") << head + "\"B\"=hex:01,zz\n" << 4;
        // A hex value that is continued past the end of the file is reported at the line where the
        // value begins.
        QTest::newRow("ends inside value") << head + "\"B\"=hex:01,\\\n" << 4;
        QTest::newRow("unknown type") << head + "\"B\"=qword:1\n" << 4;
        QTest::newRow("key not closed") << head + "[HKEY_CURRENT_USER\\Software\n" << 4;
        QTest::newRow("stray text") << head + "FtpServer=x\n" << 4;
        QTest::newRow("not UTF-8") << head + "\"A\"=\"ok\"\n\"B\"=\"\xff\xfe\"\n" << 5;
    }

    // A hive that does not parse is reported with its name and line by every operation and
    // is never overwritten.
    void corruptHive()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, line);
        TRegistry reg(hive());
        // The key is opened while the file is still valid. The corrupt content written afterwards
        // must be noticed by the open store as well as by a new one.
        QVERIFY(reg.OpenKey(Key, true));
        WriteBytes(hive(), content);

        const QString expected = QStringLiteral("line %1").arg(line);
        const std::function<void()> actions[] = {
            [&] { reg.WriteString(QStringLiteral("A"), QStringLiteral("new")); },
            [&] { reg.ReadString(QStringLiteral("A")); },
            [&] { TRegistry(hive()).OpenKey(Key, true); },
        };
        for (const auto& action : actions) {
            const QString error = ErrorOf(action);
            QVERIFY2(error.contains(hive()) && error.contains(expected), qPrintable(error));
        }
        // None of the three failing operations wrote the file.
        QCOMPARE(ReadBytes(hive()), content);
    }

    void defaultPathFollowsXdg()
    {
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", "/somewhere/conf");
        QCOMPARE(TRegistry::DefaultHivePath(),
                 QStringLiteral("/somewhere/conf/nebulift/HKEY_CURRENT_USER.reg"));
        // When XDG_CONFIG_HOME is unset the path falls back to .config under the home folder.
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(TRegistry::DefaultHivePath(),
                 QDir::homePath() + QStringLiteral("/.config/nebulift/HKEY_CURRENT_USER.reg"));
        qputenv("XDG_CONFIG_HOME", saved);
        // A TRegistry built without a path uses the default hive path from the restored
        // environment.
        QCOMPARE(TRegistry().HivePath(),
                 QString::fromLocal8Bit(saved) + QStringLiteral("/nebulift/HKEY_CURRENT_USER.reg"));
    }

    // Two programs writing at the same time: every value of both ends up in the file.
    void concurrentWritersMerge()
    {
        // Each helper makes 150 single writes, with texts at even and numbers at odd indexes.
        // Every write has to keep the values the other process stored in the meantime, or some of
        // them would be missing below.
        const int count = 150;
        QProcess a;
        QProcess b;
        a.start(Helper(),
                {hive(), QStringLiteral("many"), QStringLiteral("A"), QString::number(count)});
        b.start(Helper(),
                {hive(), QStringLiteral("many"), QStringLiteral("B"), QString::number(count)});
        for (QProcess* p : {&a, &b}) {
            // The 240-second wait leaves room for the 300 rewrites in total that the two processes
            // make while taking turns.
            QVERIFY2(p->waitForFinished(240000), qPrintable(p->errorString()));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
        }
        TRegistry reg(hive());
        QVERIFY(reg.OpenKey(Key, false));
        for (const QString& prefix : {QStringLiteral("A"), QStringLiteral("B")}) {
            for (int i = 0; i < count; ++i) {
                const QString name = prefix + QString::number(i);
                if (i % 2 == 0)
                    QCOMPARE(reg.ReadString(name), QStringLiteral("text %1").arg(i));
                else
                    QCOMPARE(reg.ReadInteger(name), i);
            }
        }
        // After both processes finish, no temporary file from the write-then-rename is left.
        QVERIFY(TempFilesBeside(hive()).isEmpty());
    }

    void fileModeStaysPrivate_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 000") << 0;
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 277") << 0277;
    }

    // The file is private whatever the umask, and stays private when someone widened it; every
    // folder made for it is the user's alone.
    void fileModeStaysPrivate()
    {
        QFETCH(int, mask);
        QDir(m_dir.path() + QStringLiteral("/config")).removeRecursively();
        const QString deep = m_dir.path() + QStringLiteral("/config/nebulift/HKEY.reg");
        // The whole store setup and both writes run under the row's umask, which is restored
        // before the checks so that an early return cannot leave it in force.
        const mode_t oldMask = ::umask(mode_t(mask));
        // This path requires two new folders, config and config/nebulift. Both must end up 0700
        // whatever the umask.
        TRegistry deepReg(deep);
        const bool deepOpened = deepReg.OpenKey(Key, true);
        TRegistry reg(hive());
        const bool opened = reg.OpenKey(Key, true);
        reg.WriteString(QStringLiteral("A"), QStringLiteral("1"));
        const mode_t first = ModeOf(hive());
        ::chmod(QFile::encodeName(hive()).constData(), 0644);
        reg.WriteString(QStringLiteral("B"), QStringLiteral("2"));
        ::umask(oldMask);
        QVERIFY(opened);
        QVERIFY(deepOpened);
        QCOMPARE(ModeOf(m_dir.path() + QStringLiteral("/config")), mode_t(0700));
        QCOMPARE(ModeOf(m_dir.path() + QStringLiteral("/config/nebulift")), mode_t(0700));
        QCOMPARE(ModeOf(deep), mode_t(0600));
        QCOMPARE(first, mode_t(0600));
        QCOMPARE(ModeOf(hive()), mode_t(0600));
        QCOMPARE(ModeOf(QFileInfo(hive()).absolutePath()), mode_t(0700));
        // The lock file that sits beside the hive is private as well.
        QCOMPARE(ModeOf(hive() + QStringLiteral(".lock")), mode_t(0600));
    }

    // A program that dies between writing the new file and renaming it leaves the old file
    // whole; its leftover is never read and goes with the next write.
    void crashBeforeRenameKeepsOldFile()
    {
        {
            // The inner block destroys this store before the helper process starts.
            TRegistry reg(hive());
            QVERIFY(reg.OpenKey(Key, true));
            reg.WriteString(QStringLiteral("FtpServer"), QStringLiteral("ftp.example.org"));
        }
        const QByteArray before = ReadBytes(hive());
        QProcess p;
        // In crash mode the helper ends with _exit(3) from its hook, after the new file is written
        // and before the rename.
        p.start(Helper(),
                {hive(), QStringLiteral("crash"), QStringLiteral("Lost"), QStringLiteral("value")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 3);
        QCOMPARE(ReadBytes(hive()), before);
        const QStringList leftovers = TempFilesBeside(hive());
        // Exactly one leftover is found, and it holds the lost value, so the hook fired only after
        // the whole new file had been written.
        QCOMPARE(leftovers.size(), 1);
        QVERIFY(ReadBytes(QFileInfo(hive()).absolutePath() + u'/' + leftovers.first())
                    .contains("\"Lost\"=\"value\""));

        TRegistry reg(hive());
        QVERIFY(reg.OpenKey(Key, false));
        // The leftover is never parsed, so the lost value does not appear.
        QVERIFY(!reg.ValueExists(QStringLiteral("Lost")));
        reg.WriteString(QStringLiteral("UserId"), QStringLiteral("me"));
        // The next successful write removes the leftover.
        QVERIFY(TempFilesBeside(hive()).isEmpty());
        QCOMPARE(reg.ReadString(QStringLiteral("FtpServer")), QStringLiteral("ftp.example.org"));
        QVERIFY(!reg.ValueExists(QStringLiteral("Lost")));
    }

    // A write abandoned before the rename reports the value and cleans up after itself.
    void abandonedWriteReportsAndKeepsOldFile()
    {
        TRegistry reg(hive());
        QVERIFY(reg.OpenKey(Key, true));
        reg.WriteInteger(QStringLiteral("Hours"), 12);
        const QByteArray before = ReadBytes(hive());
        QString seenTemp;
        // The hook gets the path of the new temporary file. Throwing from it abandons the write
        // before the rename.
        reg.SetBeforeRenameHook([&](const QString& temp) {
            seenTemp = temp;
            throw std::runtime_error("power cut");
        });
        QCOMPARE(ErrorOf([&] { reg.WriteInteger(QStringLiteral("Hours"), 24); }),
                 QStringLiteral("Failed to set data for 'Hours': power cut"));
        QVERIFY(!seenTemp.isEmpty());
        // The abandoned temporary file was deleted and the old value is still in place.
        QVERIFY(!QFile::exists(seenTemp));
        QCOMPARE(ReadBytes(hive()), before);
        QCOMPARE(reg.ReadInteger(QStringLiteral("Hours")), 12);
    }
};

NEBULIFT_TEST_CORE_MAIN(TestRegistry)
#include "tst_registry.moc"
