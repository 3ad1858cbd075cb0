#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace TestSupport {

// A private vsftpd (Debian's vsftpd) on 127.0.0.1 and a free port: a common FTP server that
// offers no checksum command, for the uploads that must be checked by reading back. Its own
// configuration in a temporary folder, none of the machine's: it runs as the user the tests
// run as, serves an empty folder of its own to one account of its own (the anonymous login,
// with every right there: store, append, rename, delete) and logs every command. The
// constructor starts it, the destructor stops it and the processes it forked, by their PIDs.
//
//     TestSupport::VsftpdServer vsftpd;
//     QVERIFY2(vsftpd.isRunning(), qPrintable(vsftpd.errorString()));  // names what is missing
//     client.setHost(vsftpd.hostPort());
//     client.setUsername(vsftpd.user());
//     client.setPassword(vsftpd.password());
class VsftpdServer
{
public:
    // `maxRate`: bytes per second a transfer may move (0: no limit), so that a test can cut
    // a store on its way.
    explicit VsftpdServer(int maxRate = 0);
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }
    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString user() const { return QStringLiteral("anonymous"); }
    QString password() const { return QString(); }
    // The served folder.
    QString root() const { return m_root.path(); }
    // The commands vsftpd received so far, one a line as sent ("APPE name").
    QStringList commands() const;
    // Cuts every connection at once, as a link that breaks: the processes vsftpd forked for
    // them are killed (by their PIDs); vsftpd itself goes on listening.
    int cutConnections();

    static QString program() { return QStringLiteral("/usr/sbin/vsftpd"); }
    // Empty when vsftpd is there, else what is missing.
    static QString missing();

private:
    bool startOnce(int port);
    void stop();

    QTemporaryDir m_root;
    QTemporaryDir m_work;
    QProcess m_process;
    int m_maxRate = 0;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace TestSupport
