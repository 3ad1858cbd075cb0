/*
 * Predicts what an unattended run would do without packing, uploading or storing anything. It
 * applies the run's command line to read-only settings and lists the frames that would be packed.
 * It then checks that they open and that the folder has room, shows the archive name and the
 * server, and tries the connection. A local problem outweighs a server problem. The result is 0
 * when a run would go ahead, 1 when it would fail and 2 when there is nothing to pack.
 */
#include "app/DryRun.h"

#include "app/DeliveryRecord.h"
#include "app/FolderScan.h"
#include "app/FrameCheck.h"
#include "app/UnattendedRun.h"
#include "app/UploadJob.h"
#include "app/Utils.h"
#include "platform/error/UserError.h"
#include "platform/fileattr/FileAttributes.h"
#include "platform/ftp/FtpClient.h"
#include "settings/Config.h"
#include "upload/PeerTrust.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr int kGoesAhead = 0;
constexpr int kWouldFail = 1;
constexpr int kNothingToUpload = 2;
// The classic ZIP limits a run without Zip64 keeps to.
constexpr qsizetype kClassicEntries = 0xFFFF;
// For example, 65,535 files pass and 65,536 fail without Zip64. A total above 4,294,967,294 bytes
// only brings a note, since packing may shrink it.
constexpr qint64 kClassicBytes = 0xFFFFFFFEll;

QString Number(qint64 value)
{
    return QLocale(QLocale::English).toString(value);
}

// Why the archive name cannot be used, as the job would say it; empty when it can.
QString ArchiveNameProblem(const TConfig& config, const QString& name)
{
    // A slash in the generated name is reported first. Otherwise PrefixProblem's text is used,
    // with a closing full stop added when it is not empty.
    if (name.contains(QLatin1Char('/')))
        return QStringLiteral("The archive prefix \"%1\" must not contain \"/\".")
            .arg(config.PrefixZipFile);
    const QString problem = PrefixProblem(config.PrefixZipFile);
    return problem.isEmpty() ? problem : problem + u'.';
}

class DryRun
{
public:
    // The settings are only read: a look at what a run would do stores nothing, not even
    // the defaults of an account that has no settings yet.
    DryRun(bool zip64, const std::function<void(const QString&)>& print)
        : m_config(TConfig::Access::ReadOnly), m_zip64(zip64), m_print(print)
    {
    }

    int Run(const QStringList& parameters);

private:
    // Each step prints what it found and returns why a run would fail there, or an empty text.
    QString TakeCommandLine(const QStringList& parameters);
    QString ListFiles();
    // Whether every frame opens for reading, as packing will open it.
    QString OpenFrames();
    // Whether the folder can take an archive of about the frames' size.
    QString CheckFolderRoom();
    QString NameArchive();
    QString DescribeServer();
    QString TestConnection();

    TConfig m_config;
    bool m_zip64;
    std::function<void(const QString&)> m_print;
    // Filled by ListFiles and read by the later steps: these are the names to pack and their total
    // size, from which CheckFolderRoom estimates the room needed.
    QStringList m_files;
    qint64 m_bytes = 0;
};

int DryRun::Run(const QStringList& parameters)
{
    // Command-line or listing problems end the look at once, since without a file list the other
    // steps have nothing to check.
    QString problem = TakeCommandLine(parameters);
    if (problem.isEmpty())
        problem = ListFiles();
    if (!problem.isEmpty()) {
        m_print(QStringLiteral("A run would fail: ") + problem);
        return kWouldFail;
    }
    const bool nothing = m_files.isEmpty();
    // With no files the local checks are skipped. Once one check fails, the later local checks do
    // not run, but NameArchive still prints the name.
    if (!nothing)
        problem = OpenFrames();
    if (!nothing && problem.isEmpty())
        problem = CheckFolderRoom();
    if (!nothing && problem.isEmpty())
        problem = NameArchive();
    else if (!nothing)
        NameArchive();
    // The server is described and tried even for an empty night: whether the next run would
    // get through is worth knowing too.
    QString serverProblem = DescribeServer();
    if (serverProblem.isEmpty())
        serverProblem = TestConnection();
    if (nothing) {
        m_print(QStringLiteral("Nothing to upload: a run would end with status 2."));
        return kNothingToUpload;
    }
    // When both kinds failed, the local problem is the one printed as the reason; the server
    // problem was already printed by its own step.
    if (problem.isEmpty())
        problem = serverProblem;
    if (!problem.isEmpty()) {
        m_print(QStringLiteral("A run would fail: ") + problem);
        return kWouldFail;
    }
    m_print(QStringLiteral("A run would go ahead; nothing was packed, uploaded or stored."));
    return kGoesAhead;
}

