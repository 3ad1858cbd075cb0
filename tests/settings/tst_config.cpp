/*
 * Tests TConfig against its settings store. The constructor reads every value under
 * Software\Nebulift, or creates it with its default and type, and throws on a value of the wrong
 * type. Some values it corrects in the record only, and the store sees those corrections when Save
 * runs or the record is destroyed. Password and KeyPassphrase are stored sealed by ProtectData,
 * and one that cannot be opened is never written over. Store() opens its own TRegistry on the same
 * key so checks see what another reader would. The config_writer helper runs parallel, killed and
 * racing saves. init deletes the settings file, not the key file.
 */
#include "platform/error/UserError.h"
#include "platform/protect/Protect.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"
#include "settings/Config.h"
#include "tests/support/Checks.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QtEndian>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/stat.h>

using TestSupport::ErrorOf;

namespace {

// The key every TConfig uses; firstRun checks that KeyPath equals it.
const QString Key = QStringLiteral("Software\\Nebulift");

QString Hive()
{
    return TRegistry::DefaultHivePath();
}

// The store as another program (or the next run) sees it.
std::unique_ptr<TRegistry> Store()
{
    // A new TRegistry on each call, so checks read through the store and not through any TConfig
    // the test holds.
    auto reg = std::make_unique<TRegistry>();
    reg->OpenKey(Key, true);
    return reg;
}

// Empty when the file cannot be opened, which TornRecord reports as "no file".
QByteArray RawHive()
{
    QFile f(Hive());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Spells text as UTF-16LE by hand, low byte first: "pw1" gives the bytes 70 00 77 00 31 00; a
// character outside the 16-bit range comes out as its two surrogate units.
QByteArray Utf16Le(const QString& text)
{
    QByteArray out;
    for (const QChar c : text) {
        out += char(c.unicode() & 0xff);
        out += char(c.unicode() >> 8);
    }
    return out;
}

// "61,62" (as the file lists bytes) and "6162".
QList<QByteArray> HexForms(const QByteArray& bytes)
{
    // Used with the plain bytes to prove a secret appears in the raw file in no spelling at all.
    return {bytes.toHex(','), bytes.toHex()};
}

QString Helper()
{
    // The helper program is expected beside the test executable.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/config_writer");
}

// Whether the record in the store, read as one snapshot of the file, is the whole record of
// one save by config_writer (every value derived from the same number). Empty when it is,
// else what does not fit.
QString TornRecord()
{
    // The whole file is read once and parsed from that copy, so a save landing during the check
    // cannot mix two versions within one comparison.
    const QByteArray bytes = RawHive();
    if (bytes.isEmpty())
        return QStringLiteral("no file");
    const RegFile::Hive hive = RegFile::Parse(bytes, Hive());
    const RegFile::Key* key = hive.find(QStringLiteral("HKEY_CURRENT_USER\\") + Key);
    if (!key)
        return QStringLiteral("no key");
    const auto text = [&](const char* name) {
        const RegFile::Value* v = key->find(QLatin1String(name));
        return v ? RegFile::DecodeString(v->data) : QStringLiteral("<missing>");
    };
    const auto number = [&](const char* name) -> qint64 {
        const RegFile::Value* v = key->find(QLatin1String(name));
        if (!v || v->data.size() != 4)
            return -1;
        // Read as unsigned 32-bit little-endian into a qint64, so a large stored value stays
        // positive.
        return qFromLittleEndian<quint32>(v->data.constData());
    };
    // Every other value is checked against this number. For n = 1003 the helper's values are
    // "s1003", "u1003", "/h1003", "p1003" and "e1003". RecentFiles is 1 because 1003 is odd, and
    // DeleteZip is 0 because 1003 % 3 is 1. A missing Hours gives n = -1, whose tag matches
    // nothing.
    const qint64 n = number("Hours");
    const QString tag = QString::number(n);
    const RegFile::Value* sealed = key->find(QStringLiteral("Password"));
    // A missing Password value and one that does not open both give nullopt, which is reported as
    // wrong.
    const std::optional<QByteArray> password = sealed ? UnprotectData(sealed->data) : std::nullopt;
    QStringList wrong;
    if (text("FtpServer") != QStringLiteral("s") + tag)
        wrong << text("FtpServer");
    if (text("UserId") != QStringLiteral("u") + tag)
        wrong << text("UserId");
    if (text("HostDir") != QStringLiteral("/h") + tag)
        wrong << text("HostDir");
    if (text("PrefixZipFile") != QStringLiteral("p") + tag)
        wrong << text("PrefixZipFile");
    if (text("FileExt") != QStringLiteral("e") + tag)
        wrong << text("FileExt");
    if (number("RecentFiles") != (n % 2 != 0 ? 1 : 0))
        wrong << QStringLiteral("RecentFiles");
    if (number("DeleteZip") != (n % 3 == 0 ? 1 : 0))
        wrong << QStringLiteral("DeleteZip");
    // The stored password is compared as UTF-16LE bytes of "pw" plus the tag.
    if (!password || *password != Utf16Le(QStringLiteral("pw") + tag))
        wrong << QStringLiteral("Password");
    // The list holds the mismatching text values themselves, and for numbers and the password
    // their names.
    return wrong.isEmpty() ? QString()
                           : QStringLiteral("Hours %1 with %2").arg(tag, wrong.join(u','));
}

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only the settings file goes; tests that need no key remove UserKeyPath() themselves.
    void init() { QFile::remove(Hive()); }

    // No key yet: all values are created with their defaults and types, the record holds
    // the corrected ones, and the corrections reach the store only when the record goes.
    void firstRun()
    {
        auto config = std::make_unique<TConfig>();
        // A live TConfig is reachable through Current() until it is destroyed (checked after reset
        // below).
        QCOMPARE(TConfig::Current(), config.get());
        QCOMPARE(config->KeyPath, QStringLiteral("Software\\Nebulift"));
        QCOMPARE(config->FileExt, QStringLiteral("FIT"));
        QCOMPARE(config->LocalDir, QStringLiteral("/"));
        QCOMPARE(config->Hours, 12);
        QVERIFY(config->RecentFiles);
        QVERIFY(config->DeleteZip);
        QVERIFY(!config->AllowZip64);
        QVERIFY(!config->FitsCompression);
        QVERIFY(!config->NightLog);
        QVERIFY(config->FtpServer.isEmpty() && config->UserId.isEmpty() &&
                config->Password.isEmpty() && config->HostDir.isEmpty() &&
                config->PrefixZipFile.isEmpty());

        // The store already holds every value right after construction, with FileExt still empty
        // while the record holds "FIT".
        auto reg = Store();
        using VT = TRegistry::ValueType;
        for (const char* text : {"FtpServer", "UserId", "PrefixZipFile", "HostDir", "FileExt"}) {
            const QString name = QLatin1String(text);
            QCOMPARE(reg->GetDataType(name), VT::String);
            QCOMPARE(reg->ReadString(name), QString());
        }
        QCOMPARE(reg->ReadString(QStringLiteral("LocalDir")), QStringLiteral("/"));
        // Even an empty password is stored as a sealed blob that opens to zero bytes.
        QCOMPARE(reg->GetDataType(QStringLiteral("Password")), VT::Binary);
        QCOMPARE(UnprotectData(reg->ReadBinaryData(QStringLiteral("Password"))).value(),
                 QByteArray());
        QCOMPARE(reg->ReadInteger(QStringLiteral("Hours")), 12);
        QCOMPARE(reg->ReadInteger(QStringLiteral("RecentFiles")), 1);
        QCOMPARE(reg->ReadInteger(QStringLiteral("DeleteZip")), 1);
        QCOMPARE(reg->ReadInteger(QStringLiteral("RenameUploads")), 1);
        QCOMPARE(reg->ReadInteger(QStringLiteral("Retries")), 3);
        QVERIFY(config->RenameUploads);
        QCOMPARE(config->Retries, 3);
        QCOMPARE(reg->ReadString(QStringLiteral("RetryPauses")), QStringLiteral("5,15,45"));
        QCOMPARE(reg->GetDataType(QStringLiteral("AllowZip64")), VT::Integer);
        QCOMPARE(reg->ReadInteger(QStringLiteral("AllowZip64")), 0);
        for (const char* text : {"FitsCompression", "NightLog"}) {
            QCOMPARE(reg->GetDataType(QLatin1String(text)), VT::Integer);
            QCOMPARE(reg->ReadInteger(QLatin1String(text)), 0);
        }
        QCOMPARE(reg->ReadInteger(QStringLiteral("AutoRunInterval")), 2000);
        QCOMPARE(config->AutoRunInterval, 2000);

        // Destruction writes the record back: only now does the store's FileExt become "FIT".
        config.reset();
        QCOMPARE(TConfig::Current(), nullptr);
        QCOMPARE(reg->ReadString(QStringLiteral("FileExt")), QStringLiteral("FIT"));
    }

    void localDirCorrection_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        // Static so the folder, link and file outlive this data function and still exist when the
        // rows run.
        static QTemporaryDir dir;
        // A symbolic link pointing at the temporary folder itself.
        QFile::link(dir.path(), dir.path() + QStringLiteral("/link"));
        QFile file(dir.path() + QStringLiteral("/plain.fit"));
        // Opening for writing creates the file, so the row tests a path that exists but is no
        // folder.
        file.open(QIODevice::WriteOnly);
        QTest::newRow("existing folder") << dir.path() << true;
        QTest::newRow("link to a folder") << dir.path() + QStringLiteral("/link") << true;
        QTest::newRow("deleted folder") << dir.path() + QStringLiteral("/gone") << false;
        QTest::newRow("a file") << file.fileName() << false;
        QTest::newRow("Windows drive") << QStringLiteral("C:\\") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void localDirCorrection()
    {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        Store()->WriteString(QStringLiteral("LocalDir"), stored);
        Store()->WriteString(QStringLiteral("FileExt"), QStringLiteral("jpg"));
        TConfig config;
        // Only a path that is an existing folder (a link to one included) is kept; all other rows
        // read as "/". FileExt shows that other values are read unchanged.
        QCOMPARE(config.LocalDir, kept ? stored : QStringLiteral("/"));
        QCOMPARE(config.FileExt, QStringLiteral("jpg"));
        // The correction stays in the record; the store keeps the old text until Save.
        QCOMPARE(Store()->ReadString(QStringLiteral("LocalDir")), stored);
        config.Save();
        QCOMPARE(Store()->ReadString(QStringLiteral("LocalDir")), config.LocalDir);
    }

    // An older plain-text password is read as it is and leaves the store only sealed: the
    // raw file holds it in no form, neither as text nor as the bytes of either encoding.
    void plainPasswordIsSealedAtClose()
    {
        const QString password = QStringLiteral("S3cr3t-Pässwörd");
        Store()->WriteString(QStringLiteral("Password"), password);
        // Checks that the fixture really holds the text in the clear, so the absence checked later
        // means something.
        QVERIFY(RawHive().contains(password.toUtf8())); // the fixture really is in the clear
        {
            TConfig config;
            QCOMPARE(config.Password, password);
        }
        // The record's destruction at the end of the block rewrote Password as a sealed binary
        // value.
        auto reg = Store();
        QCOMPARE(reg->GetDataType(QStringLiteral("Password")), TRegistry::ValueType::Binary);
        const QByteArray raw = RawHive();
        // UTF-8 and UTF-16LE bytes, each also in both hex spellings the file may use.
        QList<QByteArray> forms = {password.toUtf8(), Utf16Le(password)};
        forms += HexForms(password.toUtf8());
        forms += HexForms(Utf16Le(password));
        for (const QByteArray& form : forms)
            QVERIFY2(!raw.contains(form), form.constData());

        TConfig again;
        QCOMPARE(again.Password, password);
        again.Password = QStringLiteral("changed");
        again.Save();
        // The temporary record is built and destroyed in this one expression; its destructor
        // writes the same values back.
        QCOMPARE(TConfig().Password, QStringLiteral("changed"));
    }

    void unreadablePasswordIsKept_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");   // what the problem text must say
        QTest::addColumn<bool>("recoverable"); // the password comes back with the right key
        // reason is text the problem message must contain; recoverable means that putting the
        // original key back opens the password again.
        QTest::newRow("key missing") << "no key"
                                     << "is missing" << true;
        QTest::newRow("key changed") << "other key"
                                     << "the key has changed" << true;
        QTest::newRow("key readable by others") << "key 0644"
                                                << "chmod 600" << true;
        QTest::newRow("key file damaged") << "short key"
                                          << "holds 5 bytes" << true;
        QTest::newRow("value tampered") << "tampered"
                                        << "the key has changed" << false;
        QTest::newRow("value cut short") << "truncated"
                                         << "damaged" << false;
        QTest::newRow("no bytes") << "empty"
                                  << "damaged" << false;
    }

