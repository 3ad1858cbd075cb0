/*
 * Tests the TConfig settings record against a store kept in a file (the hive). The tests check
 * what construction creates and corrects, what Save and the destructor write back, how the
 * password is sealed with ProtectData and what happens when it cannot be unsealed, wrong value
 * types, and window positions. The helpers open the same key through a separate TRegistry, as
 * another program would, and search the raw hive bytes for any form of a leaked password.
 * TConfig::Current tracks the live record and must be null again after a failed construction or a
 * destruction.
 */
#include "Config.h"
#include "Protect.h"
#include "Registry.h"
#include "Checks.h"
#include "TestMain.h"
#include "UserError.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <climits>
#include <functional>
#include <memory>

using TestSupport::ErrorOf;

namespace {

// Key path the record is expected to use; firstRun compares it with KeyPath.
const QString Key = QStringLiteral("Software\\Nebulift");

// Path of the file that holds the whole store; init deletes it and RawHive reads it.
QString Hive()
{
    return TRegistry::DefaultHivePath();
}

// The store as another program (or the next run) sees it.
std::unique_ptr<TRegistry> Store()
{
    auto reg = std::make_unique<TRegistry>();
    // Each call builds its own TRegistry, so every read or write in the tests goes through a
    // separate opening of the key.
    reg->OpenKey(Key, true);
    return reg;
}

QByteArray RawHive()
{
    QFile f(Hive());
    // Yields no bytes when the file cannot be opened, for example after init removed it, so
    // containment checks then find nothing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Builds little-endian UTF-16 by hand, low byte first for each QChar: 'S' (U+0053) gives 53 00 and
// 'ä' (U+00E4) gives E4 00.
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
    return {bytes.toHex(','), bytes.toHex()};
}

} // namespace

