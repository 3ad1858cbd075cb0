/*
 * Logs in to an SSH server and starts its SFTP service on an SshConnection, in the order run()
 * fixes: a TCP connect to each resolved address within the connect limit, a libssh2 session, the
 * handshake, the host key checked against the known hosts files and the trusted fingerprints, the
 * user's authentication, and the SFTP channel. Every libssh2 call is repeated through
 * SshConnection::call or callPtr until a deadline taken from m_loginMs. Each failure becomes a
 * UserError, or an FtpPeerNotTrusted for the host key, worded by FtpText. The connection is marked
 * usable only after every step has passed.
 */
#include "platform/ftp/SshLogin.h"

#include "platform/ftp/FieldCheck.h"
#include "platform/ftp/FtpMessages.h"
#include "platform/ftp/KnownHosts.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using WorkerWait::after;
using WorkerWait::Clock;
using WorkerWait::seconds;

namespace {

// The connection idles between requests and during the server's writes; keep routers from
// dropping it.
void keepAlive(int sock)
{
    const int on = 1;
    // The first probe goes out after 60 s of silence, and later ones every 30 s.
    const int idle = 60;
    const int interval = 30;
    ::setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

// Whether the server's first bytes hold SSH's greeting ("SSH-2.0-...") on a line of its own.
bool SaysSsh(const QByteArray& firstBytes)
{
    // A line such as "SSH-2.0-x\r" still matches, since only the start of the line is compared.
    for (const QByteArray& line : firstBytes.split('\n')) {
        if (line.startsWith("SSH-"))
            return true;
    }
    return false;
}

// How long a server whose first line is not SSH's greeting has to send one after it. SSH
// allows lines before the greeting, and a server that has them sends them at once; an FTP
// server instead waits for a command after its "220", and would keep us until the login
// limit.
constexpr auto GreetingGrace = std::chrono::milliseconds(1500);

} // namespace

SshLogin::SshLogin(SshConnection& connection, const FtpSettings& settings)
    : st(connection), m_settings(settings)
{
    // The SFTP default port applies when the host names none.
    m_address = ServerAddress::parse(settings.host, FtpDefaultPort(FtpProtocol::Sftp));
    m_shown = settings.shownServer();
    m_user = settings.user.toUtf8();
    m_password = settings.password.toUtf8();
    m_passphrase = settings.keyPassphrase.toUtf8();
    m_knownHosts =
        settings.knownHostsFiles.isEmpty() ? KnownHosts::defaultFiles() : settings.knownHostsFiles;
    // Every login wait uses the smaller of the two limits: with 10000 ms to connect and 30000 ms
    // to reply, it is 10000 ms.
    m_loginMs = qMin(settings.connectTimeoutMs, settings.replyTimeoutMs);
}

void SshLogin::run()
{
    connectSocket();
    if (!st.startSession())
        throw UserError(FtpText::notStarted(FtpText::sftpKind()));
    // The preference must be set on the session before the handshake, which is where the host key
    // type is chosen.
    st.preferKeyTypes(KnownHosts::listedTypes(m_knownHosts, m_address.host, m_address.port));
    handshake();
    checkHostKey();
    logIn();
    startSftp();
    // A throw in any earlier step leaves usable false.
    st.usable = true;
}

// The socket's connect, bounded by the connect limit; 0 or the system's error.
int SshLogin::connectTo(const addrinfo* a, Clock::time_point deadline)
{
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0)
        return errno;
    // The socket is kept at once, so that st.close() frees it when this address fails and kill()
    // can shut it down meanwhile.
    st.sock = fd;
    // A non-blocking connect reports EINPROGRESS, and any other error ends this address.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS)
        return errno;
    for (;;) {
        st.checkCancelled();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        // Each poll waits at most 100 ms, so a cancel is noticed soon. It returns once the socket
        // is writable or has failed, and SO_ERROR tells which.
        if (::poll(&p, 1, int(qMin<qint64>(100, left))) != 0)
            break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

void SshLogin::connectSocket()
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // AF_UNSPEC gives both IPv4 and IPv6 addresses, tried in the order returned.
    const int gai = ::getaddrinfo(m_address.host.toUtf8().constData(),
                                  QByteArray::number(m_address.port).constData(), &hints, &found);
    if (gai != 0 || found == nullptr)
        throw UserError(FtpText::notFound(FtpText::sftpKind(), m_shown));
    // The list is freed on every exit, throws included.
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    const auto deadline = after(m_settings.connectTimeoutMs);
    int lastErrno = 0;
    // Failed addresses close their socket, so a socket left open means the loop found a working
    // one.
    for (const addrinfo* a = found; a != nullptr && st.sock < 0; a = a->ai_next) {
        lastErrno = connectTo(a, deadline);
        if (lastErrno != 0)
            st.close();
        // The deadline is shared by all addresses: once it has passed, none of the rest has time
        // left.
        if (lastErrno == ETIMEDOUT)
            break;
    }
    // The message comes from the last address tried.
    if (st.sock < 0) {
        if (lastErrno == ETIMEDOUT)
            throw UserError(FtpText::noAnswer(FtpText::sftpKind(), m_shown,
                                              seconds(m_settings.connectTimeoutMs)));
        if (lastErrno == ECONNREFUSED)
            throw UserError(FtpText::connectionRefused(FtpText::sftpKind(), m_shown));
        throw UserError(FtpText::cannotConnect(FtpText::sftpKind(), m_shown,
                                               QString::fromLocal8Bit(strerror(lastErrno))));
    }
    // Set even when a later step fails, so wasOpened() reports the connection.
    st.opened = true;
    keepAlive(st.sock);
}

void SshLogin::throwIfNotSsh() const
{
    // A server that sent nothing is silent, not foreign, and gets the usual time limit message.
    if (st.firstBytes.isEmpty() || greetedAsSsh())
        return;
    // Only the first line is shown, made printable and trimmed. Over 80 characters, it is cut to
    // 77 plus "...", which makes 80.
    QString said =
        FieldCheck::printable(QString::fromLatin1(st.firstBytes).section(u'\n', 0, 0)).trimmed();
    if (said.size() > 80)
        said = said.left(77) + QStringLiteral("...");
    throw UserError(FtpText::notSsh(m_shown, said));
}

// The kept first bytes are few; libssh2 also keeps the greeting it took, however many lines
// came before it.
bool SshLogin::greetedAsSsh() const
{
    const char* banner = libssh2_session_banner_get(st.session);
    return SaysSsh(st.firstBytes) || (banner != nullptr && std::strncmp(banner, "SSH-", 4) == 0);
}

Clock::time_point SshLogin::handshakeDeadline(Clock::time_point limit)
{
    // The grace starts once a whole line has come that is not SSH's greeting. For example, an FTP
    // "220" line arriving 200 ms in, with a 10 s limit, moves the deadline to 1.7 s.
    if (!m_foreignLineAt && st.firstBytes.contains('\n') && !greetedAsSsh())
        m_foreignLineAt = Clock::now();
    return m_foreignLineAt ? std::min(limit, *m_foreignLineAt + GreetingGrace) : limit;
}

void SshLogin::throwLoginExpired() const
{
    throw UserError(FtpText::stoppedAnswering(FtpText::sftpKind(), m_shown, FtpText::loggingIn(),
                                              seconds(m_loginMs)));
}

void SshLogin::throwLost() const
{
    throw UserError(
        FtpText::lost(FtpText::sftpKind(), m_shown, FtpText::loggingIn(), st.lastError()));
}

void SshLogin::handshake()
{
    const auto limit = after(m_loginMs);
    int rc = 0;
    while ((rc = libssh2_session_handshake(st.session, st.sock)) == LIBSSH2_ERROR_EAGAIN)
        st.wait(handshakeDeadline(limit), [&] {
            throwIfNotSsh();
            throwLoginExpired();
        });
    if (rc == 0)
        return;
    // Other handshake failures also report a foreign first line before libssh2's error.
    throwIfNotSsh();
    throw UserError(FtpText::sshFailed(m_shown, st.lastError()));
}

// Who the server is, before anything of ours goes to it.
void SshLogin::checkHostKey()
{
    size_t keyLength = 0;
    int keyKind = 0;
    const char* key = libssh2_session_hostkey(st.session, &keyLength, &keyKind);
    if (key == nullptr || keyLength == 0)
        throw UserError(FtpText::noHostKey(m_shown));
    FtpPeerIdentity id;
    id.kind = FtpPeerIdentity::Kind::HostKey;
    id.server = m_address.hostPort();
    id.keyBlob = QByteArray(key, qsizetype(keyLength));
    // The type is read from the key blob itself, and keyKind goes unused.
    id.keyType = KnownHosts::keyTypeOf(id.keyBlob);
    id.fingerprint = KnownHosts::fingerprint(id.keyBlob);
    const KnownHosts::Result known =
        KnownHosts::check(m_knownHosts, m_address.host, m_address.port, id.keyType, id.keyBlob);
    // A listed key that differs, or one marked revoked, is refused even when the user trusts its
    // fingerprint. The identity carries the listed fingerprint and where it is listed.
    if (known.match == KnownHosts::Match::Changed) {
        id.problem = FtpPeerIdentity::Problem::Changed;
        id.trustedFingerprint = known.listedFingerprint;
        id.trustedAt = known.where;
        const QString where = known.where.join(QStringLiteral(", "));
        if (known.revoked) {
            id.reason = FtpText::keyRevokedReason(where);
            throw FtpPeerNotTrusted(FtpText::keyRevoked(m_shown, id.keyType, id.fingerprint, where),
                                    id);
        }
        id.reason = FtpText::keyDiffersReason(where);
        throw FtpPeerNotTrusted(FtpText::hostKeyChanged(m_shown, id.keyType, id.fingerprint, where,
                                                        known.listedFingerprint),
                                id);
    }
    // A fingerprint the user trusts vouches for its own key only, whatever else is trusted.
    if (known.match == KnownHosts::Match::Unknown && !m_settings.trusted.contains(id.fingerprint)) {
        id.problem = FtpPeerIdentity::Problem::Unknown;
        id.reason = FtpText::notInKnownHostsReason();
        throw FtpPeerNotTrusted(FtpText::hostKeyUnknown(m_shown, id.keyType, id.fingerprint,
                                                        m_knownHosts.join(QStringLiteral(", "))),
                                id);
    }
}

// The methods the server offers this user; empty when the server let the user in at once.
QStringList SshLogin::offeredMethods()
{
    // A null list means either an error or a server that accepted the user without any method, and
    // the authenticated check tells the two apart.
    const char* listed = st.callPtr(
        [&] {
            return libssh2_userauth_list(st.session, m_user.constData(), unsigned(m_user.size()));
        },
        after(m_loginMs), [&] { throwLoginExpired(); });
    if (listed != nullptr)
        return QString::fromLatin1(listed).split(u',', Qt::SkipEmptyParts);
    if (!libssh2_userauth_authenticated(st.session))
        throw UserError(FtpText::loginFailed(m_shown, st.lastError()));
    return {};
}

// A key file is tried before the server is asked for the methods it offers: a key it takes
// needs no list, and the question would cost a round trip. A key it refuses is reported
// against the list as before.
void SshLogin::logIn()
{
    // The result is cached, so withKeyFile() reports it without a second try.
    if (keyFileReadable() && tryKeyFile() == 0)
        return;
    const QStringList offered = offeredMethods();
    QStringList failures;
    // The user may be in already after the list request.
    bool in = libssh2_userauth_authenticated(st.session) != 0;
    // With a key file set, neither the agent nor the password is tried. Without one, the agent
    // comes first and then the password.
    const bool keyFile = !m_settings.keyFile.isEmpty();
    if (!in && keyFile)
        in = withKeyFile(offered, failures);
    if (!in && !keyFile)
        in = withAgent(offered, failures);
    if (!in && !keyFile)
        in = withPassword(offered, failures);
    if (!in)
        throw UserError(FtpText::loginRefusedOffers(m_shown, failures.join(QStringLiteral("; ")),
                                                    offered.join(QStringLiteral(", "))));
}

bool SshLogin::withKeyFile(const QStringList& offered, QStringList& failures)
{
    const QString& keyFile = m_settings.keyFile;
    if (!offered.contains(u"publickey")) {
        failures << FtpText::noKeyLogins();
        return false;
    }
    if (!keyFileReadable()) {
        failures << FtpText::keyFileUnreadable(keyFile, QFileInfo::exists(keyFile));
        return false;
    }
    const int rc = tryKeyFile();
    if (rc == 0)
        return true;
    // LIBSSH2_ERROR_FILE is reported as a bad key file, with whether a passphrase was given. Any
    // other refusal is reported as the key not accepted.
    failures << (rc == LIBSSH2_ERROR_FILE ? FtpText::keyFileBad(keyFile, !m_passphrase.isEmpty())
                                          : FtpText::keyNotAccepted(keyFile));
    return false;
}

bool SshLogin::keyFileReadable() const
{
    const QFileInfo info(m_settings.keyFile);
    return !m_settings.keyFile.isEmpty() && info.isFile() && info.isReadable();
}

// The key file's login, tried once: its result is kept for the report of a refusal.
int SshLogin::tryKeyFile()
{
    // The first result is returned again without another round trip.
    if (m_keyFileResult)
        return *m_keyFileResult;
    const QByteArray path = QFile::encodeName(m_settings.keyFile);
    const int rc = st.call(
        [&] {
            return libssh2_userauth_publickey_fromfile_ex(
                st.session, m_user.constData(), unsigned(m_user.size()), nullptr, path.constData(),
                m_passphrase.isEmpty() ? nullptr : m_passphrase.constData());
        },
        after(m_loginMs), [&] { throwLoginExpired(); });
    // A lost connection throws instead of being cached, since no other method could follow it.
    if (SshIsLost(rc))
        throwLost();
    m_keyFileResult = rc;
    return rc;
}

bool SshLogin::withAgent(const QStringList& offered, QStringList& failures)
{
    // With no agent socket in the environment or no publickey method, the agent is skipped without
    // a failure entry.
    if (qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK") || !offered.contains(u"publickey"))
        return false;
    // The deleter disconnects and frees the agent on every return and throw.
    const std::unique_ptr<LIBSSH2_AGENT, void (*)(LIBSSH2_AGENT*)> agent(
        libssh2_agent_init(st.session), [](LIBSSH2_AGENT* a) {
            libssh2_agent_disconnect(a);
            libssh2_agent_free(a);
        });
    if (!agent || libssh2_agent_connect(agent.get()) != 0) {
        failures << FtpText::agentUnreachable();
        return false;
    }
    if (libssh2_agent_list_identities(agent.get()) != 0) {
        failures << FtpText::agentCannotList();
        return false;
    }
    int tried = 0;
    libssh2_agent_publickey* key = nullptr;
    libssh2_agent_publickey* previous = nullptr;
    // Each identity is fetched after the previous one, starting from null, until libssh2 returns
    // nonzero.
    while (libssh2_agent_get_identity(agent.get(), &key, previous) == 0) {
        previous = key;
        ++tried;
        const int rc =
            st.call([&] { return libssh2_agent_userauth(agent.get(), m_user.constData(), key); },
                    after(m_loginMs), [&] { throwLoginExpired(); });
        // The first key the server accepts ends the search, and a refused one moves on to the
        // next.
        if (rc == 0)
            return true;
        if (SshIsLost(rc))
            throwLost();
    }
    // For example, three refused keys are reported as agentKeysRefused(3).
    failures << (tried == 0 ? FtpText::agentEmpty() : FtpText::agentKeysRefused(tried));
    return false;
}

bool SshLogin::withPassword(const QStringList& offered, QStringList& failures)
{
    // Keyboard-interactive is used only when the password method is not offered, and it answers
    // every prompt with the password.
    if (!offered.contains(u"password")) {
        if (offered.contains(u"keyboard-interactive"))
            return withKeyboard(failures);
        failures << FtpText::noPasswordLogins();
        return false;
    }
    const int rc = st.call(
        [&] {
            return libssh2_userauth_password_ex(st.session, m_user.constData(),
                                                unsigned(m_user.size()), m_password.constData(),
                                                unsigned(m_password.size()), nullptr);
        },
        after(m_loginMs), [&] { throwLoginExpired(); });
    if (rc == 0)
        return true;
    if (SshIsLost(rc))
        throwLost();
    failures << (rc == LIBSSH2_ERROR_PASSWORD_EXPIRED ? FtpText::passwordExpired()
                                                      : FtpText::passwordRefused(m_settings.user));
    return false;
}

bool SshLogin::withKeyboard(QStringList& failures)
{
    // onKbdint reads the password from the connection through the session's abstract pointer.
    st.kbdintPassword = m_password;
    const int rc = st.call(
        [&] {
            return libssh2_userauth_keyboard_interactive_ex(
                st.session, m_user.constData(), unsigned(m_user.size()), &SshConnection::onKbdint);
        },
        after(m_loginMs), [&] { throwLoginExpired(); });
    // The copy is overwritten before it is released.
    st.kbdintPassword.fill('\0');
    st.kbdintPassword.clear();
    if (rc == 0)
        return true;
    if (SshIsLost(rc))
        throwLost();
    failures << FtpText::passwordRefused(m_settings.user);
    return false;
}

void SshLogin::startSftp()
{
    // Starting the service takes three round trips: the channel's open, the subsystem's
    // request and SFTP's version.
    const auto start = Clock::now();
    // A null channel with would-block as the reason is retried until the login limit.
    st.sftp = st.callPtr([&] { return libssh2_sftp_init(st.session); }, after(m_loginMs),
                         [&] { throwLoginExpired(); });
    // The service's version reply is its answer: the login folder is not asked for, as
    // relative names are the server's to resolve, and each question costs a round trip.
    if (st.sftp == nullptr)
        throw UserError(FtpText::noSftpService(m_shown, st.lastError()));
    // The time is split over the three round trips: 90 ms gives 30 ms.
    st.roundTripMs = WorkerWait::msSince(start) / 3;
}