    // A stored password that cannot be decrypted is never written back: not on save, not
    // sealed over with an empty password by a new key. The record says why, and with the
    // right key back the password is intact.
    void unreadablePasswordIsKept()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        QFETCH(bool, recoverable);
        // With no key, the first save makes a fresh key, captured below as 32 bytes.
        QFile::remove(UserKeyPath());
        {
            TConfig config;
            config.Password = QStringLiteral("secret");
            config.FtpServer = QStringLiteral("ftp.example.org");
            config.Save();
        }
        QCOMPARE(TConfig().PasswordProblem(), QString());
        // A null array when the key file cannot be opened; keyBefore uses this to tell whether a
        // key file exists.
        const QByteArray key = [] {
            QFile f(UserKeyPath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QCOMPARE(key.size(), 32);
        QByteArray blob = Store()->ReadBinaryData(QStringLiteral("Password"));
        // Rewrites the key file and makes it owner-only again, so in every case but "key 0644" the
        // permissions are not what fails.
        const auto writeKey = [](const QByteArray& bytes) {
            QFile f(UserKeyPath());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
            f.close();
            QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        };
        // The first four cases change the key file; the rest change the stored blob and leave the
        // key alone.
        if (how == QLatin1String("no key")) {
            QVERIFY(QFile::remove(UserKeyPath()));
        } else if (how == QLatin1String("other key")) {
            QVERIFY(QFile::remove(UserKeyPath()));
            // No key exists now, so this call makes a new and different one.
            ProtectData("makes a new key");
        } else if (how == QLatin1String("key 0644")) {
            QVERIFY(::chmod(QFile::encodeName(UserKeyPath()).constData(), 0644) == 0);
        } else if (how == QLatin1String("short key")) {
            writeKey("short");
        } else {
            if (how == QLatin1String("tampered"))
                blob[blob.size() - 3] = char(blob.at(blob.size() - 3) ^ 0x40);
            else if (how == QLatin1String("truncated"))
                blob.truncate(10);
            else
                blob.clear();
            // The damaged blob goes back into the store and becomes the value that must survive
            // unchanged.
            Store()->WriteBinaryData(QStringLiteral("Password"), blob);
        }
        const QByteArray keyBefore = [] {
            QFile f(UserKeyPath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        {
            TConfig config;
            // The unreadable password reads as empty, while values stored beside it read normally.
            QCOMPARE(config.Password, QString());
            QCOMPARE(config.FtpServer, QStringLiteral("ftp.example.org"));
            QVERIFY2(config.PasswordProblem().startsWith(
                         QStringLiteral("The stored FTP password could not be decrypted: ")),
                     qPrintable(config.PasswordProblem()));
            QVERIFY2(config.PasswordProblem().contains(reason),
                     qPrintable(config.PasswordProblem()));
            config.HostDir = QStringLiteral("/incoming");
            config.Save(); // the other settings are stored, the password is not touched
        }                  // and the destructor does not write it either
        // Byte for byte the damaged or foreign blob is still there after Save and destruction.
        QCOMPARE(Store()->ReadBinaryData(QStringLiteral("Password")), blob);
        QCOMPARE(Store()->ReadString(QStringLiteral("HostDir")), QStringLiteral("/incoming"));
        // No key was made, changed or mended on the way.
        QCOMPARE(QFile::exists(UserKeyPath()), !keyBefore.isNull());
        if (!keyBefore.isNull()) {
            QFile f(UserKeyPath());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), keyBefore);
        }

        if (recoverable) {
            // The original key opens the untouched blob, and the problem text disappears.
            writeKey(key);
            TConfig config;
            QCOMPARE(config.PasswordProblem(), QString());
            QCOMPARE(config.Password, QStringLiteral("secret"));
        }

        // A password entered anew replaces the lost one, and the problem is gone.
        writeKey(key);
        if (!recoverable) {
            TConfig config;
            QVERIFY(!config.PasswordProblem().isEmpty());
            config.Password = QStringLiteral("new");
            config.Save();
            QCOMPARE(config.PasswordProblem(), QString());
            QCOMPARE(TConfig().Password, QStringLiteral("new"));
        }
    }

    // A new password that cannot be sealed (the key file is damaged) costs only the password:
    // the other settings are stored, and the failure is reported.
    void damagedKeyLosesOnlyThePassword()
    {
        QFile::remove(UserKeyPath());
        {
            TConfig config;
            config.Password = QStringLiteral("secret");
            config.Save();
        }
        {
            // Five bytes replace the 32-byte key, so sealing the new password must fail.
            QFile key(UserKeyPath());
            QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
            key.write("short");
        }
        {
            TConfig config;
            QCOMPARE(config.Password, QString());
            config.Password = QStringLiteral("typed again");
            config.HostDir = QStringLiteral("/incoming");
            config.Hours = 30;
            // Save reports the key path for the failed password, but the other values must still
            // be stored.
            const QString error = ErrorOf([&] { config.Save(); });
            QVERIFY2(error.contains(UserKeyPath()), qPrintable(error));
        }
        QCOMPARE(Store()->ReadString(QStringLiteral("HostDir")), QStringLiteral("/incoming"));
        QCOMPARE(Store()->ReadInteger(QStringLiteral("Hours")), 30);
        // Removed here because init removes only the settings file, and a damaged key would reach
        // later tests.
        QVERIFY(QFile::remove(UserKeyPath()));
    }

    // The pauses before another attempt as stored: a list of seconds is read as it is, a
    // text that is no such list as the default, and what is read is what is written back.
    void retryPausesRead_data()
    {
        // Each entry must be a whole number from 0 to 86400 seconds, blanks around it allowed.
        // Otherwise the whole list becomes the default 5,15,45.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QList<qint32>>("pauses");
        const QList<qint32> standard{5, 15, 45};
        QTest::newRow("default") << "5,15,45" << standard;
        QTest::newRow("no pause") << "0" << QList<qint32>{0};
        QTest::newRow("blanks around") << " 1 , 2 " << QList<qint32>{1, 2};
        QTest::newRow("a day") << "86400" << QList<qint32>{86400};
        QTest::newRow("empty") << "" << standard;
        QTest::newRow("negative") << "5,-1" << standard;
        QTest::newRow("over a day") << "86401" << standard;
        QTest::newRow("not a number") << "5,x" << standard;
        QTest::newRow("empty entry") << "5,,45" << standard;
    }

    void retryPausesRead()
    {
        QFETCH(QString, stored);
        QFETCH(QList<qint32>, pauses);
        Store()->WriteString(QStringLiteral("RetryPauses"), stored);
        {
            TConfig config;
            QCOMPARE(config.RetryPauses, pauses);
        }
        // Destruction writes back RetryPausesText of the list that was read, so " 1 , 2 " is
        // stored in that formatted spelling and a rejected text as the default.
        QCOMPARE(Store()->ReadString(QStringLiteral("RetryPauses")),
                 TConfig::RetryPausesText(pauses));
    }

    void hoursReadUnchanged_data()
    {
        // Hours is not range-checked: zero, negative and INT_MIN values are read and written back
        // unchanged.
        QTest::addColumn<int>("hours");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -5;
        QTest::newRow("lowest") << INT_MIN;
        QTest::newRow("large") << 100000;
    }

    void hoursReadUnchanged()
    {
        QFETCH(int, hours);
        Store()->WriteInteger(QStringLiteral("Hours"), hours);
        Store()->WriteInteger(QStringLiteral("RecentFiles"), 7); // any non-zero number is true
        Store()->WriteInteger(QStringLiteral("DeleteZip"), 0);
        // Here 2 and 3 read as true just as 1 does.
        Store()->WriteInteger(QStringLiteral("AllowZip64"), 2);
        Store()->WriteInteger(QStringLiteral("FitsCompression"), 1);
        Store()->WriteInteger(QStringLiteral("NightLog"), 3);
        {
            TConfig config;
            QCOMPARE(config.Hours, hours);
            QVERIFY(config.RecentFiles);
            QVERIFY(!config.DeleteZip);
            QVERIFY(config.AllowZip64);
            QVERIFY(config.FitsCompression);
            QVERIFY(config.NightLog);
        }
        QCOMPARE(Store()->ReadInteger(QStringLiteral("Hours")), hours);
        // A true flag is written back as 1, whatever non-zero number was stored.
        QCOMPARE(Store()->ReadInteger(QStringLiteral("RecentFiles")), 1);
    }

    void wrongTypeStopsConstruction_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("asText");
        QTest::newRow("Hours as text") << "Hours" << true;
        QTest::newRow("RecentFiles as text") << "RecentFiles" << true;
        QTest::newRow("FtpServer as number") << "FtpServer" << false;
        // A numeric Password is rejected, as a sealed binary value or plain text (see
        // plainPasswordIsSealedAtClose) would not be.
        QTest::newRow("Password as number") << "Password" << false;
    }