QString DryRun::TakeCommandLine(const QStringList& parameters)
{
    // The command line changes only the in-memory settings. Armed false means HOURS did not parse,
    // and parameters.value(1) quotes it.
    TUnattendedRun run(parameters);
    const QString prefixProblem = run.Apply(m_config);
    if (!run.Armed())
        return QStringLiteral("HOURS \"%1\" is not a whole number, so the command line would "
                              "be ignored.")
            .arg(parameters.value(1));
    // A prefix problem from the command line is printed but does not stop the look; a password
    // problem does.
    if (!prefixProblem.isEmpty())
        m_print(prefixProblem);
    return m_config.PasswordProblem();
}

QString DryRun::ListFiles()
{
    const QString folder = m_config.LocalDir;
    std::optional<QDateTime> changedSince;
    QString which = QStringLiteral("*.%1 files").arg(m_config.FileExt);
    if (m_config.RecentFiles) {
        changedSince = RecentCutoff(QDateTime::currentDateTime(), m_config.Hours);
        which += QStringLiteral(" changed in the last %1 hours").arg(m_config.Hours);
    }
    m_print(QStringLiteral("Folder: %1 (%2)").arg(folder, which));
    QStringList held;
    try {
        // Held frames from the record are passed to the scan. A record that cannot be read leaves
        // the list empty instead of stopping the look.
        held = DeliveryRecord().HeldFrames(folder);
    } catch (const UserError&) {
        // A record that cannot be read is the run's to report; the listing goes on without.
    }
    const FolderScan scan = ScanFolder(folder, m_config.FileExt, changedSince, held);
    if (scan.error != 0)
        return QStringLiteral("Cannot list the source folder \"%1\": %2")
            .arg(folder, QString::fromLocal8Bit(std::strerror(scan.error)));
    qint64 bytes = 0;
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString& name : scan.files) {
        // Links and frames cut short are listed as left out and are neither counted nor packed. A
        // recently changed frame is counted, with a note that a run would wait for it.
        const FrameLook look = LookAtFrame(JoinPath(folder, name), now, m_config.SettleSeconds);
        if (look.state == FrameLook::Link || look.state == FrameLook::Cut) {
            m_print(QStringLiteral("  ") + LeftOutText(name, look));
            continue;
        }
        const qint64 size = QFileInfo(JoinPath(folder, name)).size();
        QString line = QStringLiteral("  %1  %2 bytes").arg(name, Number(size));
        if (look.state == FrameLook::Recent)
            line += QStringLiteral(" (changed in the last %1 s: a run waits up to %2 s for it "
                                   "to be written completely)")
                        .arg(m_config.SettleSeconds)
                        .arg(m_config.SettleWaitSeconds);
        m_print(line);
        m_files << name;
        bytes += size;
    }
    m_bytes = bytes;
    m_print(
        QStringLiteral("Files to pack: %1, %2 bytes").arg(Number(m_files.size()), Number(bytes)));
    // Zip64 from the command line or the settings lifts both limits, so neither the count check
    // nor the size check runs.
    if (m_zip64 || m_config.AllowZip64)
        return {};
    if (m_files.size() > kClassicEntries)
        return QStringLiteral("%1 files are more than the %2 a ZIP archive holds without Zip64; "
                              "--zip64 or the AllowZip64 setting lifts the limit.")
            .arg(Number(m_files.size()), Number(kClassicEntries));
    // Too many files fail outright, while a large total only warns, because the limit applies to
    // the packed size.
    if (bytes > kClassicBytes)
        m_print(QStringLiteral("Note: the files hold more than 4 GiB; unless packing shrinks them "
                               "below that, the run fails without --zip64 or AllowZip64."));
    return {};
}

