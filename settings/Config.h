#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>
#include <optional>

class QWidget;
class TRegistry;

// The one in-memory copy of all settings, kept under HKEY_CURRENT_USER\Software\Nebulift.
// Construction opens the key, creates missing values with their defaults and reads them all;
// destruction writes every member back. Members are assigned directly by the windows.
class TConfig
{
public:
    enum class Access
    {
        ReadWrite, // creates missing values and writes everything back at the end
        ReadOnly   // reads what is stored and writes nothing: no file, lock or key is made
    };
    explicit TConfig(Access access = Access::ReadWrite);
    // Writes every setting (see Save) unless Save already ran; a failure there is swallowed,
    // so callers that must hear about it call Save first.
    ~TConfig();
    TConfig(const TConfig&) = delete;
    TConfig& operator=(const TConfig&) = delete;

    // Writes every member to the registry in one replacement of the store, so that a crash or
    // another running copy never leaves a record mixed from two saves; throws UserError when
    // the values cannot be stored. A stored password that could not be decrypted is left as
    // it is unless a new one was entered.
    void Save();
    // The destructor writes nothing: for a run that only reads the settings (the connection
    // test), whose corrections (a source folder that is not mounted now) must not replace
    // what is stored. Pins are written when they are made, so they are kept.
    void DiscardChanges() { m_saved = true; }

    // Empty when the stored password was read; otherwise why it could not be decrypted (key
    // missing, key changed, ...). While it is set and no new password was entered, the
    // password is unknown, not empty: nobody may log in with it.
    const QString& PasswordProblem() const { return m_passwordProblem; }
    // The same for the stored key passphrase.
    const QString& PassphraseProblem() const { return m_passphraseProblem; }

    // The protocol uploads use: `Protocol` when it names one (0 FTP, 1 FTP with explicit TLS,
    // 2 FTP with implicit TLS, 3 SFTP), plain FTP for any other number.
    int UploadProtocol() const;
    // Empty when `Protocol` names a protocol; otherwise the text that says plain FTP is used.
    QString ProtocolProblem() const;
    // "FTP", "FTP with explicit TLS", "FTP with implicit TLS", "SFTP"; empty for others.
    static QString ProtocolName(int protocol);

    // Certificates the user chose to trust for good, one per server ("host:port", the port
    // of the protocol when the server names none), kept in the subkey TrustedCertificates.
    // Read from the store on each call, written at once: a pin made by one running copy (or
    // by `nebulift --test-connection --trust`) counts for the next connection of all.
    QString PinnedCertificate(const QString& server) const;
    void PinCertificate(const QString& server, const QString& fingerprint);
    static QString PinKeyPath()
    {
        return QStringLiteral("Software\\Nebulift\\TrustedCertificates");
    }
    // "host:port" for `server` as typed ("host" or "host:port"), with `defaultPort` when it
    // names none and the host in lower case: the name pins are kept under.
    static QString ServerKey(const QString& server, int defaultPort);

    // The record that is alive now (there is at most one, owned by the main window), or null.
    // The folder dialogs reach it here to keep their positions.
    static TConfig* Current();

    // Moves `form` to its stored position (values "<objectName>Top"/"Left"). A window of its
    // own is placed there wherever it is, the values created with 100; a dialog over another
    // window is centred over it instead while none is stored or the stored one is on no
    // screen.
    void LoadFormPos(QWidget* form);
    // Stores the current top and left of `form`.
    void SaveFormPos(QWidget* form);

    std::unique_ptr<TRegistry> Reg;
    QString KeyPath;
    qint32 Hours = 0;
    QString FtpServer;
    QString UserId;
    QString Password;
    QString LocalDir;
    QString HostDir;
    QString FileExt;
    QString PrefixZipFile;
    bool RecentFiles = false;
    bool DeleteZip = false;
    // Upload under a temporary name, renamed when complete (off for servers that cannot
    // rename), and how often a store that broke off is continued.
    bool RenameUploads = true;
    qint32 Retries = 3;
    // The pause before each new attempt, in seconds; the last one serves any further attempts.
    // Stored as a text ("5,15,45"); a text that is no such list reads as the default.
    QList<qint32> RetryPauses = DefaultRetryPauses();
    static QList<qint32> DefaultRetryPauses() { return {5, 15, 45}; }
    static QString RetryPausesText(const QList<qint32>& pauses);
    static std::optional<QList<qint32>> ParseRetryPauses(const QString& text);
    // An unattended run looks for its files this often, in milliseconds, and its first look
    // comes after one such wait.
    qint32 AutoRunInterval = DefaultAutoRunInterval;
    static constexpr qint32 DefaultAutoRunInterval = 2000;
    // A frame changed within this many seconds before packing may still be written: the job
    // waits for it to settle, up to SettleWaitSeconds, and otherwise leaves it for the next
    // run.
    qint32 SettleSeconds = DefaultSettleSeconds;
    static constexpr qint32 DefaultSettleSeconds = 10;
    qint32 SettleWaitSeconds = DefaultSettleWaitSeconds;
    static constexpr qint32 DefaultSettleWaitSeconds = 60;
    // Archives beyond the classic ZIP limits (65,535 entries, 4 GiB) are written with Zip64
    // records instead of being refused. Off unless asked for: some older readers lack Zip64.
    bool AllowZip64 = false;
    // FITS frames go into the archive tile-compressed (.fz), lossless and verified; off by
    // default, and the archive is then exactly as without the option.
    bool FitsCompression = false;
    // The archive carries night-log.csv, a row of header cards, size and SHA-256 per file.
    bool NightLog = false;
    // How uploads reach the server (see UploadProtocol). A number outside 0..3 is kept as
    // it is, so that a newer version's setting survives a run of this one.
    qint32 Protocol = 0;
    // Passive FTP (the client connects for the data, EPSV then PASV) instead of active. On
    // for new settings: behind a router (most observatory PCs) only passive mode gets through;
    // stored settings keep what they hold.
    bool PassiveMode = true;
    // SFTP channels a store writes through at once: 0 automatic, 1..16 at most that many.
    qint32 Streams = 0;
    // SFTP: a private key file in OpenSSH format (empty: ssh-agent, then the password) and
    // its passphrase, stored sealed like the password.
    QString KeyFile;
    QString KeyPassphrase;

private:
    void ApplyCorrections();

    bool m_saved = false;
    QString m_passwordProblem;
    QString m_passphraseProblem;
};
