// The upload module's checks of what the server holds, and the delivery under the final name:
// the server's checksum where it has one, else the archive read back; a final name that is
// taken is never replaced.

#include "upload/ArchiveDigest.h"
#include "upload/ArchiveReadBack.h"
#include "upload/DMFtpData.h"
#include "upload/FtpProgress.h"

#include "platform/error/UserError.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <climits>

QString TDMFtp::NumberedName(const QString& zipName, int number)
{
    if (number <= 1)
        return zipName;
    const qsizetype dot = zipName.lastIndexOf(u'.');
    const QString suffix = QStringLiteral(" (%1)").arg(number);
    return dot > 0 ? zipName.left(dot) + suffix + zipName.mid(dot) : zipName + suffix;
}

QByteArray TDMFtp::LocalDigest(const QString& localPath, FtpChecksum kind)
{
    if (!m_localDigest.isEmpty())
        return m_localDigest;
    if (kind == FtpChecksum::Sha256 && ArchiveSha256.size() == 32)
        m_localDigest = ArchiveSha256;
    else if (kind == FtpChecksum::Crc32 && ArchiveCrc32)
        m_localDigest = ArchiveDigest::Crc32Bytes(*ArchiveCrc32);
    else
        // The server's check needs a digest packing did not give (SHA-1, MD5, or none was
        // given): the archive is read once more for it.
        m_localDigest = ArchiveDigest::OfFile(localPath, kind);
    return m_localDigest;
}

bool TDMFtp::ContentMatches(const QString& localPath, const QString& remoteName)
{
    return ServerChecksum(remoteName, m_check, QFileInfo(localPath).size(), true) ==
           LocalDigest(localPath, m_check);
}

// The server reads `bytes` of the file (from its start; all of it when `whole`) before it
// answers: the reply limit grows by a second for every 20 MB of them, so that a large archive
// on a slow disk is not taken for a server that stopped answering.
QByteArray TDMFtp::ServerChecksum(const QString& remoteName, FtpChecksum kind, qint64 bytes,
                                  bool whole)
{
    const int reply = Ftp.replyTimeout();
    Ftp.setReplyTimeout(int(qMin<qint64>(reply + bytes / 20000000 * 1000, INT_MAX)));
    const auto restore = qScopeGuard([this, reply] { Ftp.setReplyTimeout(reply); });
    return whole ? Ftp.checksum(remoteName, kind) : Ftp.checksum(remoteName, kind, 0, bytes);
}

qint64 TDMFtp::ReadBackBudgetMs() const
{
    return qMax(LeastReadBackMs, m_storeMs / 20);
}

// Where a store goes on when no checksum can vouch for the server's bytes: at `point` when
// the archive's last block below it is what the server holds there. FTP appends at the
// file's end, so there the file must end exactly at `point` (read up to its end). SFTP writes
// at any offset: every byte from `holesFrom` (the lowest a broken store can have left unwritten)
// up to the point is compared too, and a difference goes back by halves, a few reads, to a
// point that matches. 0 when none does.
qint64 TDMFtp::ReadBackPoint(const QString& localPath, const QString& remoteName, qint64 point,
                             qint64 holesFrom)
{
    ArchiveReadBack back(Ftp, localPath);
    if (Ftp.protocol() != FtpProtocol::Sftp)
        return back.EndsAt(remoteName, point) ? point : 0;
    for (int tries = 0; point > 0 && tries < 4; ++tries) {
        const qint64 from = qMax<qint64>(0, qMin(point - ArchiveReadBack::Block, holesFrom));
        if (back.Matches(remoteName, from, point - from))
            return point;
        point = point / 2 / ArchiveReadBack::Block * ArchiveReadBack::Block;
    }
    return 0;
}

void TDMFtp::Verify(const QString& localPath, const QString& remoteName)
{
    // The server confirmed the store; its strongest check says whether all of it arrived
    // unchanged, and only when it has none, samples of it read back.
    m_check = Ftp.bestChecksum();
    const QString name = FtpChecksumName(m_check);
    QString fault;
    if (m_check != FtpChecksum::None && !ContentMatches(localPath, remoteName))
        fault = QStringLiteral("The %1 checksum of \"%2\" on FTP server %3 does not match the "
                               "archive: the upload is damaged. The file on the server was "
                               "removed, and the local archive is kept.")
                    .arg(name, ZipFile, Ftp.host().trimmed());
    else if (m_check != FtpChecksum::None)
        fault = CheckReportedSize(localPath, remoteName);
    else
        fault = CheckReadBack(localPath, remoteName);
    if (fault.isEmpty()) {
        if (Verification.isEmpty() && m_check != FtpChecksum::None)
            Verification = QStringLiteral("verified: ") + name + QStringLiteral(" matches");
        return;
    }
    // Our own temporary file, known bad: nobody may take it for anything, and no later run
    // may continue it.
    if (remoteName != ZipFile) {
        try {
            Ftp.remove(remoteName);
        } catch (const UserError&) {
        }
    }
    throw UserError(fault);
}

