// The connection-string rules of the connection component.

#include "dbcontrols/ConnectionString.h"
#include "tests/support/TestMain.h"

using namespace ConnectionString;

// Each slot checks one function of the ConnectionString namespace; each _data slot builds the rows
// that Qt Test feeds, one at a time, to the slot of the same name without the suffix.
class TestConnectionString : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromRegistry()
    {
        // The callback answers each name in angle brackets, so the expected text shows which keys
        // were read from it and in what order; a "LEAK" anywhere in the result would mean a
        // credential came from the callback.
        const QString text = FromRegistryValues([](const QString& name) {
            // "Password" and "User ID" are never asked for: they are always empty.
            return name == u"Password" || name == u"User ID" ? QStringLiteral("LEAK")
                                                             : u'<' + name + u'>';
        });
        QCOMPARE(text, QStringLiteral(
                           "Provider=<Provider>;Password=;Persist Security Info=<Persist Security "
                           "Info>;User ID=;Initial Catalog=<Initial Catalog>;Data Source=<Data "
                           "Source>;Use Procedure for Prepare=<Use Procedure for Prepare>;Auto "
                           "Translate=<Auto Translate>;Packet Size=<Packet Size>;Workstation "
                           "ID=<Workstation ID>;Use Encryption for Data=<Use Encryption for "
                           "Data>;Tag with column collation when possible=<Tag with column "
                           "collation when possible>"));
        // With every value empty the text still holds all twelve entries: twelve entries joined by
        // ";" give 11 separators and no trailing one.
        const QString empty = FromRegistryValues([](const QString&) { return QString(); });
        QCOMPARE(empty.count(u';'), 11);
        QVERIFY(!empty.endsWith(u';'));
        // Ten names are read: the twelve keys less Password and User ID.
        QCOMPARE(RegistryValueNames().size(), 10);
    }

    void value_data()
    {
        // Each row gives a connection text, the key to look up and the value Value must return.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("middle") << "Provider=P;Initial Catalog=Sales;Data Source=S"
                                << "Initial Catalog"
                                << "Sales";
        QTest::newRow("last entry") << "A=1;Initial Catalog=Sales"
                                    << "Initial Catalog"
                                    << "Sales";
        // Keys match in any case, and a trailing ";" ends the last entry without adding an empty
        // one.
        QTest::newRow("any case") << "A=1;INITIAL CATALOG=Sales;"
                                  << "initial catalog"
                                  << "Sales";
        // The value is everything after "=" up to the ";", so blanks around it stay part of it.
        QTest::newRow("not trimmed") << "User ID= sa ;X=1"
                                     << "User ID"
                                     << " sa ";
        // An empty value and an absent key (the next row) both give an empty string, so the result
        // alone cannot tell them apart.
        QTest::newRow("empty") << "Password=;User ID=;"
                               << "Password"
                               << "";
        QTest::newRow("missing") << "A=1;B=2"
                                 << "Initial Catalog"
                                 << "";
        // Inside double quotes a ";" does not end the entry and a doubled quote stands for one
        // quote, so the value read is a;b"c.
        QTest::newRow("quoted") << "Password=\"a;b\"\"c\";User ID=u"
                                << "Password"
                                << "a;b\"c";
        // The grammar: a key counts only at the start of an entry, outside every quote.
        QTest::newRow("key text in an unquoted value")
            << "Password=pw Initial Catalog=other;Initial Catalog=sales"
            << "Initial Catalog"
            << "sales";
        // "Data Source" appears only after a blank inside Password's value, never at an entry
        // start, so it is not found.
        QTest::newRow("key text only in a value") << "Password=pw Data Source=evil;X=1"
                                                  << "Data Source"
                                                  << "";
        QTest::newRow("key text in a quoted value")
            << "Password=\"a;Data Source=evil.example\";Data Source=db"
            << "Data Source"
            << "db";
        // Single quotes work like double ones: the doubled '' becomes one ', and the Initial
        // Catalog text inside is part of Password's value.
        QTest::newRow("single quotes, doubled inside")
            << "Password='a;Initial Catalog=x''y';Initial Catalog=s"
            << "Password"
            << "a;Initial Catalog=x'y";
        QTest::newRow("after a single-quoted value")
            << "Password='a;Initial Catalog=x''y';Initial Catalog=s"
            << "Initial Catalog"
            << "s";
        QTest::newRow("other quote inside") << "Password=\"it's\";X=1"
                                            << "Password"
                                            << "it's";
        // Blanks between the closing quote and ";" are skipped, and the key after "; " is still
        // found.
        QTest::newRow("blanks around key and quotes") << "Password = \"a;b\" ; User ID=u"
                                                      << "User ID"
                                                      << "u";
        // Blanks inside the quotes are kept and only those outside are dropped, giving " a;b ".
        QTest::newRow("quoted value after blanks") << "Password = \" a;b \" ;User ID=u"
                                                   << "Password"
                                                   << " a;b ";
        // Blanks and tabs around a key are ignored and case does not matter, but the key's words
        // must still match.
        QTest::newRow("key in other case and spacing") << "A=1;  initial CATALOG \t=Sales"
                                                       << "Initial Catalog"
                                                       << "Sales";
        // Matching is on the whole key, so "My Initial Catalog" does not give x.
        QTest::newRow("longer key ending alike") << "My Initial Catalog=x;Initial Catalog=y"
                                                 << "Initial Catalog"
                                                 << "y";
        // With no closing quote the value runs to the end of the text, so the Initial Catalog text
        // in it never starts an entry.
        QTest::newRow("unclosed quote keeps the rest") << "Password=\"a;Initial Catalog=other"
                                                       << "Initial Catalog"
                                                       << "";
        // Only the first "=" of an entry splits key from value.
        QTest::newRow("= in an unquoted value") << "Password=a=b;X=1"
                                                << "Password"
                                                << "a=b";
        // Empty entries between ";" are skipped.
        QTest::newRow("empty entries") << ";;A=1;;B=2"
                                       << "B"
                                       << "2";
    }
    void value()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QCOMPARE(Value(text, key), value);
    }

    void replace_data()
    {
        // Each row gives the text, the key, the new value and the text Replace must return.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("result");
        QTest::newRow("middle") << "Provider=P;User ID=;Data Source=S"
                                << "User ID"
                                << "admin"
                                << "Provider=P;User ID=admin;Data Source=S";
        // A key that is not there is not added: the text comes back unchanged.
        QTest::newRow("missing key") << "Provider=P;Data Source=S"
                                     << "User ID"
                                     << "admin"
                                     << "Provider=P;Data Source=S";
        // When the replaced entry is the last one a ";" is appended after it: "User ID=old"
        // becomes "User ID=new;".
        QTest::newRow("last entry gets a ;") << "Provider=P;User ID=old"
                                             << "user id"
                                             << "new"
                                             << "Provider=P;User ID=new;";
        // Only the value is rewritten; the key keeps the spelling it has in the text.
        QTest::newRow("key keeps its case") << "provider=P;USER ID=x;"
                                            << "User ID"
                                            << "y"
                                            << "provider=P;USER ID=y;";
        // A value with ";" cannot cut the entry short and add a keyword of its own.
        QTest::newRow("value with ;") << "Password=;Data Source=db"
                                      << "Password"
                                      << "x;Data Source=evil"
                                      << "Password=\"x;Data Source=evil\";Data Source=db";
        // The whole quoted old value is replaced, and a plain new value goes in without quotes.
        QTest::newRow("quoted old value") << "Password=\"a;b\";User ID=u"
                                          << "Password"
                                          << "c"
                                          << "Password=c;User ID=u";
        // What Replace writes reads back exactly, and no value can set another entry.
        QTest::newRow("key text and =")
            << "Password=;Initial Catalog=sales"
            << "Password"
            << "pw Initial Catalog=other"
            << "Password=\"pw Initial Catalog=other\";Initial Catalog=sales";
        // A value that needs quotes is wrapped in double quotes with each double quote doubled:
        // a"b'c becomes "a""b'c".
        QTest::newRow("quotes doubled") << "Password=;X=1"
                                        << "Password"
                                        << "a\"b'c"
                                        << "Password=\"a\"\"b'c\";X=1";
        // A leading single quote would read back as an opening quote, so the value is wrapped in
        // double quotes.
        QTest::newRow("leading quote") << "Password=;X=1"
                                       << "Password"
                                       << "'x"
                                       << "Password=\"'x\";X=1";
        // Blanks at either end are quoted so that they survive reading back.
        QTest::newRow("blanks kept") << "User ID=;X=1"
                                     << "User ID"
                                     << " sa "
                                     << "User ID=\" sa \";X=1";
        // The key text inside the quoted Password value is not matched; only the real last entry
        // changes, and so it gets its ";".
        QTest::newRow("key text in an earlier value") << "Password=\"x;User ID=y\";User ID=old"
                                                      << "User ID"
                                                      << "new"
                                                      << "Password=\"x;User ID=y\";User ID=new;";
        QTest::newRow("key text only in a value") << "Password=x User ID=y;A=1"
                                                  << "User ID"
                                                  << "new"
                                                  << "Password=x User ID=y;A=1";
        // Two blanks between the key's words do not match "User ID", so nothing changes.
        QTest::newRow("key with blanks and other case") << " user  ID =x;A=1"
                                                        << "User ID"
                                                        << "y"
                                                        << " user  ID =x;A=1";
        // The blank before the key stays, while the blank between key and "=" is dropped when the
        // entry is rewritten.
        QTest::newRow("key with blanks around") << " user id =x;A=1"
                                                << "User ID"
                                                << "y"
                                                << " user id=y;A=1";
        QTest::newRow("single-quoted old value") << "Password='a;b''c';User ID=u"
                                                 << "Password"
                                                 << "d"
                                                 << "Password=d;User ID=u";
    }
    void replace()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, result);
        QCOMPARE(Replace(text, key, value), result);
        // When Replace changed the text, Value must read back exactly the value written; missing
        // or unmatched keys leave nothing to read back.
        if (result != text)
            QCOMPARE(Value(result, key), value);
        // Every other entry keeps its value.
        for (const QString& other :
             QStringList{"Password", "User ID", "Initial Catalog", "Data Source"})
            if (other.compare(key, Qt::CaseInsensitive) != 0)
                QCOMPARE(Value(result, other), Value(text, other));
    }

    void credentialLines_data()
    {
        // Each row gives a line, the CredentialLine kind expected and the text after the first
        // "=".
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("rest");
        // The prefixes "user name=" and "password=" match in any case, and everything after the
        // first "=" is the rest, with later "=" and ";" kept.
        QTest::newRow("user") << "user name=mario" << int(CredentialLine::UserName) << "mario";
        QTest::newRow("User Name=")
            << "User Name=Mario Rossi" << int(CredentialLine::UserName) << "Mario Rossi";
        QTest::newRow("PASSWORD=")
            << "PASSWORD=s3=cret;x" << int(CredentialLine::Password) << "s3=cret;x";
        QTest::newRow("empty password") << "password=" << int(CredentialLine::Password) << "";
        // Without the blank, or with a blank before the prefix, the line is Other.
        QTest::newRow("username=") << "username=mario" << int(CredentialLine::Other) << "";
        QTest::newRow("leading blank") << " password=x" << int(CredentialLine::Other) << "";
        QTest::newRow("empty line") << "" << int(CredentialLine::Other) << "";
    }
    void credentialLines()
    {
        QFETCH(QString, line);
        QFETCH(int, kind);
        QFETCH(QString, rest);
        // The out value starts as "unset", so the empty rest expected for Other rows shows
        // ParseCredentialLine writes it even when no kind matches.
        QString got = QStringLiteral("unset");
        QCOMPARE(int(ParseCredentialLine(line, &got)), kind);
        QCOMPARE(got, rest);
    }

    void toQt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("defaultDatabase");
        QTest::addColumn<QStringList>(
            "expected"); // provider, host, port, database, user, password, options
        QTest::newRow("server with port")
            << "Provider=QPSQL;Password=pw;User ID=clerk;Initial Catalog=sales;Data "
               "Source=127.0.0.1:5433"
            << "" << QStringList{"QPSQL", "127.0.0.1", "5433", "sales", "clerk", "pw", ""};
        // A non-empty default database takes the place of Initial Catalog, and a Data Source
        // without a port gives port -1.
        QTest::newRow("default database wins")
            << "Provider=QPSQL;Initial Catalog=sales;Data Source=db.example"
            << "archive" << QStringList{"QPSQL", "db.example", "-1", "archive", "", "", ""};
        // The brackets around an IPv6 address are removed, and a "," also separates the port.
        QTest::newRow("ipv6 and comma port")
            << "Provider=QPSQL;Data Source=[::1],6000"
            << "" << QStringList{"QPSQL", "::1", "6000", "", "", "", ""};
        // For QSQLITE the Data Source is the database file, the host stays empty and Initial
        // Catalog is not used.
        QTest::newRow("sqlite file")
            << "Provider=QSQLITE;Data Source=/tmp/a b.db;Initial Catalog=ignored"
            << "" << QStringList{"QSQLITE", "", "-1", "/tmp/a b.db", "", "", ""};
        // Use Encryption for Data=True gives sslmode=require, Workstation ID gives
        // application_name and Connect Timeout gives connect_timeout, joined by ";"; Packet Size
        // and Auto Translate give no option.
        QTest::newRow("mapped options")
            << "Provider=QPSQL;Use Encryption for Data=True;Workstation ID=PC-12;Connect "
               "Timeout=7;Packet Size=4096;Auto Translate=True"
            << "" << QStringList{"QPSQL",
                                 "",
                                 "-1",
                                 "",
                                 "",
                                 "",
                                 "sslmode=require;application_name=PC-12;connect_timeout=7"};
        // Option values go into the driver's option text only when they cannot change it.
        QTest::newRow("unsafe workstation")
            << "Provider=QPSQL;Workstation ID=a b' host=x;Use Encryption for Data=False"
            << "" << QStringList{"QPSQL", "", "-1", "", "", "", ""};
        // The password is read with Value's rules, so its quotes are removed.
        QTest::newRow("quoted password")
            << "Provider=QPSQL;Password=\"a;b\";Data Source=h"
            << "" << QStringList{"QPSQL", "h", "-1", "", "", "a;b", ""};
        // An empty text gives an empty provider and port -1, with every other part empty.
        QTest::newRow("empty") << ""
                               << "" << QStringList{"", "", "-1", "", "", "", ""};
    }
    void toQt()
    {
        QFETCH(QString, text);
        QFETCH(QString, defaultDatabase);
        QFETCH(QStringList, expected);
        // The seven parts are gathered into one list, in the row's order, so one comparison checks
        // them all.
        const QtConnection c = ToQt(text, defaultDatabase);
        const TConnectionParams& p = c.params;
        QCOMPARE((QStringList{c.provider, p.HostName, QString::number(p.Port), p.Database,
                              p.UserName, p.Password, p.Options}),
                 expected);
    }
};

NEBULIFT_TEST_CORE_MAIN(TestConnectionString)
#include "tst_connectionstring.moc"