// Each private slot is a QTest test function, and a slot ending in _data supplies rows for the
// slot of the same name, which then runs once per row.
class TestConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function, so each test starts with no key at all; the key file at
    // UserKeyPath is not removed here.
    void init() { QFile::remove(Hive()); }

    // No key yet: all ten values are created with their defaults and types, the record holds
    // the corrected ones, and the corrections reach the store only when the record goes.
    void firstRun()
    {
        // Held in a unique_ptr so the destructor can be run partway through with reset and its
        // writes checked.
        auto config = std::make_unique<TConfig>();
        QCOMPARE(TConfig::Current(), config.get());
        QCOMPARE(config->KeyPath, QStringLiteral("Software\\Nebulift"));
        QCOMPARE(config->FileExt, QStringLiteral("FIT"));
        QCOMPARE(config->LocalDir, QStringLiteral("/"));
        QCOMPARE(config->Hours, 12);
        QVERIFY(config->RecentFiles);
        QVERIFY(config->DeleteZip);
        QVERIFY(config->FtpServer.isEmpty() && config->UserId.isEmpty() &&
                config->Password.isEmpty() && config->HostDir.isEmpty() &&
                config->PrefixZipFile.isEmpty());

        // Read while the record is still alive, so this shows only what construction wrote.
        auto reg = Store();
        using VT = TRegistry::ValueType;
        for (const char* text : {"FtpServer", "UserId", "PrefixZipFile", "HostDir", "FileExt"}) {
            const QString name = QLatin1String(text);
            QCOMPARE(reg->GetDataType(name), VT::String);
            QCOMPARE(reg->ReadString(name), QString());
        }
        QCOMPARE(reg->ReadString(QStringLiteral("LocalDir")), QStringLiteral("/"));
        QCOMPARE(reg->GetDataType(QStringLiteral("Password")), VT::Binary);
        QCOMPARE(UnprotectData(reg->ReadBinaryData(QStringLiteral("Password"))).value(),
                 QByteArray());
        QCOMPARE(reg->ReadInteger(QStringLiteral("Hours")), 12);
        QCOMPARE(reg->ReadInteger(QStringLiteral("RecentFiles")), 1);
        QCOMPARE(reg->ReadInteger(QStringLiteral("DeleteZip")), 1);

        // FileExt was stored empty while the record held "FIT", so the read after reset checks
        // what the destructor wrote.
        config.reset();
        QCOMPARE(TConfig::Current(), nullptr);
        QCOMPARE(reg->ReadString(QStringLiteral("FileExt")), QStringLiteral("FIT"));
    }

    void localDirCorrection_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        // Static so the folder, its link and the file still exist when each row runs after this
        // function returns.
        static QTemporaryDir dir;
        QFile::link(dir.path(), dir.path() + QStringLiteral("/link"));
        QFile file(dir.path() + QStringLiteral("/plain.fit"));
        file.open(QIODevice::WriteOnly);
        QTest::newRow("existing folder") << dir.path() << true;
        QTest::newRow("link to a folder") << dir.path() + QStringLiteral("/link") << true;
        // Never created, so it stands for a folder that no longer exists.
        QTest::newRow("deleted folder") << dir.path() + QStringLiteral("/gone") << false;
        QTest::newRow("a file") << file.fileName() << false;
        QTest::newRow("Windows drive") << QStringLiteral("C:\\") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void localDirCorrection()
    {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        // FileExt is stored as well, to show that the other values are kept as stored while only
        // LocalDir is corrected.
        Store()->WriteString(QStringLiteral("LocalDir"), stored);
        Store()->WriteString(QStringLiteral("FileExt"), QStringLiteral("jpg"));
        TConfig config;
        QCOMPARE(config.LocalDir, kept ? stored : QStringLiteral("/"));
        QCOMPARE(config.FileExt, QStringLiteral("jpg"));
        // Construction leaves the stored LocalDir untouched; only the Save below writes the
        // corrected value back.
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
        // Without this guard, the absence checks below could pass simply because the fixture was
        // never written.
        QVERIFY(RawHive().contains(password.toUtf8())); // the fixture really is in the clear
        {
            TConfig config;
            QCOMPARE(config.Password, password);
        }
        auto reg = Store();
        QCOMPARE(reg->GetDataType(QStringLiteral("Password")), TRegistry::ValueType::Binary);
        const QByteArray raw = RawHive();
        // Six forms in all: the UTF-8 and UTF-16LE bytes, each also in comma-separated hex and
        // plain hex.
        QList<QByteArray> forms = {password.toUtf8(), Utf16Le(password)};
        forms += HexForms(password.toUtf8());
        forms += HexForms(Utf16Le(password));
        for (const QByteArray& form : forms)
            QVERIFY2(!raw.contains(form), form.constData());

        // Unsealing must give back the same text, and a changed password must survive a Save and a
        // fresh record.
        TConfig again;
        QCOMPARE(again.Password, password);
        again.Password = QStringLiteral("changed");
        again.Save();
        QCOMPARE(TConfig().Password, QStringLiteral("changed"));
    }

    void unreadablePasswordIsEmpty_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("sealed with another key") << "other key";
        QTest::newRow("tampered") << "tampered";
        QTest::newRow("cut short") << "truncated";
        QTest::newRow("no bytes") << "empty";
    }

    void unreadablePasswordIsEmpty()
    {
        QFETCH(QString, how);
        // Sealed with the current key before each row damages it in its own way.
        QByteArray blob = ProtectData(Utf16Le(QStringLiteral("secret")));
        if (how == QLatin1String("other key")) {
            // Deleting the key file and sealing anything creates a new key, so the blob now
            // belongs to a key that no longer exists.
            QVERIFY(QFile::remove(UserKeyPath()));
            ProtectData("makes a new key");
        } else if (how == QLatin1String("tampered")) {
            // Flips bit 0x40 of the third byte from the end.
            blob[blob.size() - 3] = char(blob.at(blob.size() - 3) ^ 0x40);
        } else if (how == QLatin1String("truncated")) {
            blob.chop(1);
        } else {
            blob.clear();
        }
        auto reg = Store();
        reg->WriteBinaryData(QStringLiteral("Password"), blob);
        // A readable neighbour shows that an unreadable password does not stop the other values
        // from loading.
        reg->WriteString(QStringLiteral("FtpServer"), QStringLiteral("ftp.example.org"));
        TConfig config;
        QCOMPARE(config.Password, QString());
        QCOMPARE(config.FtpServer, QStringLiteral("ftp.example.org"));
    }

    // A damaged key file costs the password, never the other settings.
    void damagedKeyLosesOnlyThePassword()
    {
        {
            TConfig config;
            config.Password = QStringLiteral("secret");
            config.Save();
        }
        {
            // Five bytes replace the key, so it can no longer unseal or seal anything.
            QFile key(UserKeyPath());
            QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
            key.write("short");
        }
        {
            TConfig config;
            QCOMPARE(config.Password, QString());
            config.HostDir = QStringLiteral("/incoming");
            config.Hours = 30;
            // Save throws, yet the checks below find HostDir and Hours in the store after both the
            // failed Save and the destructor.
            QVERIFY_THROWS_EXCEPTION(UserError, config.Save());
        }
        QCOMPARE(Store()->ReadString(QStringLiteral("HostDir")), QStringLiteral("/incoming"));
        QCOMPARE(Store()->ReadInteger(QStringLiteral("Hours")), 30);
        // Removed here because init clears only the hive, and a damaged key would spoil later
        // tests.
        QVERIFY(QFile::remove(UserKeyPath()));
    }

    void hoursReadUnchanged_data()
    {
        QTest::addColumn<int>("hours");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -5;
        // Stored and read back with no clamping, like the other rows.
        QTest::newRow("lowest") << INT_MIN;
        QTest::newRow("large") << 100000;
    }

    void hoursReadUnchanged()
    {
        QFETCH(int, hours);
        Store()->WriteInteger(QStringLiteral("Hours"), hours);
        Store()->WriteInteger(QStringLiteral("RecentFiles"), 7); // any non-zero number is true
        Store()->WriteInteger(QStringLiteral("DeleteZip"), 0);
        {
            TConfig config;
            QCOMPARE(config.Hours, hours);
            QVERIFY(config.RecentFiles);
            QVERIFY(!config.DeleteZip);
        }
        QCOMPARE(Store()->ReadInteger(QStringLiteral("Hours")), hours);
        // The 7 written above comes back as 1 once the destructor has stored the record's boolean.
        QCOMPARE(Store()->ReadInteger(QStringLiteral("RecentFiles")), 1);
    }

    void wrongTypeStopsConstruction_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("asText");
        QTest::newRow("Hours as text") << "Hours" << true;
        QTest::newRow("RecentFiles as text") << "RecentFiles" << true;
        QTest::newRow("FtpServer as number") << "FtpServer" << false;
        QTest::newRow("Password as number") << "Password" << false;
    }

    void wrongTypeStopsConstruction()
    {
        QFETCH(QString, name);
        QFETCH(bool, asText);
        // "12" stored as text is rejected by type, even though it would parse as a number.
        if (asText)
            Store()->WriteString(name, QStringLiteral("12"));
        else
            Store()->WriteInteger(name, 12);
        QCOMPARE(ErrorOf([] { TConfig config; }),
                 QStringLiteral("Invalid data type for '%1'").arg(name));
        // A failed construction leaves no record registered.
        QCOMPARE(TConfig::Current(), nullptr);
    }

    void keyThatCannotBeCreated()
    {
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        QTemporaryDir dir;
        QFile blocker(dir.path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        // With XDG_CONFIG_HOME pointing at a regular file, no folder can be made beneath it; the
        // expected error names FtpServer, the first value construction tries to create.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker.fileName()));
        const QString error = ErrorOf([] { TConfig config; });
        // Restored before the comparisons, because a failing QCOMPARE returns early and would
        // otherwise leave the variable pointing at the file.
        qputenv("XDG_CONFIG_HOME", saved);
        QCOMPARE(error, QStringLiteral("Failed to set data for 'FtpServer'"));
        QCOMPARE(TConfig::Current(), nullptr);
    }

    // Save writes every member; it reports a store that cannot take them, and the
    // destructor after it stays quiet and does not overwrite what it cannot read.
    void saveWritesAllAndReports()
    {
        {
            // No Save is called in this block, so these values reach the store only through the
            // destructor.
            TConfig config;
            config.FtpServer = QStringLiteral("ftp.example.org");
            config.UserId = QStringLiteral("astro");
            config.HostDir = QStringLiteral("/upload");
            config.PrefixZipFile = QStringLiteral("M42");
            config.FileExt = QStringLiteral("CR2");
            config.Hours = 48;
            config.RecentFiles = false;
            config.DeleteZip = false;
        }
        auto reg = Store();
        QCOMPARE(reg->ReadString(QStringLiteral("FtpServer")), QStringLiteral("ftp.example.org"));
        QCOMPARE(reg->ReadString(QStringLiteral("UserId")), QStringLiteral("astro"));
        QCOMPARE(reg->ReadString(QStringLiteral("HostDir")), QStringLiteral("/upload"));
        QCOMPARE(reg->ReadString(QStringLiteral("PrefixZipFile")), QStringLiteral("M42"));
        QCOMPARE(reg->ReadString(QStringLiteral("FileExt")), QStringLiteral("CR2"));
        QCOMPARE(reg->ReadInteger(QStringLiteral("Hours")), 48);
        QCOMPARE(reg->ReadInteger(QStringLiteral("RecentFiles")), 0);
        QCOMPARE(reg->ReadInteger(QStringLiteral("DeleteZip")), 0);

        auto config = std::make_unique<TConfig>();
        // Overwrites the hive with text that is not a settings file; the error must name the hive
        // path and the line where reading failed.
        const QByteArray broken = "not a settings file\n";
        QFile f(Hive());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(broken);
        f.close();
        const QString error = ErrorOf([&] { config->Save(); });
        QVERIFY2(error.contains(Hive()) && error.contains(QStringLiteral("line 1")),
                 qPrintable(error));
        // After the failed Save, the destructor must leave the broken file byte for byte as it
        // was.
        config.reset();
        QCOMPARE(RawHive(), broken);
    }

    // First show: both values created with 100 and the window placed there; stored positions
    // are applied as they are, however far off screen; SaveFormPos stores top and left.
    void formPositions()
    {
        TConfig config;
        QWidget form;
        // The object name is the prefix of the stored value names, with "Top" and "Left" appended.
        form.setObjectName(QStringLiteral("SelDirectoryForm"));
        form.move(7, 9);
        config.LoadFormPos(&form);
        QCOMPARE(form.pos(), QPoint(100, 100));
        QCOMPARE(Store()->ReadInteger(QStringLiteral("SelDirectoryFormTop")), 100);
        QCOMPARE(Store()->ReadInteger(QStringLiteral("SelDirectoryFormLeft")), 100);

        Store()->WriteInteger(QStringLiteral("SelDirectoryFormTop"), 9000);
        Store()->WriteInteger(QStringLiteral("SelDirectoryFormLeft"), -5000);
        config.LoadFormPos(&form);
        // Left becomes x and Top becomes y, hence (-5000, 9000).
        QCOMPARE(form.pos(), QPoint(-5000, 9000));

        form.move(321, 123);
        config.SaveFormPos(&form);
        QCOMPARE(Store()->ReadInteger(QStringLiteral("SelDirectoryFormTop")), 123);
        QCOMPARE(Store()->ReadInteger(QStringLiteral("SelDirectoryFormLeft")), 321);

        Store()->WriteString(QStringLiteral("SelDirectoryFormTop"), QStringLiteral("x"));
        QCOMPARE(ErrorOf([&] { config.LoadFormPos(&form); }),
                 QStringLiteral("Invalid data type for 'SelDirectoryFormTop'"));
        // A value of the wrong type throws before the window is moved.
        QCOMPARE(form.pos(), QPoint(321, 123));
    }
};

// The moc file included below is required because TestConfig is declared in this source file and
// uses Q_OBJECT.
NEBULIFT_TEST_MAIN(TestConfig)
#include "test_config.moc"
