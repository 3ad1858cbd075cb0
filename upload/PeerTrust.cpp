/*
 * Turns the settings record into a configured client and connects with it. When the client refuses
 * a server's identity, the caller's question is asked, and the answer is kept for this run through
 * SessionTrust or for good as a pin or a known_hosts line. The client then connects again. The
 * helpers in the unnamed namespace write the texts the user reads: descriptions, warnings for a
 * changed or revoked identity with where the old one is kept, and the test's summary.
 * TestConnection takes the whole path: credential check, server and folder check, Configure,
 * ConnectAndLogin, changeDir and list, and a disconnect whether it succeeds or fails.
 */
#include "upload/PeerTrust.h"

#include "platform/error/UserError.h"
#include "platform/ftp/KnownHosts.h"
#include "platform/ftp/ServerAddress.h"
#include "platform/registry/Registry.h"
#include "settings/Config.h"
#include "upload/SessionTrust.h"

#include <QDir>

#include <algorithm>

namespace {

// Gives the date the user compares with what the administrator reports.
QString DateText(const QDateTime& moment)
{
    // A moment the certificate did not give reads "(not given)" rather than an empty text. A valid
    // one is shown in UTC, so the user's time zone does not change what is compared.
    return moment.isValid() ? moment.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'"))
                            : QStringLiteral("(not given)");
}

// The host (an IPv6 address without its brackets) and port of a trusted identity's
// "host:port".
void HostAndPort(const QString& server, QString& host, int& port)
{
    const ServerAddress address = ServerAddress::split(server, 0);
    host = address.host;
    port = address.port;
}

// Each file that lists the old key with its lines, from KnownHosts' "file:line" entries, in
// the order found.
QList<std::pair<QString, QStringList>> LinesByFile(const QStringList& trustedAt)
{
    QList<std::pair<QString, QStringList>> files;
    for (const QString& entry : trustedAt) {
        // The last colon is used, so a path that holds a colon itself still splits at the line
        // number: "C:/x/known_hosts:3" gives file "C:/x/known_hosts" and line "3".
        const qsizetype colon = entry.lastIndexOf(u':');
        const QString file = entry.left(colon);
        const QString line = entry.mid(colon + 1);
        // A linear search keeps files in the order first seen: "a:3", "b:5", "a:7" become a with 3
        // and 7, then b with 5.
        auto it = std::find_if(files.begin(), files.end(),
                               [&file](const auto& listed) { return listed.first == file; });
        if (it == files.end())
            files.append({file, {line}});
        else
            it->second << line;
    }
    return files;
}

// "line 3 of "file"", "lines 3 and 7 of "file"", joined with "and" for several files.
QString PlacesText(const QList<std::pair<QString, QStringList>>& files)
{
    QStringList places;
    for (const auto& [file, lines] : files)
        places << QStringLiteral("%1 %2 of \"%3\"")
                      .arg(lines.size() == 1 ? QStringLiteral("line") : QStringLiteral("lines"),
                           lines.join(QStringLiteral(", ")), file);
    return places.join(QStringLiteral(" and "));
}

// Where the old host key is and the command that removes it, as ssh itself names the
// server there ("[host]:port" off port 22). ssh-keygen works on the user's own file unless
// told another.
QString WhereHostKeyIs(const FtpPeerIdentity& identity)
{
    QString host;
    int port = 0;
    HostAndPort(identity.server, host, port);
    // The server is named as ssh names it, so the ssh-keygen command below matches the known_hosts
    // entry.
    const QString name = KnownHosts::hostName(host, port);
    const auto files = LinesByFile(identity.trustedAt);
    // When no file and line were reported, the user can only be told to remove the key by hand.
    if (files.isEmpty())
        return QStringLiteral("Once the change is known to be genuine, remove the old key of "
                              "\"%1\" from the known_hosts file that lists it, then connect "
                              "again to be asked about the new one.")
            .arg(name);
    QStringList commands;
    for (const auto& [file, lines] : files) {
        // There is one command per file. Each removes every key listed under that name in its
        // file.
        QString command = QStringLiteral("ssh-keygen -R \"%1\"").arg(name);
        // The -f option is added only for files other than the user's own, since ssh-keygen works
        // on that file when given none.
        if (file != KnownHosts::userFile())
            command += QStringLiteral(" -f \"%1\"").arg(file);
        commands << command;
    }
    return QStringLiteral("The old key is on %1. Once the change is known to be genuine, remove "
                          "it with: %2, then connect again to be asked about the new one.")
        .arg(PlacesText(files), commands.join(QStringLiteral(" and ")));
}

QString WhereCertificateIs(const FtpPeerIdentity& identity)
{
    // A certificate trusted once is not pinned anywhere: the end of the run forgets it.
    if (SessionTrust::Holds(identity, identity.trustedFingerprint))
        return QStringLiteral("The trusted certificate was trusted once in this run of Nebulift; "
                              "start Nebulift again to be asked about the new one.");
    // The key is built with port 0, the same way KeepForGood pins it, so the value named here is
    // the one that was stored.
    return QStringLiteral("The trusted certificate is pinned in the settings file \"%1\" under "
                          "[HKEY_CURRENT_USER\\%2] as the value \"%3\": remove that line, then "
                          "connect again to be asked about the new one.")
        .arg(TRegistry::DefaultHivePath(), TConfig::PinKeyPath(),
             TConfig::ServerKey(identity.server, 0));
}

// A host key that a known_hosts file marks @revoked: not a change to confirm, never accepted.
QString RevokedWarning(const FtpPeerIdentity& identity)
{
    // With no file and line reported, the text falls back to "a known_hosts file".
    return QStringLiteral("WARNING: server %1 shows the %2 host key %3, which %4 marks as "
                          "revoked. It is never accepted, and nothing was sent to the server. "
                          "Ask the server's administrator for its current key.")
        .arg(identity.server, identity.keyType, identity.fingerprint,
             identity.trustedAt.isEmpty() ? QStringLiteral("a known_hosts file")
                                          : PlacesText(LinesByFile(identity.trustedAt)));
}

// Only the two TLS variants have certificates, so only they look up a pin in Configure.
bool IsTls(FtpProtocol protocol)
{
    return protocol == FtpProtocol::FtpExplicitTls || protocol == FtpProtocol::FtpImplicitTls;
}

// How the data of an upload travels, as the connection test names what worked.
QString DataConnectionName(const FtpClient& ftp)
{
    // SFTP data travels inside the SSH connection. For FTP, the client's actual mode is named,
    // which may differ from the setting when passive mode is forced.
    if (ftp.protocol() == FtpProtocol::Sftp)
        return QStringLiteral("the SSH connection");
    return ftp.usesActiveMode() ? QStringLiteral("a data connection in active mode")
                                : QStringLiteral("a data connection in passive mode");
}

} // namespace

