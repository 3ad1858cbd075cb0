// The one reading of a server address ("host", "host:port", "[IPv6]", "[IPv6]:port") that
// the clients, the settings' keys and the trust store share, and the control-character
// check of every field that goes to a server.

#include "tests/support/TestMain.h"
#include "platform/error/UserError.h"
#include "platform/ftp/FieldCheck.h"
#include "platform/ftp/ServerAddress.h"

class TestServerAddress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the text, the host and port expected from ServerAddress::parse with a default
    // port of 21, and the "host:port" form read back. A refused row has an empty host and a zero
    // port, and its last column holds only part of the expected message, so one fragment can stand
    // for the whole text.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host"); // empty: refused
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("hostPort"); // or, when refused, words of the message
        const auto row = [](const char* name, const QString& text, const char* host, int port,
                            const QString& hostPort) {
            QTest::newRow(name) << text << host << port << hostPort;
        };
        row("host alone", "ftp.example.org", "ftp.example.org", 21, "ftp.example.org:21");
        row("host and port", "ftp.example.org:2121", "ftp.example.org", 2121,
            "ftp.example.org:2121");
        // Blanks around the text are trimmed, but the case of the host is kept as typed ("Host_1"
        // stays "Host_1").
        row("blanks around", "  Host_1  ", "Host_1", 21, "Host_1:21");
        row("IPv4 and port", "127.0.0.1:4021", "127.0.0.1", 4021, "127.0.0.1:4021");
        // The brackets are stripped from the host and put back by hostPort(): "[::1]:21" gives
        // host "::1", and hostPort() gives "[::1]:21" again.
        row("IPv6 and port", "[::1]:21", "::1", 21, "[::1]:21");
        row("IPv6 alone", "[fe80::1]", "fe80::1", 21, "[fe80::1]:21");
        row("IPv6 with an IPv4 tail", "[::ffff:127.0.0.1]:990", "::ffff:127.0.0.1", 990,
            "[::ffff:127.0.0.1]:990");
        row("highest port", "h:65535", "h", 65535, "h:65535");

        // Text made only of blanks counts as no server at all, so the message points to the
        // settings rather than to a bad name.
        row("empty", "   ", "", 0, "No FTP server is set: enter one in the FTP settings.");
        // The control-character check gives its own message, distinct from the syntax message that
        // the "URL syntax" row expects.
        row("control character", "h\r\nSITE x", "", 0,
            "The FTP server name contains a control character");
        row("URL syntax", "user@evil.example/x", "", 0,
            "The FTP server name \"user@evil.example/x\" is not valid.");
        row("port zero", "h:0", "", 0, "The port in the FTP server \"h:0\" is not valid.");
        // 65536 is one past the largest port that "highest port" accepts, so 65535 is the
        // inclusive upper bound.
        row("port too high", "h:65536", "", 0, "The port in the FTP server");
        row("port not a number", "h:ftp", "", 0, "The port in the FTP server");
        row("port with a sign", "h:+21", "", 0, "The port in the FTP server");
        row("port missing", "h:", "", 0, "The port in the FTP server");
        // parse() refuses an IPv6 address without brackets, while split() reads the same text as a
        // host (see "bare IPv6" in split_data).
        row("bare IPv6", "::1", "", 0, "The FTP server name \"::1\" is not valid.");
        row("IPv6, bad port", "[::1]:x", "", 0, "The port in the FTP server \"[::1]:x\"");
        row("IPv6, junk after", "[::1]x", "", 0, "The FTP server name \"[::1]x\" is not valid.");
        row("IPv6, not an address", "[evil.example]:21", "", 0, "is not valid");
        row("brackets left open", "[::1:21", "", 0, "is not valid");
        row("empty brackets", "[]:21", "", 0, "is not valid");
    }

    // The try branch must only be reached for rows that expect a host, and the catch branch only
    // for rows that expect a refusal. This way one test covers both outcomes.
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, hostPort);
        try {
            const ServerAddress address = ServerAddress::parse(text, 21);
            // If text the row expects refused is accepted, the failure message shows the address
            // that was actually read.
            QVERIFY2(!host.isEmpty(), qPrintable(address.hostPort()));
            QCOMPARE(address.host, host);
            QCOMPARE(address.port, port);
            // portGiven is expected only when the text names a port: "[::1]:21" and "h:2121" are
            // true, and "[fe80::1]" and "ftp.example.org" are false, even though both of those
            // false cases still end up with port 21.
            QCOMPARE(address.portGiven, text.contains(QStringLiteral("]:")) ||
                                            (!text.contains(u'[') && text.contains(u':')));
            QCOMPARE(address.hostPort(), hostPort);
        } catch (const UserError& e) {
            QVERIFY2(host.isEmpty(), qPrintable(e.text()));
            QVERIFY2(e.text().contains(hostPort), qPrintable(e.text()));
        }
    }

    // What only names a server (a settings key, a trusted identity) is read the same way,
    // without a verdict.
    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("host and port") << "h:2121"
                                       << "h" << 2121;
        QTest::newRow("host alone") << "h"
                                    << "h" << 0;
        QTest::newRow("IPv6 and port") << "[::1]:22"
                                       << "::1" << 22;
        QTest::newRow("IPv6 alone") << "[::1]"
                                    << "::1" << 0;
        QTest::newRow("bare IPv6") << "fe80::1"
                                   << "fe80::1" << 0;
        QTest::newRow("port that is none") << "h:x"
                                           << "h" << 0;
    }

    // split() takes 0 as its default port and never throws. A port part that is not a number falls
    // back to that default, so "h:x" gives "h" and 0.
    void split()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        const ServerAddress address = ServerAddress::split(text, 0);
        QCOMPARE(address.host, host);
        QCOMPARE(address.port, port);
    }

    // Control characters end a line on the control connection (and in a message); everything
    // else, Latin-1 letters included, is text.
    void controlCharacters_data()
    {
        QTest::addColumn<QString>("character");
        QTest::addColumn<bool>("control");
        QTest::newRow("NUL") << QString(QChar(0)) << true;
        QTest::newRow("TAB") << "\t" << true;
        QTest::newRow("LF") << "\n" << true;
        QTest::newRow("CR") << "\r" << true;
        QTest::newRow("DEL") << "\x7f" << true;
        QTest::newRow("C1 NEL") << QString(QChar(0x85)) << true;
        QTest::newRow("line separator") << QString(QChar::LineSeparator) << true;
        QTest::newRow("paragraph separator") << QString(QChar::ParagraphSeparator) << true;
        QTest::newRow("blank") << " " << false;
        QTest::newRow("no-break space") << QString(QChar(0xa0)) << false;
        QTest::newRow("e acute") << QString(QChar(0xe9)) << false;
        QTest::newRow("tilde") << "~" << false;
    }

    // Each character is checked three ways: by the predicate, by printable(), which turns a
    // control character into a blank ("a\nb" gives "a b") and leaves other text as it is, and by
    // checkField(), which must throw exactly when the character is a control character.
    void controlCharacters()
    {
        QFETCH(QString, character);
        QFETCH(bool, control);
        QCOMPARE(FieldCheck::isControlCharacter(character.at(0)), control);
        QCOMPARE(FieldCheck::printable(u'a' + character + u'b'),
                 control ? QStringLiteral("a b") : u'a' + character + u'b');
        bool refused = false;
        try {
            // The character is put after an 'x' so that the check must scan the whole value, not
            // just its first character.
            FieldCheck::checkField(QStringLiteral("FTP password"), u'x' + character);
        } catch (const UserError& e) {
            refused = true;
            // The value may be a secret: only the field is named.
            QCOMPARE(e.text(), QStringLiteral("The FTP password contains a control character "
                                              "(line break or similar); nothing was sent to the "
                                              "FTP server."));
        }
        // refused is set only in the catch block, so this also fails when a plain character is
        // refused or a control character is let through.
        QCOMPARE(refused, control);
    }
};

NEBULIFT_TEST_CORE_MAIN(TestServerAddress)
#include "tst_serveraddress.moc"