// Without a checksum command: samples of the file read back (its end exactly where the
// archive ends, its first block, a block in each stretch), and the size the server reports.
// Only a server that refuses to hand the file back leaves the size alone to go by.
QString TDMFtp::CheckReadBack(const QString& localPath, const QString& remoteName)
{
    ArchiveReadBack back(Ftp, localPath);
    bool same = false;
    try {
        same = back.Sampled(remoteName, ReadBackBudgetMs());
    } catch (const FtpReadRefused& refusal) {
        const QString fault = CheckSize(localPath, remoteName);
        if (fault.isEmpty() && Verification.isEmpty())
            Verification =
                Shown(QStringLiteral("verified by size only: the server offers no checksum "
                                     "and refuses to hand the file back (%1)")
                          .arg(refusal.text()));
        return fault;
    }
    if (!same)
        return QStringLiteral("\"%1\" as read back from server %2 differs from the archive: the "
                              "upload is damaged. The file on the server was removed, and the "
                              "local archive is kept.")
            .arg(ZipFile, Ftp.host().trimmed());
    const QString fault = CheckReportedSize(localPath, remoteName);
    if (fault.isEmpty())
        Verification = QStringLiteral("verified by reading back %1 of %2")
                           .arg(FtpProgress::FormatSize(back.BytesRead()),
                                FtpProgress::FormatSize(back.ArchiveSize()));
    return fault;
}

// With matching content the size can only disagree when the server misreports it; such a
// server would misguide every later resume, and a lying server is never reported as a
// success.
QString TDMFtp::CheckReportedSize(const QString& localPath, const QString& remoteName)
{
    const qint64 local = QFileInfo(localPath).size();
    const qint64 there = Ftp.size(remoteName);
    if (there == FtpClient::UnknownSize || there == local)
        return {};
    return QStringLiteral("FTP server %1 reports %2 bytes for \"%3\" instead of %4, although its "
                          "content matches the archive (%5): a server that misreports sizes is "
                          "not trusted with it, and the local archive is kept.")
        .arg(Ftp.host().trimmed())
        .arg(there == FtpClient::NoSuchFile ? 0 : there)
        .arg(ZipFile)
        .arg(local)
        .arg(m_check == FtpChecksum::None
                 ? QStringLiteral("read back")
                 : QStringLiteral("by its %1 checksum").arg(FtpChecksumName(m_check)));
}

QString TDMFtp::CheckSize(const QString& localPath, const QString& remoteName)
{
    const qint64 local = QFileInfo(localPath).size();
    const qint64 there = Ftp.size(remoteName);
    if (there == FtpClient::UnknownSize) {
        Verification = QStringLiteral("not verified: FTP server %1 offers neither a checksum nor "
                                      "file sizes, and refuses to hand the file back")
                           .arg(Ftp.host().trimmed());
        return {};
    }
    if (there == local)
        return {};
    return QStringLiteral("FTP server %1 holds %2 bytes of \"%3\" instead of %4: "
                          "%5, and the "
                          "local archive is kept.")
        .arg(Ftp.host().trimmed())
        .arg(there == FtpClient::NoSuchFile ? 0 : there)
        .arg(ZipFile)
        .arg(local)
        .arg(there > local ? QStringLiteral("the file on the server is larger than the archive")
                           : QStringLiteral("the upload is incomplete"));
}

// Whether the file under `name` (which holds `there` bytes) is this archive: its size, then
// the server's checksum where it has one, else samples read back.
bool TDMFtp::IsThisArchive(const QString& localPath, const QString& name, qint64 there)
{
    const qint64 local = QFileInfo(localPath).size();
    if (there != local && there != FtpClient::UnknownSize)
        return false;
    try {
        if (m_check != FtpChecksum::None)
            return ServerChecksum(name, m_check, local, true) == LocalDigest(localPath, m_check);
        ArchiveReadBack back(Ftp, localPath);
        return back.Sampled(name, ReadBackBudgetMs());
    } catch (const FtpStopped&) {
        throw;
    } catch (const FtpReadRefused&) {
        return false; // what cannot be compared is somebody else's
    }
}

