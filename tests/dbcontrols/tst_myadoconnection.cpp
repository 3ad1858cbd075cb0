// The connection component against a real PostgreSQL server: the first-connect fallback to the
// registry and the credential list, and what later connects do.

#include "dbcontrols/ConnectionString.h"
#include "dbcontrols/MyADOConnection.h"
#include "platform/error/UserError.h"
#include "platform/registry/Registry.h"
#include "tests/support/Checks.h"
#include "tests/support/PgServer.h"
#include "tests/support/TestMain.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <memory>

namespace {

// RegistryKey is what the component is given, and KeyPath is where these tests open the same key;
// missingKeyIsCreatedEmpty shows the component creating its key at KeyPath.
const QString RegistryKey = QStringLiteral("Nebulift\\Gallery");
const QString KeyPath = QStringLiteral("Software\\Nebulift\\Gallery");
// A distinctive text, so that cleanupTestCase can search every collected message for it; no
// password that connects is ever this one.
const QString WrongPassword = QStringLiteral("wrong-Pw-4711");

// Every message Qt prints while the tests run, to prove no password ever reaches one.
QStringList g_messages;
// The handler that Collect replaced, kept so that messages still reach it and so that
// cleanupTestCase can put it back.
QtMessageHandler g_previous = nullptr;
// Records the text first and then forwards it, so the usual test output is unchanged.
void Collect(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    g_messages.append(text);
    if (g_previous)
        g_previous(type, context, text);
}

// Opens with creation off, so the result tells whether the key already exists without making it.
bool KeyExists()
{
    TRegistry registry;
    return registry.OpenKey(KeyPath, false);
}

// Runs "select " followed by what on the component's own connection and returns the first column
// of the first row. A failed query, or one with no row, gives an empty string, which fails any
// comparison with a non-empty expectation.
QString Ask(const TADOConnection& connection, const QString& what)
{
    QSqlQuery query(connection.Connection());
    if (!query.exec(QStringLiteral("select ") + what) || !query.next())
        return {};
    return query.value(0).toString();
}

QString CurrentUser(const TADOConnection& connection)
{
    return Ask(connection, QStringLiteral("current_user"));
}

} // namespace