    void wrongTypeStopsConstruction()
    {
        QFETCH(QString, name);
        QFETCH(bool, asText);
        if (asText)
            Store()->WriteString(name, QStringLiteral("12"));
        else
            Store()->WriteInteger(name, 12);
        // The constructor throws, naming the value, the settings file and a line number; no record
        // remains registered as Current().
        const QString error = ErrorOf([] { TConfig config; });
        QVERIFY2(error.startsWith(QStringLiteral("Invalid data type for '%1' (settings file '%2', "
                                                 "line ")
                                      .arg(name, Hive())),
                 qPrintable(error));
        QCOMPARE(TConfig::Current(), nullptr);
    }

    void keyThatCannotBeCreated()
    {
        // XDG_CONFIG_HOME points at a plain file, so no settings folder can be made beneath it and
        // the system reports ENOTDIR.
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        QTemporaryDir dir;
        QFile blocker(dir.path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker.fileName()));
        const QString error = ErrorOf([] { TConfig config; });
        // Restored before any check, so a failing check cannot leave the changed environment to
        // later tests.
        qputenv("XDG_CONFIG_HOME", saved);
        // The first value that could not be stored, and the system's reason.
        QVERIFY2(error.startsWith(QStringLiteral("Failed to set data for 'FtpServer'")),
                 qPrintable(error));
        QVERIFY2(error.endsWith(QString::fromLocal8Bit(std::strerror(ENOTDIR))), qPrintable(error));
        QVERIFY2(error.contains(blocker.fileName()), qPrintable(error));
        QCOMPARE(TConfig::Current(), nullptr);
    }

    // Save writes every member; it reports a store that cannot take them, and the
    // destructor after it stays quiet and does not overwrite what it cannot read.
    void saveWritesAllAndReports()
    {
        {
            // Nothing calls Save; the destructor at the end of the block alone stores these
            // values.
            TConfig config;
            config.FtpServer = QStringLiteral("ftp.example.org");
            config.UserId = QStringLiteral("astro");
            config.HostDir = QStringLiteral("/upload");
            config.PrefixZipFile = QStringLiteral("M42");
            config.FileExt = QStringLiteral("CR2");
            config.Hours = 48;
            config.RecentFiles = false;
            config.DeleteZip = false;
            config.RenameUploads = false;
            config.Retries = 7;
            config.AllowZip64 = true;
        }
        auto reg = Store();
        QCOMPARE(reg->ReadInteger(QStringLiteral("RenameUploads")), 0);
        QCOMPARE(reg->ReadInteger(QStringLiteral("Retries")), 7);
        QCOMPARE(reg->ReadString(QStringLiteral("FtpServer")), QStringLiteral("ftp.example.org"));
        QCOMPARE(reg->ReadString(QStringLiteral("UserId")), QStringLiteral("astro"));
        QCOMPARE(reg->ReadString(QStringLiteral("HostDir")), QStringLiteral("/upload"));
        QCOMPARE(reg->ReadString(QStringLiteral("PrefixZipFile")), QStringLiteral("M42"));
        QCOMPARE(reg->ReadString(QStringLiteral("FileExt")), QStringLiteral("CR2"));
        QCOMPARE(reg->ReadInteger(QStringLiteral("Hours")), 48);
        QCOMPARE(reg->ReadInteger(QStringLiteral("RecentFiles")), 0);
        QCOMPARE(reg->ReadInteger(QStringLiteral("DeleteZip")), 0);
        QCOMPARE(reg->ReadInteger(QStringLiteral("AllowZip64")), 1);

        // The record is read while the file is still valid; then the file is replaced by text that
        // cannot be parsed.
        auto config = std::make_unique<TConfig>();
        const QByteArray broken = "not a settings file\n";
        QFile f(Hive());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(broken);
        f.close();
        const QString error = ErrorOf([&] { config->Save(); });
        QVERIFY2(error.contains(Hive()) && error.contains(QStringLiteral("line 1")),
                 qPrintable(error));
        config.reset();
        // The destructor after a failed Save leaves the broken file byte for byte as it was.
        QCOMPARE(RawHive(), broken);
    }

    // Two programs saving side by side, and programs killed in the middle of a save: the
    // store always holds one save's whole record, never values mixed from two.
    void wholeRecordsNeverTorn()
    {
        {
            // A first save, so that a whole record exists before the parallel saves start.
            QProcess first;
            first.start(Helper(),
                        {QStringLiteral("save"), QStringLiteral("0"), QStringLiteral("1")});
            QVERIFY(first.waitForFinished(60000) && first.exitCode() == 0);
        }
        QCOMPARE(TornRecord(), QString());

        QProcess a;
        QProcess b;
        a.start(Helper(), {QStringLiteral("save"), QStringLiteral("1000"), QStringLiteral("60")});
        b.start(Helper(), {QStringLiteral("save"), QStringLiteral("2000"), QStringLiteral("60")});
        QStringList torn;
        // Each pass parses a fresh snapshot while either writer runs, and the 3 ms waits keep the
        // loop sampling often.
        while (a.state() != QProcess::NotRunning || b.state() != QProcess::NotRunning) {
            const QString t = TornRecord();
            if (!t.isEmpty())
                torn << t;
            a.waitForFinished(3);
            b.waitForFinished(3);
        }
        for (QProcess* p : {&a, &b}) {
            QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0,
                     p->readAllStandardError().constData());
        }
        QVERIFY2(torn.isEmpty(), qPrintable(torn.join(u'\n')));
        QCOMPARE(TornRecord(), QString());

        // A fixed seed gives the same kill delays on every run: 20 plus 0..149, so 20 to 169 ms
        // after start.
        QRandomGenerator random(42);
        for (int round = 0; round < 30; ++round) {
            QProcess victim;
            victim.start(Helper(), {QStringLiteral("save"), QString::number(3000 + 100 * round),
                                    QStringLiteral("100")});
            QVERIFY(victim.waitForStarted());
            QTest::qSleep(20 + int(random.bounded(150)));
            victim.kill(); // SIGKILL: no destructor, no handler runs
            QVERIFY(victim.waitForFinished(60000));
            // Even after a kill mid-save, the file must parse to one save's whole record.
            const QString t = TornRecord();
            QVERIFY2(t.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(t)));
        }
    }

    // Two first starts at once, both finding no key and each making one: the second must take
    // the first one's key rather than replace it, or the first one's password would read back
    // empty. Both stop right before putting their key in place; the first goes on to the end,
    // then the second.
    void firstStartsRaceForTheKey()
    {
        // Both helpers share one data folder, so they share one key file, but each has its own
        // config folder and so its own settings store.
        QTemporaryDir dir;
        const QString dataHome = dir.path() + QStringLiteral("/data");
        QProcess starts[2];
        const QString passwords[2] = {QStringLiteral("first-secret"),
                                      QStringLiteral("second-secret")};
        for (int i = 0; i < 2; ++i) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
            env.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       dir.path() + QStringLiteral("/c%1").arg(i));
            starts[i].setProcessEnvironment(env);
            starts[i].start(Helper(), {QStringLiteral("race"), passwords[i]});
        }
        for (QProcess& p : starts) {
            // Both must report "ready", stopped just before placing their key, before either is
            // let go.
            while (!p.canReadLine())
                QVERIFY2(p.waitForReadyRead(30000), p.readAllStandardError().constData());
            QCOMPARE(p.readLine(), QByteArray("ready\n"));
        }
        // The first helper finishes completely before the second is sent "go", which forces the
        // second to find the first one's key already in place.
        for (QProcess& p : starts) {
            p.write("go\n");
            QVERIFY(p.waitForFinished(60000));
            QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
                     p.readAllStandardError().constData());
        }

        const QByteArray savedData = qgetenv("XDG_DATA_HOME");
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        // This process reads both stores with the shared key, switching the config folder per
        // store.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        QString read[2];
        QString problems[2];
        for (int i = 0; i < 2; ++i) {
            qputenv("XDG_CONFIG_HOME",
                    QFile::encodeName(dir.path() + QStringLiteral("/c%1").arg(i)));
            TConfig config;
            read[i] = config.Password;
            problems[i] = config.PasswordProblem();
        }
        qputenv("XDG_DATA_HOME", savedData);
        qputenv("XDG_CONFIG_HOME", savedConfig);
        for (int i = 0; i < 2; ++i) {
            // The first password only reads back if the second helper kept the first one's key
            // instead of replacing it.
            QVERIFY2(read[i] == passwords[i], qPrintable(problems[i]));
        }
        // Nothing of either key's making is left beside the key.
        QCOMPARE(QDir(dataHome + QStringLiteral("/nebulift")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("user.key")});
    }

    // New settings are in passive mode (behind a router only that works), stored as such;
    // a store that chose active mode keeps it.
    void passiveForNewSettings()
    {
        {
            TConfig config;
            QVERIFY(config.PassiveMode);
        }
        // The destructor stored the new default as 1; a stored 0 is then respected.
        QCOMPARE(Store()->ReadInteger(QStringLiteral("PassiveMode")), 1);
        Store()->WriteInteger(QStringLiteral("PassiveMode"), 0);
        TConfig again;
        QVERIFY(!again.PassiveMode);
    }

    // First show: both values created with 100 and the window placed there; stored positions
    // are applied as they are, however far off screen; SaveFormPos stores top and left.
    // A store from before the secure transfers (no Protocol, PassiveMode, KeyFile or
    // KeyPassphrase) means plain FTP in active mode; the new values are created with their
    // defaults and types, the passphrase sealed like the password.
    void secureDefaults()
    {
        // Writing these values makes the store one from before the secure transfers. This is why
        // PassiveMode reads 0 here, unlike the 1 of passiveForNewSettings.
        Store()->WriteString(QStringLiteral("FtpServer"), QStringLiteral("ftp.example.org"));
        Store()->WriteInteger(QStringLiteral("Hours"), 5);
        {
            TConfig config;
            QCOMPARE(config.Protocol, 0);
            QCOMPARE(config.UploadProtocol(), 0);
            QCOMPARE(config.ProtocolProblem(), QString());
            QVERIFY(!config.PassiveMode);
            QCOMPARE(config.Streams, 0);
            QCOMPARE(config.KeyFile, QString());
            QCOMPARE(config.KeyPassphrase, QString());
            QCOMPARE(config.FtpServer, QStringLiteral("ftp.example.org"));
        }
        auto reg = Store();
        using VT = TRegistry::ValueType;
        QCOMPARE(reg->GetDataType(QStringLiteral("Protocol")), VT::Integer);
        QCOMPARE(reg->ReadInteger(QStringLiteral("Protocol")), 0);
        QCOMPARE(reg->GetDataType(QStringLiteral("PassiveMode")), VT::Integer);
        QCOMPARE(reg->ReadInteger(QStringLiteral("PassiveMode")), 0);
        QCOMPARE(reg->GetDataType(QStringLiteral("Streams")), VT::Integer);
        QCOMPARE(reg->ReadInteger(QStringLiteral("Streams")), 0);
        QCOMPARE(reg->GetDataType(QStringLiteral("KeyFile")), VT::String);
        // The passphrase is stored sealed even when empty, like the password.
        QCOMPARE(reg->GetDataType(QStringLiteral("KeyPassphrase")), VT::Binary);
        QCOMPARE(UnprotectData(reg->ReadBinaryData(QStringLiteral("KeyPassphrase"))).value(),
                 QByteArray());
    }

    void secureRoundTrip_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("used"); // UploadProtocol()
        QTest::addColumn<bool>("passive");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QString>("passphrase");
        QTest::newRow("FTP passive") << 0 << 0 << true << ""
                                     << "";
        QTest::newRow("explicit TLS") << 1 << 1 << false << ""
                                      << "";
        QTest::newRow("implicit TLS") << 2 << 2 << true << ""
                                      << "";
        QTest::newRow("SFTP with key") << 3 << 3 << false << "/home/o/.ssh/id_ed25519"
                                       << "Sternwarte-Pässe 42";
        // Numbers this version does not know: plain FTP, said, and kept as stored.
        QTest::newRow("number 4") << 4 << 0 << false << ""
                                  << "";
        QTest::newRow("negative") << -1 << 0 << false << ""
                                  << "";
    }

    // Every new value survives a save and a new record; the passphrase is in the store in
    // no readable form.
    void secureRoundTrip()
    {
        QFETCH(int, protocol);
        QFETCH(int, used);
        QFETCH(bool, passive);
        QFETCH(QString, keyFile);
        QFETCH(QString, passphrase);
        {
            TConfig config;
            config.Protocol = protocol;
            config.PassiveMode = passive;
            config.KeyFile = keyFile;
            config.KeyPassphrase = passphrase;
            config.Save();
        }
        TConfig config;
        QCOMPARE(config.Protocol, protocol);
        QCOMPARE(config.UploadProtocol(), used);
        QCOMPARE(config.PassiveMode, passive);
        QCOMPARE(config.KeyFile, keyFile);
        QCOMPARE(config.KeyPassphrase, passphrase);
        // The problem text names the stored number and says plain FTP is used only when the stored
        // number is not the one used.
        if (used == protocol) {
            QCOMPARE(config.ProtocolProblem(), QString());
        } else {
            QVERIFY2(
                config.ProtocolProblem().contains(QStringLiteral("number %1 ").arg(protocol)) &&
                    config.ProtocolProblem().contains(QStringLiteral("plain FTP is used")),
                qPrintable(config.ProtocolProblem()));
        }
        config.Save();
        // An unknown protocol number is written back as stored, not as the plain FTP that is used.
        QCOMPARE(Store()->ReadInteger(QStringLiteral("Protocol")), protocol);
        if (!passphrase.isEmpty()) {
            // The same search as for the password: UTF-8 and UTF-16LE, raw and in both hex
            // spellings.
            const QByteArray raw = RawHive();
            QList<QByteArray> forms = {passphrase.toUtf8(), Utf16Le(passphrase)};
            forms += HexForms(passphrase.toUtf8());
            forms += HexForms(Utf16Le(passphrase));
            for (const QByteArray& form : forms)
                QVERIFY2(!raw.contains(form), form.constData());
        }
    }

    // Streams: a stored count is read as it is within 0..16 and brought into that range
    // otherwise; what the record holds is what the next record reads.
    void streamsRoundTrip_data()
    {
        // Counts are clamped to 0..16: 100 reads as 16 and -3 as 0.
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("read");
        QTest::newRow("automatic") << 0 << 0;
        QTest::newRow("four") << 4 << 4;
        QTest::newRow("the most") << 16 << 16;
        QTest::newRow("beyond the most") << 100 << 16;
        QTest::newRow("negative") << -3 << 0;
    }

    void streamsRoundTrip()
    {
        QFETCH(int, stored);
        QFETCH(int, read);
        Store()->WriteInteger(QStringLiteral("Streams"), stored);
        {
            TConfig config;
            QCOMPARE(config.Streams, read);
            config.Save();
        }
        // The clamped value, not the stored one, is what Save writes back.
        QCOMPARE(Store()->ReadInteger(QStringLiteral("Streams")), read);
        TConfig again;
        QCOMPARE(again.Streams, read);
    }

    // A passphrase that cannot be decrypted is kept, like the password, and said.
    void unreadablePassphraseIsKept()
    {
        {
            TConfig config;
            config.KeyPassphrase = QStringLiteral("phrase");
            config.Save();
        }
        const QByteArray sealed = Store()->ReadBinaryData(QStringLiteral("KeyPassphrase"));
        QByteArray tampered = sealed;
        // Flips the lowest bit of the last byte, so the blob no longer opens.
        tampered[tampered.size() - 1] = char(tampered.back() ^ 0x01);
        Store()->WriteBinaryData(QStringLiteral("KeyPassphrase"), tampered);
        {
            TConfig config;
            QCOMPARE(config.KeyPassphrase, QString());
            QVERIFY2(config.PassphraseProblem().contains(QStringLiteral("key passphrase")),
                     qPrintable(config.PassphraseProblem()));
            // Only the passphrase is affected; the password's problem text stays empty.
            QCOMPARE(config.PasswordProblem(), QString());
            config.Save();
        }
        // Save leaves the unreadable passphrase blob exactly as it was.
        QCOMPARE(Store()->ReadBinaryData(QStringLiteral("KeyPassphrase")), tampered);
    }

    void serverKey_data()
    {
        // The host is lowercased and trimmed, the default port is added only when none is given,
        // and an IPv6 address gets brackets: "::1" with 22 gives "[::1]:22".
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("defaultPort");
        QTest::addColumn<QString>("key");
        QTest::newRow("host alone") << "Ftp.Example.ORG" << 990 << "ftp.example.org:990";
        QTest::newRow("host and port") << "ftp.example.org:2121" << 990 << "ftp.example.org:2121";
        QTest::newRow("blanks") << "  host  " << 21 << "host:21";
        QTest::newRow("IPv4") << "127.0.0.1:4021" << 21 << "127.0.0.1:4021";
        QTest::newRow("IPv6 with port") << "[::1]:2121" << 21 << "[::1]:2121";
        QTest::newRow("IPv6 alone") << "::1" << 22 << "[::1]:22";
        QTest::newRow("IPv6 in brackets") << "[FE80::1]" << 990 << "[fe80::1]:990";
    }

    void serverKey()
    {
        QFETCH(QString, server);
        QFETCH(int, defaultPort);
        QFETCH(QString, key);
        QCOMPARE(TConfig::ServerKey(server, defaultPort), key);
    }

    // Pins live in their own subkey, one per server, written at once and seen by every
    // record.
    void pins()
    {
        TConfig config;
        QCOMPARE(config.PinnedCertificate(QStringLiteral("ftp.example.org:990")), QString());
        // A pin is stored at once: the second record sees it without any Save.
        config.PinCertificate(QStringLiteral("ftp.example.org:990"), QStringLiteral("SHA256:abc"));
        config.PinCertificate(QStringLiteral("other:21"), QStringLiteral("SHA256:def"));
        TConfig other;
        QCOMPARE(other.PinnedCertificate(QStringLiteral("ftp.example.org:990")),
                 QStringLiteral("SHA256:abc"));
        QCOMPARE(other.PinnedCertificate(QStringLiteral("ftp.example.org:21")), QString());
        // A pin written by one record is read by the other at the next lookup, replacing the
        // earlier fingerprint.
        other.PinCertificate(QStringLiteral("ftp.example.org:990"), QStringLiteral("SHA256:new"));
        QCOMPARE(config.PinnedCertificate(QStringLiteral("ftp.example.org:990")),
                 QStringLiteral("SHA256:new"));
        TRegistry pins;
        // The subkey exists now, so opening it without creating must succeed.
        QVERIFY(pins.OpenKey(QStringLiteral("Software\\Nebulift\\TrustedCertificates"), false));
        QCOMPARE(pins.ReadString(QStringLiteral("other:21")), QStringLiteral("SHA256:def"));
        // A value of another type pins nothing.
        pins.WriteInteger(QStringLiteral("odd:21"), 5);
        // A non-string value under the pins subkey counts as no pin.
        QCOMPARE(config.PinnedCertificate(QStringLiteral("odd:21")), QString());
    }

    void formPositions()
    {
        TConfig config;
        QWidget form;
        form.setObjectName(QStringLiteral("SelDirectoryForm"));
        form.move(7, 9);
        // Value names are the form's objectName plus "Top" or "Left". The first load finds
        // neither, so it creates both as 100 and moves the form there, ignoring its 7,9.
        config.LoadFormPos(&form);
        QCOMPARE(form.pos(), QPoint(100, 100));
        QCOMPARE(Store()->ReadInteger(QStringLiteral("SelDirectoryFormTop")), 100);
        QCOMPARE(Store()->ReadInteger(QStringLiteral("SelDirectoryFormLeft")), 100);

        Store()->WriteInteger(QStringLiteral("SelDirectoryFormTop"), 9000);
        Store()->WriteInteger(QStringLiteral("SelDirectoryFormLeft"), -5000);
        // Left 9000 and Top -5000 are applied unchanged as x = -5000, y = 9000, with no check
        // against the screen.
        config.LoadFormPos(&form);
        QCOMPARE(form.pos(), QPoint(-5000, 9000));

        form.move(321, 123);
        // Top stores the y coordinate and Left the x coordinate.
        config.SaveFormPos(&form);
        QCOMPARE(Store()->ReadInteger(QStringLiteral("SelDirectoryFormTop")), 123);
        QCOMPARE(Store()->ReadInteger(QStringLiteral("SelDirectoryFormLeft")), 321);

        Store()->WriteString(QStringLiteral("SelDirectoryFormTop"), QStringLiteral("x"));
        // A text value for Top throws the type error, and the form stays where it was.
        QVERIFY(ErrorOf([&] {
                    config.LoadFormPos(&form);
                }).startsWith(QStringLiteral("Invalid data type for 'SelDirectoryFormTop' (")));
        QCOMPARE(form.pos(), QPoint(321, 123));
    }
};

NEBULIFT_TEST_MAIN(TestConfig)
#include "tst_config.moc"