QString DryRun::OpenFrames()
{
    for (const QString& name : std::as_const(m_files)) {
        const QString path = JoinPath(m_config.LocalDir, name);
        // O_NOFOLLOW refuses a frame that is a link, and O_NONBLOCK keeps a FIFO from blocking the
        // open. The descriptor is closed at once, since only the open matters.
        const int fd = ::open(EncodeFileName(path).constData(),
                              O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return QStringLiteral("Cannot read \"%1\": %2")
                .arg(ReadableFileName(path), QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
    }
    return {};
}

QString DryRun::CheckFolderRoom()
{
    const QString folder = m_config.LocalDir;
    const QByteArray name = EncodeFileName(folder);
    // Creating the archive needs write and search rights on the folder; access checks them for the
    // real user.
    if (::access(name.constData(), W_OK | X_OK) != 0)
        return QStringLiteral("The archive cannot be written into \"%1\": %2")
            .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    struct statvfs space = {};
    if (::statvfs(name.constData(), &space) != 0)
        return {};
    // At most the frames themselves (stored where Deflate would not shrink them), with
    // headers and the central directory.
    const qint64 needed = m_bytes + 65536 + qint64(m_files.size()) * 512;
    const qint64 free = qint64(space.f_bavail) * qint64(space.f_frsize);
    if (free < needed)
        return QStringLiteral("\"%1\" has %2 bytes free; the archive may take up to %3.")
            .arg(folder, Number(free), Number(needed));
    return {};
}

QString DryRun::NameArchive()
{
    const QString name = ArchiveName(m_config.PrefixZipFile, QDateTime::currentDateTime());
    m_print(QStringLiteral("Archive: %1 (the minute in the name is the one the run starts in)")
                .arg(name));
    m_print(QStringLiteral("Written to: %1").arg(m_config.LocalDir));
    return ArchiveNameProblem(m_config, name);
}

QString DryRun::DescribeServer()
{
    const int protocol = m_config.UploadProtocol();
    m_print(QStringLiteral("Server: %1").arg(m_config.FtpServer));
    m_print(QStringLiteral("Protocol: %1").arg(TConfig::ProtocolName(protocol)));
    if (!m_config.ProtocolProblem().isEmpty())
        m_print(m_config.ProtocolProblem());
    m_print(QStringLiteral("Remote folder: %1")
                .arg(m_config.HostDir.isEmpty() ? QStringLiteral("(the login folder)")
                                                : m_config.HostDir));
    // When the settings are refused, the connection test is skipped and the refusal becomes the
    // server problem.
    const QString refusal = TUploadJob::Refusal(m_config);
    if (!refusal.isEmpty())
        m_print(QStringLiteral("Connection test: not tried. ") + refusal);
    return refusal;
}

QString DryRun::TestConnection()
{
    try {
        FtpClient ftp;
        // Nobody is asked about a server that is not trusted yet: the run would not ask either.
        m_print(QStringLiteral("Connection test: ") + PeerTrust::TestConnection(ftp, m_config, {}));
        return {};
    } catch (const UserError& error) {
        // Only UserError becomes a server problem here. Any other exception leaves Run and ends as
        // status 1 in RunDryRun.
        const QString failure = QStringLiteral("Connection test failed: ") + error.text();
        m_print(failure);
        return failure;
    }
}

} // namespace

int RunDryRun(const QStringList& parameters, bool zip64,
              const std::function<void(const QString&)>& print)
{
    // Settings that cannot be read, or any step that throws, end in status 1 with the message
    // printed.
    try {
        DryRun run(zip64, print);
        return run.Run(parameters);
    } catch (const UserError& error) {
        print(QStringLiteral("A run would fail: ") + error.text());
    } catch (const std::exception& error) {
        print(QStringLiteral("A run would fail: ") + QString::fromLocal8Bit(error.what()));
    }
    return kWouldFail;
}
