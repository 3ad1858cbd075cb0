/*
 * Checks the settings table that a script uses to read and change the configuration. A data-driven
 * test feeds text to Assign for one named setting, then compares the reply and the value read back
 * through Value. Other tests save a configuration and read the registry record. They confirm that
 * every name in the table is stored there, that Shown masks the password, and that KeepStoredTexts
 * writes back the stored text of settings left unchanged, so a value corrected at load does not
 * replace it. Find looks settings up by name in any letter case.
 */
#include "platform/registry/Registry.h"
#include "settings/Config.h"
#include "settings/SettingsTable.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// The settings as a script names them: what each accepts, what is stored, what is shown.
class TestSettingsTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void assign_data();
    void assign();
    void namesAreTheStoredOnes();
    void secretsAreMasked();
    void correctionsAreNotStored();
};

void TestSettingsTable::assign_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("value"); // as Value() gives it back; empty when refused
    // The start of the message Assign returns on refusal, matched as a prefix so a row need give
    // only its stable beginning; empty means the text must be accepted.
    QTest::addColumn<QString>("problem");

    QTest::newRow("text") << "UserId"
                          << "observer"
                          << "observer"
                          << "";
    // An IPv6 address in brackets with a port is kept exactly as given.
    QTest::newRow("server with port") << "FtpServer"
                                      << "[::1]:2121"
                                      << "[::1]:2121"
                                      << "";
    QTest::newRow("no server") << "FtpServer"
                               << ""
                               << ""
                               << "";
    // 70000 is above the highest port, 65535, so the text is refused; only the setting name is
    // matched in the message.
    QTest::newRow("server port out of range") << "FtpServer"
                                              << "example.org:70000"
                                              << ""
                                              << "FtpServer: ";
    // The carriage return sits at index 2 of the text, yet the message reports position 3, so
    // positions in messages count from one.
    QTest::newRow("line break in a folder")
        << "HostDir"
        << "in\r\nDELE x"
        << ""
        << "HostDir: the value holds a control character at position 3";
    QTest::newRow("prefix with a slash") << "PrefixZipFile"
                                         << "a/b"
                                         << ""
                                         << "PrefixZipFile: an archive prefix must not contain";
    QTest::newRow("extension with its dot") << "FileExt"
                                            << ".fit"
                                            << ""
                                            << "FileExt: give the extension without a dot";
    // Hours accepts 1 to 999, so 1 is the lowest accepted count and 0 the first refused one.
    QTest::newRow("lowest hour count") << "Hours"
                                       << "1"
                                       << "1"
                                       << "";
    QTest::newRow("no hours") << "Hours"
                              << "0"
                              << ""
                              << "Hours: \"0\" is not a whole number from 1 to 999";
    QTest::newRow("hours as a word") << "Hours"
                                     << "six"
                                     << ""
                                     << "Hours: \"six\" is not a whole number from 1 to 999";
    // Streams accepts up to 16, and 17 is refused.
    QTest::newRow("streams at most") << "Streams"
                                     << "16"
                                     << "16"
                                     << "";
    QTest::newRow("streams above") << "Streams"
                                   << "17"
                                   << ""
                                   << "Streams: \"17\" is not";
    QTest::newRow("protocol by number") << "Protocol"
                                        << "3"
                                        << "3"
                                        << "";
    QTest::newRow("protocol unknown")
        << "Protocol"
        << "4"
        << ""
        << "Protocol: \"4\" is not one of 0 FTP, 1 FTP with explicit TLS, 2 FTP with implicit "
           "TLS, 3 SFTP";
    // A flag accepts yes and stores it as 1.
    QTest::newRow("flag as yes") << "DeleteZip"
                                 << "yes"
                                 << "1"
                                 << "";
    QTest::newRow("flag as 0") << "PassiveMode"
                               << "0"
                               << "0"
                               << "";
    QTest::newRow("flag as a word") << "RecentFiles"
                                    << "maybe"
                                    << ""
                                    << "RecentFiles: \"maybe\" is not 1 or 0";
    // The space after the comma is dropped, so Value gives the list back as 10,60.
    QTest::newRow("pauses") << "RetryPauses"
                            << "10, 60"
                            << "10,60"
                            << "";
    QTest::newRow("pauses too long") << "RetryPauses"
                                     << "10,90000"
                                     << ""
                                     << "RetryPauses: ";
    QTest::newRow("folder that is none") << "LocalDir"
                                         << "/nonexistent/night"
                                         << ""
                                         << "LocalDir: \"/nonexistent/night\" is not a folder";
    // A relative folder is stored as an absolute path, so . reads back as the current working
    // folder.
    QTest::newRow("folder made absolute") << "LocalDir"
                                          << "." << QDir::currentPath() << "";
    QTest::newRow("key file that is none") << "KeyFile"
                                           << "/nonexistent/id_ed25519"
                                           << ""
                                           << "KeyFile: ";
    // An empty key file is accepted, unlike a path to a file that does not exist.
    QTest::newRow("no key file") << "KeyFile"
                                 << ""
                                 << ""
                                 << "";
}