// Whether `name` is taken in the working folder: its size, or where the server tells no
// sizes, the folder's listing.
qint64 TDMFtp::Taken(const QString& name, std::optional<QStringList>& listed)
{
    const qint64 there = Ftp.size(name);
    if (there != FtpClient::UnknownSize)
        return there;
    if (!listed)
        listed = Ftp.list();
    return listed->contains(name) ? FtpClient::UnknownSize : FtpClient::NoSuchFile;
}

// The temporary file becomes the archive under the first free name of ZipFile, "M42 ...
// (2).zip", "(3)", ...: a file another upload left under a name is never replaced. One that
// is this archive already means it was delivered before (a run that ended before it could
// record that): our temporary file goes, and no second copy is made. The name used comes
// back.
QString TDMFtp::FinalName(const QString& localPath, bool& alreadyThere,
                          const std::function<bool(const QString&)>& take)
{
    std::optional<QStringList> listed;
    for (int number = 1; number <= kMostNumbered; ++number) {
        const QString name = NumberedName(ZipFile, number);
        const qint64 there = Taken(name, listed);
        if (there != FtpClient::NoSuchFile) {
            if (!IsThisArchive(localPath, name, there))
                continue;
            alreadyThere = true;
            ShowStatus(QStringLiteral("\"%1\" on the server is this archive already: it is not "
                                      "stored twice.")
                           .arg(name));
            return name;
        }
        if (take(name))
            return name;
        listed.reset(); // taken since we asked
    }
    throw UserError(QStringLiteral("FTP server %1 holds other archives under \"%2\" and %3 "
                                   "numbered names after it: none is free, and the local "
                                   "archive is kept.")
                        .arg(Ftp.host().trimmed(), ZipFile)
                        .arg(kMostNumbered - 1));
}

QString TDMFtp::FreeFinalName(const QString& localPath, bool& alreadyThere)
{
    const QString name = FinalName(localPath, alreadyThere, [](const QString&) { return true; });
    if (!alreadyThere && name != ZipFile)
        ShowStatus(QStringLiteral("\"%1\" exists on the server and is another archive: this one "
                                  "is stored as \"%2\".")
                       .arg(ZipFile, name));
    return name;
}

QString TDMFtp::Deliver(const QString& localPath, const QString& partName)
{
    bool alreadyThere = false;
    const QString name = FinalName(localPath, alreadyThere, [&](const QString& free) {
        try {
            Ftp.rename(partName, free);
        } catch (const FtpNameTaken&) {
            return false;
        } catch (const UserError&) {
            m_namingPart = true; // the refusal names our temporary file, not the archive
            throw;
        }
        return true;
    });
    if (alreadyThere) {
        Ftp.remove(partName);
        return name;
    }
    VerifyRenamed(localPath, name);
    if (name != ZipFile)
        ShowStatus(QStringLiteral("\"%1\" exists on the server and is another archive: this "
                                  "one was stored as \"%2\".")
                       .arg(ZipFile, name));
    return name;
}

void TDMFtp::VerifyRenamed(const QString& localPath, const QString& name)
{
    // What the rename left under the final name. An FTP server replaces a file that another
    // upload renamed there between our question and our rename, and another upload's rename
    // may replace ours right after it: its size and its last block read back (an archive's
    // directory, with every entry's CRC) tell whether it is still this archive, without
    // making the server read all of it again. (An SFTP rename never replaces a file.)
    const qint64 local = QFileInfo(localPath).size();
    const qint64 there = Ftp.size(name);
    bool ours = there == FtpClient::UnknownSize || there == local;
    if (ours && Ftp.protocol() != FtpProtocol::Sftp) {
        try {
            ArchiveReadBack back(Ftp, localPath);
            ours = local == 0 || back.EndsAt(name, local);
        } catch (const FtpReadRefused&) {
            // Nothing to read: the size is all there is to go by.
        }
    }
    if (ours)
        return;
    if (there == local)
        throw UserError(QStringLiteral("FTP server %1 holds another file of the same size under "
                                       "\"%2\" after the rename: another upload replaced it, "
                                       "and the local archive is kept.")
                            .arg(Ftp.host().trimmed(), name));
    throw UserError(
        QStringLiteral("FTP server %1 holds %2 bytes under \"%3\" after the rename "
                       "instead of %4%5: another upload may have replaced it, and "
                       "the local archive is kept.")
            .arg(Ftp.host().trimmed())
            .arg(there == FtpClient::NoSuchFile ? 0 : there)
            .arg(name)
            .arg(local)
            .arg(there > local ? QStringLiteral(" (larger than the archive)") : QString()));
}