class TestMyADOConnection : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::PgServer> m_pg;

    // The first arg fills %1 to %4 with password, user, database and host. The port goes in a
    // second call because it is a number, and by then %5 is the lowest marker left.
    QString ServerString(const QString& user, const QString& password) const
    {
        return QStringLiteral("Provider=QPSQL;Password=%1;User ID=%2;Initial Catalog=%3;"
                              "Data Source=%4:%5")
            .arg(password, user, m_pg->database(), m_pg->host())
            .arg(m_pg->port());
    }

    // The registry values of a working server, as an administrator would set them.
    void WriteServerKey()
    {
        // Opening with creation on makes the key if it is missing. Only server values are written,
        // with no user and no password, so a fallback connect must take those from the credential
        // lines.
        TRegistry registry;
        QVERIFY(registry.OpenKey(KeyPath, true));
        registry.WriteString(QStringLiteral("Provider"), QStringLiteral("QPSQL"));
        registry.WriteString(QStringLiteral("Data Source"),
                             QStringLiteral("%1:%2").arg(m_pg->host()).arg(m_pg->port()));
        registry.WriteString(QStringLiteral("Initial Catalog"), m_pg->database());
        registry.WriteString(QStringLiteral("Workstation ID"), QStringLiteral("gallery-test"));
        registry.WriteString(QStringLiteral("Packet Size"), QStringLiteral("4096"));
    }

    // Runs statements on the server as its administrator; the first failure is returned.
    QString AsAdministrator(const QStringList& statements)
    {
        // Uses the plain base class with the server's own credentials, so no registry fallback
        // runs here.
        TADOConnection admin;
        admin.SetConnectionString(ServerString(m_pg->user(), m_pg->password()));
        admin.Open();
        // Stops at the first failing statement; the statements after it are not run.
        for (const QString& statement : statements) {
            QSqlQuery query(admin.Connection());
            if (!query.exec(statement))
                return statement + QStringLiteral(": ") + query.lastError().text();
        }
        return {};
    }

    // Deleting the hive file removes every key, and its absence afterwards shows that nothing
    // created a key.
    void RemoveHive() { QFile::remove(TRegistry::DefaultHivePath()); }

    // A component whose design-time string does not connect (wrong password).
    std::unique_ptr<TMyADOConnection> FailingComponent(const QStringList& lines)
    {
        // The server's user with WrongPassword makes the design-time attempt fail, so Open goes on
        // to the registry and the given lines.
        auto connection = std::make_unique<TMyADOConnection>();
        connection->SetConnectionString(ServerString(m_pg->user(), WrongPassword));
        connection->SetRegistryKey(RegistryKey);
        connection->SetMultiParams(lines);
        return connection;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Installed before the server starts, so messages printed while it starts up are checked
        // too.
        g_previous = qInstallMessageHandler(Collect);
        m_pg = std::make_unique<TestSupport::PgServer>();
        // A missing server fails initTestCase, which stops every test in the class.
        QVERIFY2(m_pg->isRunning(), qPrintable(m_pg->errorString()));
    }

    // Every test starts with no registry at all.
    void init() { RemoveHive(); }

    void cleanupTestCase()
    {
        // The server is stopped before the handler is restored, so messages from its shutdown are
        // also checked.
        m_pg.reset();
        qInstallMessageHandler(g_previous);
        // Neither the wrong password nor the one the credential rows use may appear in any
        // message.
        for (const QString& message : std::as_const(g_messages)) {
            QVERIFY2(!message.contains(WrongPassword), qPrintable(message));
            QVERIFY2(!message.contains(QStringLiteral("pg-test-secret")), qPrintable(message));
        }
    }

    void constructor()
    {
        TMyADOConnection connection;
        QVERIFY(!connection.LoginPrompt());
        QVERIFY(connection.RegistryKey().isEmpty());
        QVERIFY(connection.MultiParams().isEmpty());
        QVERIFY(!connection.Connected());
    }

    // A design-time string that connects leaves the registry alone.
    void designTimeStringConnects()
    {
        // The key is written and then the whole hive is removed, so the hive file's absence at the
        // end shows that the open created no key.
        WriteServerKey();
        RemoveHive();
        TMyADOConnection connection;
        connection.SetRegistryKey(RegistryKey);
        connection.SetConnectionString(ServerString(m_pg->user(), m_pg->password()));
        // This line would be tried only if the design-time string failed; an AttemptCount of 1
        // shows it never was.
        connection.SetMultiParams({QStringLiteral("password=whatever")});
        int afterConnect = 0;
        connect(&connection, &TADOConnection::AfterConnect, this, [&] { ++afterConnect; });
        connection.Open();
        QVERIFY(connection.Connected());
        QCOMPARE(connection.AttemptCount(), 1);
        QCOMPARE(afterConnect, 1);
        QCOMPARE(CurrentUser(connection), m_pg->user());
        QVERIFY(!QFileInfo::exists(TRegistry::DefaultHivePath()));
    }

    // The first connect fails and the key is missing: it is created empty, the string becomes
    // the twelve empty entries, and the open ends quietly without a connection.
    void missingKeyIsCreatedEmpty()
    {
        // There are no credential lines, so after the failing design-time attempt nothing more is
        // tried.
        auto connection = FailingComponent({});
        QVERIFY(!KeyExists());
        int afterConnect = 0;
        connect(connection.get(), &TADOConnection::AfterConnect, this, [&] { ++afterConnect; });
        connection->Open();
        QVERIFY(!connection->Connected());
        // AfterConnect still fires once, although Open ended without a connection.
        QCOMPARE(afterConnect, 1);
        QCOMPARE(connection->AttemptCount(), 1);
        QVERIFY(KeyExists());
        TRegistry registry;
        QVERIFY(registry.OpenKey(KeyPath, false));
        // The key now exists but holds none of the values ConnectionString reads, so each lookup
        // comes back empty.
        for (const QString& name : ConnectionString::RegistryValueNames())
            QVERIFY(!registry.ValueExists(name));
        // The component's string is what FromRegistryValues builds when every value reads as
        // empty.
        QCOMPARE(connection->ConnectionString(),
                 ConnectionString::FromRegistryValues([](const QString&) { return QString(); }));
    }

    void credentialLines_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("attempts"); // after the design-time one
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("userEntry");
        const QString right = QStringLiteral("pg-test-secret");
        // The rows expect the server's own user to be nebulift, with pg-test-secret as its
        // password.
        QTest::newRow("one user, one password")
            << QStringList{"user name=nebulift", "password=" + right} << 1 << true << "nebulift";
        // Keys match in any case but need their space, so "username=postgres" is ignored like the
        // comment line. The first PASSWORD fails, the Password with the right text connects as
        // nebulift, and "never-tried" is never reached: 2 attempts.
        QTest::newRow("wrong then right, odd cases and an ignored line")
            << QStringList{"User Name=nebulift", "PASSWORD=" + WrongPassword,
                           "username=postgres",  "# comment",
                           "Password=" + right,  "password=never-tried"}
            << 2 << true << "nebulift";
        // A password with no user before it is still tried, with an empty user, and it fails.
        QTest::newRow("password before any user")
            << QStringList{"password=" + right} << 1 << false << "";
        // A user line after the last password still becomes the string's User ID, though no
        // attempt uses it.
        QTest::newRow("user after the last password")
            << QStringList{"user name=nebulift", "password=" + WrongPassword, "user name=late"} << 1
            << false << "late";
        QTest::newRow("no lines") << QStringList{} << 0 << false << "";
    }
    void credentialLines()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, attempts);
        QFETCH(bool, connected);
        QFETCH(QString, userEntry);
        WriteServerKey();
        auto connection = FailingComponent(lines);
        connection->Open();
        QCOMPARE(connection->Connected(), connected);
        // The count includes the failed design-time attempt, so the second row expects 3.
        QCOMPARE(connection->AttemptCount(), 1 + attempts);
        QCOMPARE(connection->ConnectionStringValue(QStringLiteral("User ID")), userEntry);
        // The provider comes from the registry key that WriteServerKey wrote, not from a line.
        QCOMPARE(connection->ConnectionStringValue(QStringLiteral("Provider")),
                 QStringLiteral("QPSQL"));
        // DefaultDatabase is compared only when a line attempt ran; with none, the registry's
        // catalog was never tried.
        if (attempts > 0)
            QCOMPARE(connection->DefaultDatabase(), m_pg->database());
        if (connected)
            QCOMPARE(CurrentUser(*connection), m_pg->user());
    }

    // The fallback fails quietly, but keeps the server's answer to its last attempt, never the
    // password; an attempt that connects clears it.
    void lastErrorNamesTheCause()
    {
        WriteServerKey();
        auto failed = FailingComponent(
            {QStringLiteral("user name=nebulift"), QStringLiteral("password=") + WrongPassword});
        // LastError is empty before any open.
        QVERIFY(failed->LastError().isEmpty());
        failed->Open();
        QVERIFY(!failed->Connected());
        const QString error = failed->LastError();
        QVERIFY2(error.contains(QStringLiteral("password authentication failed")) &&
                     error.contains(QStringLiteral("nebulift")),
                 qPrintable(error));
        // The error carries the user but never the password text.
        QVERIFY2(!error.contains(WrongPassword), qPrintable(error));

        // These are the same lines plus a right password; once the third line connects, the
        // earlier failure is cleared.
        auto good = FailingComponent({QStringLiteral("user name=nebulift"),
                                      QStringLiteral("password=") + WrongPassword,
                                      QStringLiteral("password=pg-test-secret")});
        good->Open();
        QVERIFY(good->Connected());
        QVERIFY2(good->LastError().isEmpty(), qPrintable(good->LastError()));
    }

    // A registry value of another type: the string stays empty and every attempt fails.
    void unreadableKey()
    {
        {
            TRegistry registry;
            QVERIFY(registry.OpenKey(KeyPath, true));
            // Provider is written as an integer, so reading it as a string fails.
            registry.WriteInteger(QStringLiteral("Provider"), 1);
        }
        auto connection = FailingComponent(
            {QStringLiteral("user name=nebulift"), QStringLiteral("password=pg-test-secret")});
        connection->Open();
        QVERIFY(!connection->Connected());
        // The design-time attempt plus the single password line make 2.
        QCOMPARE(connection->AttemptCount(), 2);
        // A missing key yields the string of empty entries, but an unreadable one leaves the
        // string fully empty.
        QVERIFY(connection->ConnectionString().isEmpty());
    }

    // After the first connect, opens are plain: the registry is never read again and failures
    // are reported, without the password.
    void laterConnects()
    {
        WriteServerKey();
        auto failed = FailingComponent(
            {QStringLiteral("user name=nebulift"), QStringLiteral("password=") + WrongPassword});
        // The first Open uses the fallback and fails quietly, leaving the registry-built string
        // behind.
        failed->Open();
        QVERIFY(!failed->Connected());
        const QString left = failed->ConnectionString();
        // The registry now points elsewhere; the component must not notice.
        {
            TRegistry registry;
            QVERIFY(registry.OpenKey(KeyPath, true));
            registry.WriteString(QStringLiteral("Provider"), QStringLiteral("QSQLITE"));
        }
        // A later open throws instead of failing quietly; ErrorOf returns the thrown text.
        const QString error = TestSupport::ErrorOf([&] { failed->Open(); });
        QVERIFY2(error.contains(QStringLiteral("QPSQL")) &&
                     error.contains(QStringLiteral("nebulift")),
                 qPrintable(error));
        QVERIFY2(!error.contains(WrongPassword), qPrintable(error));
        // The string is still the one the first open left, so the new QSQLITE provider was not
        // read.
        QCOMPARE(failed->ConnectionString(), left);
        // One design-time attempt, one line attempt and this plain open make 3.
        QCOMPARE(failed->AttemptCount(), 3);

        WriteServerKey();
        auto good = FailingComponent(
            {QStringLiteral("user name=nebulift"), QStringLiteral("password=pg-test-secret")});
        good->Open();
        QVERIFY(good->Connected());
        good->Close();
        QVERIFY(!good->Connected());
        // The reopen connects without any hive and does not create one.
        RemoveHive();
        good->Open();
        QVERIFY(good->Connected());
        // The design-time attempt, one line attempt and the reopen make 3.
        QCOMPARE(good->AttemptCount(), 3);
        QVERIFY(!QFileInfo::exists(TRegistry::DefaultHivePath()));
    }

    void plainConnectErrors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("named");
        // An empty text makes plainConnectErrors use ServerString with WrongPassword; the server's
        // reply then names the user.
        QTest::newRow("unknown provider") << "Provider=QNOSUCH;Data Source=x"
                                          << "QNOSUCH";
        // The error must mention the missing provider, and the password in this text must not
        // appear.
        QTest::newRow("no provider") << "Data Source=x;Password=" + WrongPassword << "provider";
        QTest::newRow("wrong password") << ""
                                        << "nebulift";
    }
    void plainConnectErrors()
    {
        QFETCH(QString, text);
        QFETCH(QString, named);
        TADOConnection connection;
        connection.SetConnectionString(text.isEmpty() ? ServerString(m_pg->user(), WrongPassword)
                                                      : text);
        const QString error = TestSupport::ErrorOf([&] { connection.Open(); });
        QVERIFY2(error.contains(named), qPrintable(error));
        QVERIFY2(!error.contains(WrongPassword), qPrintable(error));
        QVERIFY(!connection.Connected());
    }

    // A password is only ever a password: whatever its text, the database connected to is the
    // registry's "Initial Catalog", never one the password names.
    void passwordCannotChooseDatabase_data()
    {
        QTest::addColumn<QString>("password");
        // Each password holds text that would read as an Initial Catalog entry if it were placed
        // unquoted in a connection string.
        QTest::newRow("key text") << "pw Initial Catalog=other";
        QTest::newRow("separator") << "pw;Initial Catalog=other";
        QTest::newRow("opening quote") << "'pw;Initial Catalog=other";
        QTest::newRow("quotes and separators") << "\"\";Initial Catalog=other;x=\"";
    }
    void passwordCannotChooseDatabase()
    {
        QFETCH(QString, password);
        QString quoted = password;
        // Single quotes are doubled so that the password stays one SQL literal in create role.
        quoted.replace(u'\'', QStringLiteral("''"));
        // Drops and then recreates both databases and the role, so each row starts from the same
        // state, with clerk's password set to this row's text.
        const QString failed = AsAdministrator(
            {QStringLiteral("drop database if exists sales"),
             QStringLiteral("drop database if exists other"),
             QStringLiteral("drop role if exists clerk"), QStringLiteral("create database sales"),
             QStringLiteral("create database other"),
             QStringLiteral("create role clerk login password '%1'").arg(quoted)});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        WriteServerKey();
        {
            TRegistry registry;
            QVERIFY(registry.OpenKey(KeyPath, true));
            // Overrides the catalog that WriteServerKey set, so the expected database is sales.
            registry.WriteString(QStringLiteral("Initial Catalog"), QStringLiteral("sales"));
        }
        auto connection = FailingComponent(
            {QStringLiteral("user name=clerk"), QStringLiteral("password=") + password});
        connection->Open();
        QVERIFY(connection->Connected());
        QCOMPARE(Ask(*connection, QStringLiteral("current_database()")), QStringLiteral("sales"));
        QCOMPARE(CurrentUser(*connection), QStringLiteral("clerk"));
        // The password entry reads back as the whole text, with nothing split off it.
        QCOMPARE(connection->ConnectionStringValue(QStringLiteral("Password")), password);
    }

    void sqliteFile()
    {
        QTemporaryDir folder;
        // With no registry key and a SQLite string that connects, the first attempt succeeds and
        // no hive is written.
        TMyADOConnection connection;
        connection.SetConnectionString(QStringLiteral("Provider=QSQLITE;Data Source=%1")
                                           .arg(folder.filePath(QStringLiteral("a.db"))));
        connection.Open();
        QVERIFY(connection.Connected());
        QVERIFY(!QFileInfo::exists(TRegistry::DefaultHivePath()));
    }
};

NEBULIFT_TEST_MAIN(TestMyADOConnection)
#include "tst_myadoconnection.moc"