void TestSettingsTable::assign()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, value);
    QFETCH(QString, problem);
    TConfig config;
    // Starts each row from the stored settings.
    config.DiscardChanges();
    const SettingsTable::Setting* setting = SettingsTable::Find(name);
    QVERIFY(setting != nullptr);
    // Captured so the test can show that a refused text leaves the setting unchanged.
    const QString before = SettingsTable::Value(config, *setting);
    const QString said = SettingsTable::Assign(config, *setting, text);
    if (problem.isEmpty()) {
        QCOMPARE(said, QString());
        QCOMPARE(SettingsTable::Value(config, *setting), value);
    } else {
        // On a mismatch, QVERIFY2 prints the whole returned message.
        QVERIFY2(said.startsWith(problem), qPrintable(said));
        // A refused text must leave the previous value in place.
        QCOMPARE(SettingsTable::Value(config, *setting), before);
    }
}

void TestSettingsTable::namesAreTheStoredOnes()
{
    // Every name in the table is a value the record writes, and a name is found in any case.
    {
        TConfig config;
        // Save writes the record that the loop below reads; the block keeps this config apart from
        // the checks.
        config.Save();
    }
    TRegistry store;
    QVERIFY(store.OpenKey(QStringLiteral("Software\\Nebulift"), false));
    for (const SettingsTable::Setting& setting : SettingsTable::All())
        QVERIFY2(store.ValueExists(setting.name), qPrintable(setting.name));
    // Lookup ignores letter case and yields the table's own spelling.
    QCOMPARE(SettingsTable::Find(QStringLiteral("ftpserver"))->name, QStringLiteral("FtpServer"));
    // A name not in the table gives a null pointer.
    QCOMPARE(SettingsTable::Find(QStringLiteral("Speed")), nullptr);
}

void TestSettingsTable::secretsAreMasked()
{
    TConfig config;
    config.DiscardChanges();
    const SettingsTable::Setting& password = *SettingsTable::Find(QStringLiteral("Password"));
    // An unset password shows as (none) rather than as a mask.
    QCOMPARE(SettingsTable::Shown(config, password), QStringLiteral("(none)"));
    QCOMPARE(SettingsTable::Assign(config, password, QStringLiteral("a")), QString());
    QCOMPARE(config.Password, QStringLiteral("a"));
    // The same mask for every length: it tells nobody how long the secret is.
    const QString shortOne = SettingsTable::Shown(config, password);
    SettingsTable::Assign(config, password, QStringLiteral("a much longer secret"));
    QCOMPARE(SettingsTable::Shown(config, password), shortOne);
    // Both secrets contain the letter a and the mask holds none, so the secret's characters do not
    // appear in it.
    QVERIFY(!shortOne.contains(u'a'));
    const SettingsTable::Setting& protocol = *SettingsTable::Find(QStringLiteral("Protocol"));
    SettingsTable::Assign(config, protocol, QStringLiteral("3"));
    // Protocol shows its number with the protocol's name in parentheses.
    QCOMPARE(SettingsTable::Shown(config, protocol), QStringLiteral("3 (SFTP)"));
}

void TestSettingsTable::correctionsAreNotStored()
{
    // A source folder that is not there now (an unmounted disk) reads as the root; a change of
    // another setting keeps the stored folder.
    QTemporaryDir disk;
    const QString night = disk.filePath(QStringLiteral("night"));
    QVERIFY(QDir().mkdir(night));
    {
        TConfig config;
        config.LocalDir = night;
        // Saved empty so the check below can show that an empty extension is written back as
        // empty.
        config.FileExt = QString();
        config.Save();
    }
    // Removing the folder after saving leaves a record that names a folder that no longer exists.
    QVERIFY(QDir(night).removeRecursively());
    TConfig config;
    config.DiscardChanges();
    // On load, the missing folder reads as the root.
    QCOMPARE(config.LocalDir, QStringLiteral("/"));
    const SettingsTable::Setting* user = SettingsTable::Find(QStringLiteral("UserId"));
    SettingsTable::Assign(config, *user, QStringLiteral("observer"));
    // Only UserId is listed as changed, so the other settings, such as LocalDir, take back the
    // text read from the record, and Save keeps the missing folder's path instead of the root.
    SettingsTable::KeepStoredTexts(config, {user});
    config.Save();
    TRegistry store;
    store.OpenKey(QStringLiteral("Software\\Nebulift"), false);
    QCOMPARE(store.ReadString(QStringLiteral("LocalDir")), night);
    QCOMPARE(store.ReadString(QStringLiteral("FileExt")), QString());
    QCOMPARE(store.ReadString(QStringLiteral("UserId")), QStringLiteral("observer"));
}

NEBULIFT_TEST_CORE_MAIN(TestSettingsTable)
#include "tst_settingstable.moc"
