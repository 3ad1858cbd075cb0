/*
 * Forwards each request to one transport made for the current protocol. Every public request first
 * throws FtpStopped once cancelled, then refuses control characters in its names, then calls the
 * transport that transport() makes, or replaces when the protocol setting changed. Cancellation is
 * a flag that idle() tests after running the caller's idle handler, so a stop takes effect at the
 * transport's next wait. disconnect() and leave() share end(), which raises the disconnected
 * handler only when a connection was open just before.
 */
#include "platform/ftp/FtpClient.h"

#include "platform/ftp/CurlTransport.h"
#include "platform/ftp/FieldCheck.h"
#include "platform/ftp/FtpMessages.h"
#include "platform/ftp/ServerAddress.h"
#include "platform/ftp/SshStore.h"
#include "platform/ftp/SshTransport.h"

FtpClient::FtpClient()
{
    // The transports call this between their waits: a throw there is how a request is left
    // early, with the worker stopped and joined before the exception reaches the caller.
    m_handlers.idle = [this] { idle(); };
}

void FtpClient::idle()
{
    if (m_idle)
        m_idle();
    throwIfCancelled();
}

void FtpClient::throwIfCancelled() const
{
    if (m_cancelled)
        throw FtpStopped(FtpText::stopped(m_settings.shownServer()));
}

FtpClient::~FtpClient()
{
    // No notifications from a dying object: the owner may be half destroyed already.
    m_handlers.disconnected = nullptr;
    m_idle = nullptr;
    m_handlers.idle = nullptr;
    m_transport.reset();
}

FtpTransport& FtpClient::transport()
{
    const bool sftp = m_settings.protocol == FtpProtocol::Sftp;
    if (m_transport && m_sftpTransport != sftp) {
        // Another protocol since the last request: the old connection ends first.
        disconnect();
        m_transport.reset();
    }
    // The transport is made on the first request, so the settings set before it are the ones it is
    // built with. For example, setProtocol(Sftp) followed by connectAndLogin() builds an
    // SshTransport.
    if (!m_transport) {
        if (sftp)
            m_transport = std::make_unique<SshTransport>(m_settings, m_handlers);
        else
            m_transport = std::make_unique<CurlTransport>(m_settings, m_handlers);
        // This is remembered so that a later protocol change is noticed without asking the
        // transport for its kind.
        m_sftpTransport = sftp;
    }
    return *m_transport;
}

bool FtpClient::isConnected() const
{
    // This is false before any request has made a transport.
    return m_transport && m_transport->isOpened();
}

void FtpClient::connectAndLogin()
{
    throwIfCancelled();
    // The fields are checked before transport() is called, so a refused field makes and opens
    // nothing.
    FieldCheck::checkLogin(m_settings.user, m_settings.password);
    transport().connectAndLogin();
}

void FtpClient::changeDir(const QString& dir)
{
    throwIfCancelled();
    FieldCheck::checkRemoteFolder(dir);
    // The login folder. An empty CWD is an error on most servers, so none is sent.
    if (dir.isEmpty())
        transport().toLoginFolder();
    else
        transport().changeDir(dir);
}

void FtpClient::put(const QString& localPath, const QString& remoteName, qint64 from)
{
    throwIfCancelled();
    FieldCheck::checkRemoteName(remoteName);
    // An empty name passes the control-character check but would leave nothing to store under.
    if (remoteName.isEmpty())
        throw UserError(FtpText::noRemoteName(localPath));
    transport().put(localPath, remoteName, from);
}

qint64 FtpClient::size(const QString& remoteName)
{
    throwIfCancelled();
    FieldCheck::checkRemoteName(remoteName);
    return transport().size(remoteName);
}

QByteArray FtpClient::read(const QString& remoteName, qint64 from, qint64 length)
{
    throwIfCancelled();
    FieldCheck::checkRemoteName(remoteName);
    // A zero length returns at once, with no transport and no request. A negative `from` is raised
    // to 0, so read(name, -5, 10) asks for bytes 0 to 9.
    if (length == 0)
        return {};
    return transport().read(remoteName, qMax<qint64>(0, from), length);
}

QStringList FtpClient::list()
{
    throwIfCancelled();
    return transport().list();
}

qint64 FtpClient::unorderedTail() const
{
    // Over SFTP the tail is SshStreamGrowth::Most times SshStore::Chunk. FTP's single data
    // connection writes in order and leaves none.
    return m_settings.protocol == FtpProtocol::Sftp ? SshStreamGrowth::Most * SshStore::Chunk : 0;
}

void FtpClient::rename(const QString& from, const QString& to)
{
    throwIfCancelled();
    FieldCheck::checkRemoteName(from);
    FieldCheck::checkRemoteName(to);
    transport().rename(from, to);
}

bool FtpClient::remove(const QString& remoteName)
{
    throwIfCancelled();
    FieldCheck::checkRemoteName(remoteName);
    return transport().remove(remoteName);
}

FtpChecksum FtpClient::bestChecksum()
{
    throwIfCancelled();
    return transport().bestChecksum();
}

bool FtpClient::checksumTakesRanges()
{
    throwIfCancelled();
    return transport().checksumTakesRanges();
}

QByteArray FtpClient::checksum(const QString& remoteName, FtpChecksum kind, qint64 from, qint64 to)
{
    throwIfCancelled();
    FieldCheck::checkRemoteName(remoteName);
    return transport().checksum(remoteName, kind, from, to);
}

void FtpClient::disconnect()
{
    end(false);
}

void FtpClient::leave()
{
    end(true);
}

void FtpClient::end(bool done)
{
    // This is read before the transport closes, because afterwards it no longer reports opened.
    // That is why a second disconnect() in a row raises nothing.
    const bool wasOpened = isConnected();
    // `done` picks the transport's leave(), which does not wait for QUIT's reply, over its full
    // disconnect.
    if (m_transport && done)
        m_transport->leave();
    else if (m_transport)
        m_transport->disconnect();
    if (wasOpened && m_handlers.disconnected)
        m_handlers.disconnected();
}

void FtpClient::checkField(const QString& what, const QString& value)
{
    FieldCheck::checkField(what, value);
}

void FtpClient::checkServer(const QString& server)
{
    // Only the parse's throw matters; its result is dropped. Port 21 is the default passed for a
    // server given without a port.
    ServerAddress::parse(server, 21);
}
