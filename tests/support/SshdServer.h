#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// A private OpenSSH sshd (Debian's openssh-server) on 127.0.0.1 and a free port, for tests
// against the server most SFTP users have: its own configuration, host key and authorized
// key in a temporary folder, key login for the user the tests run as, and SFTP served by
// sshd itself (internal-sftp). The constructor starts it, the destructor stops it by its PID.
//
//     TestSupport::SshdServer sshd;
//     QVERIFY2(sshd.isRunning(), qPrintable(sshd.errorString()));  // names what is missing
//     client.setHost(sshd.hostPort());
//     client.setUsername(sshd.user());
//     client.setPrivateKeyFile(sshd.keyFile());
//     client.setKnownHostsFiles({sshd.knownHostsFile()});
//     client.changeDir(sshd.root());   // an empty folder of its own, by its absolute path
class SshdServer
{
public:
    struct Options
    {
        // Channels one connection may open (sshd's MaxSessions).
        int maxSessions = 10;
    };

    SshdServer();
    explicit SshdServer(const Options& options);
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString errorString() const { return m_error; }

    quint16 port() const { return m_port; }
    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    // The user the tests run as: the only one who can log in.
    QString user() const { return m_user; }
    // The private key (OpenSSH format, no passphrase) sshd accepts for user().
    QString keyFile() const { return m_work.filePath(QStringLiteral("id_ed25519")); }
    // A known_hosts file that lists sshd's host key for "[127.0.0.1]:port".
    QString knownHostsFile() const { return m_work.filePath(QStringLiteral("known_hosts")); }
    // An empty folder for the tests' files.
    QString root() const { return m_root.path(); }
    // What sshd wrote to its log (-e) so far.
    QString log() const;
    // SFTP channels started so far, over all connections.
    int sftpChannels() const;
    // Cuts every connection at once, as a link that breaks: the processes sshd runs for them
    // are killed (by their PIDs); sshd itself goes on listening. How many were killed.
    int cutConnections();

    static QString program() { return QStringLiteral("/usr/sbin/sshd"); }
    // Empty when sshd and ssh-keygen are there, else what is missing.
    static QString missing();

private:
    void start();
    bool makeKeys();
    void writeConfig(int port);
    bool startOnce(int port);
    void stop();

    Options m_options;
    QTemporaryDir m_root;
    QTemporaryDir m_work;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_user;
    QString m_error;
};

} // namespace TestSupport