namespace PeerTrust {

// Decides forced passive mode by asking for active mode on a client that is never connected and
// checking whether the client keeps it. This way the dialog follows the client's own rule instead
// of repeating it.
bool PassiveForced(FtpProtocol protocol)
{
    if (protocol == FtpProtocol::Sftp)
        return false;
    FtpClient probe;
    probe.setProtocol(protocol);
    probe.setActiveMode(true);
    return !probe.usesActiveMode();
}

// The prefix is case-sensitive. A base64 error, or an empty part after the prefix such as
// "SHA256:" alone, gives an empty text.
QString HexFingerprint(const QString& fingerprint)
{
    static const QLatin1StringView prefix("SHA256:");
    if (!fingerprint.startsWith(prefix))
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(fingerprint.mid(prefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    // The decoded bytes 0xAB and 0x01 come out as "AB:01".
    return QString::fromLatin1(decoded.decoded.toHex(':').toUpper());
}

QString FingerprintText(const FtpPeerIdentity& identity, const QString& fingerprint)
{
    const QString hex = HexFingerprint(fingerprint);
    // Host keys keep the base64 form ssh prints. A certificate fingerprint that cannot be read as
    // hex is shown as given, never as an empty pair of brackets.
    if (identity.kind != FtpPeerIdentity::Kind::Certificate || hex.isEmpty())
        return fingerprint;
    return QStringLiteral("%1 (%2)").arg(hex, fingerprint);
}

QString KindName(const FtpPeerIdentity& identity)
{
    return identity.kind == FtpPeerIdentity::Kind::Certificate ? QStringLiteral("certificate")
                                                               : QStringLiteral("host key");
}

// Builds the text one line per item, joined with newlines. The "Trusted before" line appears only
// for a Changed identity, and "Not trusted" only when the client gave a reason.
QString Describe(const FtpPeerIdentity& identity)
{
    QStringList lines;
    if (identity.kind == FtpPeerIdentity::Kind::Certificate) {
        lines << QStringLiteral("Server %1 shows a TLS certificate.").arg(identity.server);
        lines << QStringLiteral("Fingerprint: %1").arg(identity.fingerprint);
        // What openssl prints for a certificate: the administrator most likely gives this.
        lines << QStringLiteral("Fingerprint in hex, as openssl prints it: %1")
                     .arg(HexFingerprint(identity.fingerprint));
        lines << QStringLiteral("Subject: %1").arg(identity.subject);
        lines << QStringLiteral("Issuer: %1").arg(identity.issuer);
        lines << QStringLiteral("Valid from %1 until %2")
                     .arg(DateText(identity.validFrom), DateText(identity.validUntil));
    } else {
        lines << QStringLiteral("Server %1 shows an SSH host key.").arg(identity.server);
        lines << QStringLiteral("Key type: %1").arg(identity.keyType);
        lines << QStringLiteral("Fingerprint: %1").arg(identity.fingerprint);
    }
    if (identity.problem == FtpPeerIdentity::Problem::Changed)
        lines << QStringLiteral("Trusted before: %1")
                     .arg(FingerprintText(identity, identity.trustedFingerprint));
    if (!identity.reason.isEmpty())
        lines << QStringLiteral("Not trusted: %1").arg(identity.reason);
    return lines.join(u'\n');
}

QString ChangedWarning(const FtpPeerIdentity& identity)
{
    // A host key whose shown fingerprint equals the trusted one has not changed, so it gets the
    // revoked warning instead of the change warning.
    if (identity.kind == FtpPeerIdentity::Kind::HostKey &&
        identity.trustedFingerprint == identity.fingerprint)
        return RevokedWarning(identity);
    const QString where = identity.kind == FtpPeerIdentity::Kind::Certificate
                              ? WhereCertificateIs(identity)
                              : WhereHostKeyIs(identity);
    return QStringLiteral("WARNING: the %1 of server %2 has changed since it was trusted, and "
                          "the connection was refused before any password was sent. Someone "
                          "may be pretending to be the server. Trusted: %3. Shown now: %4. "
                          "Ask the server's administrator whether the %1 was really replaced. %5")
        .arg(KindName(identity), identity.server,
             FingerprintText(identity, identity.trustedFingerprint),
             FingerprintText(identity, identity.fingerprint), where);
}

QString UntrustedText(const FtpPeerIdentity& identity)
{
    if (identity.problem == FtpPeerIdentity::Problem::Changed)
        return ChangedWarning(identity);
    // When the identity is not Changed, the refusal is spelled out. The optional parts (reason,
    // subject, key type) are added only when the client filled them.
    QString text = QStringLiteral("The %1 of server %2 is not trusted")
                       .arg(KindName(identity), identity.server);
    if (!identity.reason.isEmpty())
        text += QStringLiteral(" (%1)").arg(identity.reason);
    // "SHA-256 " is inserted only for certificates, because a host key's fingerprint text already
    // begins with "SHA256:".
    text +=
        QStringLiteral(", and nothing was sent. Its %1fingerprint is %2.")
            .arg(identity.kind == FtpPeerIdentity::Kind::Certificate ? QStringLiteral("SHA-256 ")
                                                                     : QString(),
                 FingerprintText(identity, identity.fingerprint));
    if (identity.kind == FtpPeerIdentity::Kind::Certificate && !identity.subject.isEmpty())
        text += QStringLiteral(" Subject: %1; issuer: %2.").arg(identity.subject, identity.issuer);
    if (identity.kind == FtpPeerIdentity::Kind::HostKey && !identity.keyType.isEmpty())
        text += QStringLiteral(" Key type: %1.").arg(identity.keyType);
    text += QStringLiteral(" If that is the server's, trust it by running: nebulift "
                           "--test-connection --trust (or with Test connection under FTP "
                           "settings).");
    return text;
}

QString CredentialsProblem(const TConfig& config)
{
    // The decryption problem counts only when no password is held. A non-empty password is used as
    // it is.
    if (config.Password.isEmpty() && !config.PasswordProblem().isEmpty())
        return config.PasswordProblem();
    // A passphrase matters only for SFTP with a key file. Without a key file, an undecryptable
    // passphrase stops nothing.
    if (config.UploadProtocol() == int(FtpProtocol::Sftp) && !config.KeyFile.isEmpty() &&
        config.KeyPassphrase.isEmpty() && !config.PassphraseProblem().isEmpty())
        return config.PassphraseProblem();
    return {};
}

void Configure(FtpClient& ftp, const TConfig& config)
{
    const auto protocol = FtpProtocol(config.UploadProtocol());
    // The protocol first: it gives a server without a port its default port.
    ftp.setProtocol(protocol);
    ftp.setHost(config.FtpServer);
    ftp.setUsername(config.UserId);
    ftp.setPassword(config.Password);
    // The setting stores passive mode, while the client is told active mode, hence the negation.
    ftp.setActiveMode(!config.PassiveMode);
    ftp.setStreams(config.Streams);
    // The client trusts this server's pin and tells a changed certificate from one never
    // seen by it. The pin comes first: a changed certificate is compared with it.
    QStringList trusted;
    // Pins exist only for the TLS protocols. SFTP trust comes from the known_hosts files instead.
    if (IsTls(protocol)) {
        const QString pin = config.PinnedCertificate(
            TConfig::ServerKey(config.FtpServer, FtpClient::defaultPort(protocol)));
        if (!pin.isEmpty())
            trusted << pin;
    }
    // What the user trusted once in this run holds for every connection of the run.
    for (const QString& once : SessionTrust::For(protocol, config.FtpServer)) {
        if (!trusted.contains(once))
            trusted << once;
    }
    ftp.setTrustedFingerprints(trusted);
    ftp.setKnownHostsFiles(KnownHosts::defaultFiles());
    ftp.setPrivateKeyFile(config.KeyFile);
    ftp.setKeyPassphrase(config.KeyPassphrase);
}

void KeepForGood(TConfig& config, const FtpPeerIdentity& identity)
{
    // Keeping a Changed identity would replace the trusted one, so it ends in the warning instead.
    if (identity.problem == FtpPeerIdentity::Problem::Changed)
        throw UserError(ChangedWarning(identity));
    if (identity.kind == FtpPeerIdentity::Kind::Certificate) {
        config.PinCertificate(TConfig::ServerKey(identity.server, 0), identity.fingerprint);
        return;
    }
    QString host;
    int port = 0;
    HostAndPort(identity.server, host, port);
    // The key goes into the program's own known_hosts file, never the user's.
    KnownHosts::add(KnownHosts::programFile(), host, port, identity);
}

void ConnectAndLogin(FtpClient& ftp, const TrustQuestion& ask, const TrustKeeper& keep)
{
    QStringList accepted;
    // Each pass connects from the start. A refusal that is answered adds the fingerprint and
    // loops, and any other outcome returns or throws.
    for (;;) {
        try {
            ftp.connectAndLogin();
            return;
        } catch (const FtpPeerNotTrusted& refusal) {
            const FtpPeerIdentity& identity = refusal.identity();
            const bool changed = identity.problem == FtpPeerIdentity::Problem::Changed;
            TrustAnswer answer = TrustAnswer::Cancel;
            // The question is asked even for a Changed identity, so that the window can warn. Its
            // answer is then ignored.
            if (ask)
                answer = ask(identity);
            if (changed)
                throw UserError(ChangedWarning(identity));
            if (!ask)
                throw UserError(UntrustedText(identity));
            if (answer == TrustAnswer::Cancel)
                throw UserError(QStringLiteral("The %1 of server %2 was not trusted: nothing "
                                               "was sent.")
                                    .arg(KindName(identity), identity.server));
            // A client that refuses what it was just told to trust would ask for ever.
            if (accepted.contains(identity.fingerprint))
                throw UserError(refusal.text());
            accepted << identity.fingerprint;
            // Keep runs before the client learns the fingerprint, so a keep that throws ends the
            // connection attempt. Always with no keep still trusts the fingerprint for this
            // client.
            if (answer == TrustAnswer::Always && keep)
                keep(identity);
            if (answer == TrustAnswer::Once)
                SessionTrust::Add(identity);
            QStringList trusted = ftp.trustedFingerprints();
            trusted << identity.fingerprint;
            ftp.setTrustedFingerprints(trusted);
            // The refused session is closed, so the next connectAndLogin starts on a fresh
            // connection.
            ftp.disconnect();
        }
    }
}

QString TestConnection(FtpClient& ftp, TConfig& config, const TrustQuestion& ask)
{
    // The same stops as before an upload.
    if (const QString problem = CredentialsProblem(config); !problem.isEmpty())
        throw UserError(problem);
    FtpClient::checkServer(config.FtpServer);
    FtpClient::checkField(QStringLiteral("remote folder"), config.HostDir);
    Configure(ftp, config);
    // The protocol is read once as a number, for the protocol's name and the plain FTP note.
    const int protocol = config.UploadProtocol();
    qsizetype entries = 0;
    try {
        ConnectAndLogin(ftp, ask, [&config](const FtpPeerIdentity& identity) {
            KeepForGood(config, identity);
        });
        ftp.changeDir(config.HostDir);
        // An upload's data goes over a connection of its own, which a router or the server
        // may refuse in one mode and not in the other: a listing opens one the same way.
        entries = ftp.list().size();
    } catch (...) {
        ftp.disconnect();
        throw;
    }
    ftp.disconnect();
    QString text =
        QStringLiteral("Connected to %1 with %2, logged in as %3, %4 and listed it "
                       "(%5) over %6: the settings work.")
            .arg(ftp.host().trimmed(), TConfig::ProtocolName(protocol),
                 config.UserId.isEmpty() ? QStringLiteral("(no user)") : config.UserId,
                 config.HostDir.isEmpty() ? QStringLiteral("stayed in the login folder")
                                          : QStringLiteral("changed to \"%1\"").arg(config.HostDir),
                 entries == 1 ? QStringLiteral("1 entry")
                              : QStringLiteral("%1 entries").arg(entries),
                 DataConnectionName(ftp));
    if (protocol == int(FtpProtocol::Ftp))
        text += QStringLiteral(" Plain FTP sends the password and the data unprotected.");
    // A note about the stored protocol goes first, so a test that worked still shows it.
    const QString problem = config.ProtocolProblem();
    if (!problem.isEmpty())
        text = problem + u' ' + text;
    return text;
}

} // namespace PeerTrust
