#include "settings/Config.h"

#include "platform/error/UserError.h"
#include "platform/ftp/ServerAddress.h"
#include "platform/protect/Protect.h"
#include "platform/registry/Registry.h"
#include "platform/window/FormPlacement.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <optional>

namespace {

TConfig* g_current = nullptr;

// On Linux the root folder stands where the program once used the system drive's root: it is
// the default source folder and the fallback for one that no longer exists.
const QString DefaultLocalDir = QStringLiteral("/");
const QString DefaultFileExt = QStringLiteral("FIT");
constexpr qint32 DefaultHours = 12;
constexpr qint32 DefaultFormPos = 100;

// The stored Left and Top of the form named `name`; with `createMissing` a missing one is
// first stored as DefaultFormPos, without it there is no position unless both are stored.
std::optional<QPoint> ReadFormPos(TRegistry& reg, const QString& name, bool createMissing)
{
    const QString top = name + QStringLiteral("Top");
    const QString left = name + QStringLiteral("Left");
    for (const QString& value : {top, left}) {
        if (reg.ValueExists(value))
            continue;
        if (!createMissing)
            return std::nullopt;
        reg.WriteInteger(value, DefaultFormPos);
    }
    return QPoint(reg.ReadInteger(left), reg.ReadInteger(top));
}

// Secrets (the password, the key passphrase) are stored as their UTF-16LE text sealed for this
// user, never in the clear.
QByteArray ProtectPassword(const QString& password)
{
    QByteArray utf16;
    utf16.reserve(password.size() * 2);
    for (const QChar c : password) {
        utf16 += char(c.unicode() & 0xff);
        utf16 += char(c.unicode() >> 8);
    }
    return ProtectData(utf16);
}

// The secret, or nothing with `problem` saying why it could not be decrypted. `what` names
// it in the texts ("FTP password", "key passphrase").
std::optional<QString> UnprotectPassword(const QByteArray& blob, QString& problem,
                                         const QString& what = QStringLiteral("FTP password"))
{
    const QString lead = QStringLiteral("The stored %1 could not be decrypted: ").arg(what);
    const QString again =
        QStringLiteral("Enter the %1 again under FTP settings.").arg(what.split(u' ').last());
    const QString keep = QStringLiteral(" It is kept as it is: restore the key, or enter the "
                                        "%1 again under FTP settings.")
                             .arg(what.split(u' ').last());
    std::optional<QByteArray> utf16;
    UnprotectFailure failure = UnprotectFailure::None;
    try {
        utf16 = UnprotectData(blob, &failure);
    } catch (const UserError& error) {
        // The key file cannot be used (damaged, or not private): the password is lost for
        // now, the other settings are not.
        problem = lead + error.text();
        return std::nullopt;
    }
    if (!utf16) {
        switch (failure) {
        case UnprotectFailure::NoKey:
            problem = lead +
                      QStringLiteral("the key file '%1' is missing (is XDG_DATA_HOME set "
                                     "differently, or were the settings restored without "
                                     "their key?).")
                          .arg(UserKeyPath()) +
                      keep;
            break;
        case UnprotectFailure::OtherKey:
            problem = lead +
                      QStringLiteral("it does not open with the key file '%1', so the key has "
                                     "changed since it was stored (or the value was changed).")
                          .arg(UserKeyPath()) +
                      keep;
            break;
        default:
            problem = lead + QStringLiteral("the stored value is damaged. ") + again;
            break;
        }
        return std::nullopt;
    }
    if (utf16->size() % 2 != 0) {
        problem = lead + QStringLiteral("the stored value is damaged. ") + again;
        return std::nullopt;
    }
    QString password;
    password.reserve(utf16->size() / 2);
    for (qsizetype i = 0; i < utf16->size(); i += 2) {
        password += QChar(char16_t(static_cast<unsigned char>(utf16->at(i)) |
                                   (static_cast<unsigned char>(utf16->at(i + 1)) << 8)));
    }
    return password;
}

const QString ProtocolNames[] = {
    QStringLiteral("FTP"),
    QStringLiteral("FTP with explicit TLS"),
    QStringLiteral("FTP with implicit TLS"),
    QStringLiteral("SFTP"),
};
constexpr qint32 ProtocolCount = 4;

} // namespace

TConfig::TConfig(Access access)
{
    const bool readOnly = access == Access::ReadOnly;
    KeyPath = QStringLiteral("Software\\Nebulift");
    Reg = std::make_unique<TRegistry>();
    // When the key cannot be opened, the write of the defaults below reports it. Read only, a
    // missing key reads as all defaults.
    Reg->OpenKey(KeyPath, !readOnly);

    // Everything is read before anything is written: a file with a value of the wrong type
    // stops the record here and is left exactly as it is, for the user to mend. A missing
    // value reads as its default.
    const auto readString = [this](const QString& name, const QString& fallback) {
        return Reg->ValueExists(name) ? Reg->ReadString(name) : fallback;
    };
    const auto readInteger = [this](const QString& name, qint32 fallback) {
        return Reg->ValueExists(name) ? Reg->ReadInteger(name) : fallback;
    };
    // New settings start in passive mode, the one that gets through the routers most
    // observatory PCs sit behind; settings stored before the choice existed keep the active
    // mode they have always used.
    const bool storedBefore = Reg->ValueExists(QStringLiteral("FtpServer"));
    FtpServer = readString(QStringLiteral("FtpServer"), QString());
    UserId = readString(QStringLiteral("UserId"), QString());
    // An older plain-text password is taken as it is; Save replaces it with the sealed form.
    const bool hasPassword = Reg->ValueExists(QStringLiteral("Password"));
    if (Reg->GetDataType(QStringLiteral("Password")) == TRegistry::ValueType::Binary) {
        Password =
            UnprotectPassword(Reg->ReadBinaryData(QStringLiteral("Password")), m_passwordProblem)
                .value_or(QString());
    } else {
        Password = readString(QStringLiteral("Password"), QString());
    }
    LocalDir = readString(QStringLiteral("LocalDir"), DefaultLocalDir);
    HostDir = readString(QStringLiteral("HostDir"), QString());
    PrefixZipFile = readString(QStringLiteral("PrefixZipFile"), QString());
    FileExt = readString(QStringLiteral("FileExt"), QString());
    Hours = readInteger(QStringLiteral("Hours"), DefaultHours);
    RecentFiles = readInteger(QStringLiteral("RecentFiles"), 1) != 0;
    DeleteZip = readInteger(QStringLiteral("DeleteZip"), 1) != 0;
    RenameUploads = readInteger(QStringLiteral("RenameUploads"), 1) != 0;
    Retries = qBound(0, readInteger(QStringLiteral("Retries"), 3), 100);
    RetryPauses = ParseRetryPauses(readString(QStringLiteral("RetryPauses"), QString()))
                      .value_or(DefaultRetryPauses());
    AllowZip64 = readInteger(QStringLiteral("AllowZip64"), 0) != 0;
    SettleSeconds =
        qBound(0, readInteger(QStringLiteral("SettleSeconds"), DefaultSettleSeconds), 86400);
    SettleWaitSeconds = qBound(
        0, readInteger(QStringLiteral("SettleWaitSeconds"), DefaultSettleWaitSeconds), 86400);
    FitsCompression = readInteger(QStringLiteral("FitsCompression"), 0) != 0;
    NightLog = readInteger(QStringLiteral("NightLog"), 0) != 0;
    AutoRunInterval = readInteger(QStringLiteral("AutoRunInterval"), DefaultAutoRunInterval);
    if (AutoRunInterval < 1)
        AutoRunInterval = DefaultAutoRunInterval;
    Protocol = readInteger(QStringLiteral("Protocol"), 0);
    PassiveMode = readInteger(QStringLiteral("PassiveMode"), storedBefore ? 0 : 1) != 0;
    Streams = qBound(0, readInteger(QStringLiteral("Streams"), 0), 16);
    KeyFile = readString(QStringLiteral("KeyFile"), QString());
    const bool hasPassphrase = Reg->ValueExists(QStringLiteral("KeyPassphrase"));
    if (Reg->GetDataType(QStringLiteral("KeyPassphrase")) == TRegistry::ValueType::Binary) {
        KeyPassphrase = UnprotectPassword(Reg->ReadBinaryData(QStringLiteral("KeyPassphrase")),
                                          m_passphraseProblem, QStringLiteral("key passphrase"))
                            .value_or(QString());
    } else {
        KeyPassphrase = readString(QStringLiteral("KeyPassphrase"), QString());
    }

    if (readOnly) {
        DiscardChanges();
        ApplyCorrections();
        return; // never the live record: nothing it holds may be stored
    }

    // Missing values are created together, in one write, and only where they are still
    // missing at the moment of writing: another copy starting at the same time keeps its own.
    TRegistry::Batch defaults;
    defaults.CreateString(QStringLiteral("FtpServer"), QString());
    defaults.CreateString(QStringLiteral("UserId"), QString());
    // Sealing the empty default makes a key when there is none; that must never happen while
    // a stored password waits for its own key to come back.
    if (!hasPassword && Reg->KeyIsOpen()) {
        try {
            defaults.CreateBinaryData(QStringLiteral("Password"), ProtectPassword(QString()));
        } catch (const UserError&) {
            // The key file cannot be used: the value stays missing, which reads as no
            // password, and Save reports the key when a password is to be stored.
        }
    }
    defaults.CreateString(QStringLiteral("LocalDir"), DefaultLocalDir);
    defaults.CreateString(QStringLiteral("PrefixZipFile"), QString());
    defaults.CreateString(QStringLiteral("HostDir"), QString());
    defaults.CreateString(QStringLiteral("FileExt"), QString());
    defaults.CreateInteger(QStringLiteral("Hours"), DefaultHours);
    defaults.CreateInteger(QStringLiteral("RecentFiles"), 1);
    defaults.CreateInteger(QStringLiteral("DeleteZip"), 1);
    defaults.CreateInteger(QStringLiteral("RenameUploads"), 1);
    defaults.CreateInteger(QStringLiteral("Retries"), 3);
    defaults.CreateString(QStringLiteral("RetryPauses"), RetryPausesText(DefaultRetryPauses()));
    defaults.CreateInteger(QStringLiteral("AllowZip64"), 0);
    defaults.CreateInteger(QStringLiteral("SettleSeconds"), DefaultSettleSeconds);
    defaults.CreateInteger(QStringLiteral("SettleWaitSeconds"), DefaultSettleWaitSeconds);
    defaults.CreateInteger(QStringLiteral("FitsCompression"), 0);
    defaults.CreateInteger(QStringLiteral("NightLog"), 0);
    defaults.CreateInteger(QStringLiteral("AutoRunInterval"), DefaultAutoRunInterval);
    defaults.CreateInteger(QStringLiteral("Protocol"), 0);
    defaults.CreateInteger(QStringLiteral("PassiveMode"), PassiveMode ? 1 : 0);
    defaults.CreateInteger(QStringLiteral("Streams"), 0);
    defaults.CreateString(QStringLiteral("KeyFile"), QString());
    // Like the password: never sealed over one that waits for its key.
    if (!hasPassphrase && Reg->KeyIsOpen() && m_passwordProblem.isEmpty()) {
        try {
            defaults.CreateBinaryData(QStringLiteral("KeyPassphrase"), ProtectPassword(QString()));
        } catch (const UserError&) {
        }
    }
    Reg->WriteBatch(defaults);
    ApplyCorrections();

    // Only a record that was built completely becomes the live one.
    g_current = this;
}

void TConfig::ApplyCorrections()
{
    // Corrections live in the record only; the store keeps the old texts until Save.
    if (FileExt.isEmpty())
        FileExt = DefaultFileExt;
    if (!QFileInfo(LocalDir).isDir()) // follows symbolic links
        LocalDir = DefaultLocalDir;
}

TConfig::~TConfig()
{
    if (g_current == this)
        g_current = nullptr;
    if (!m_saved) {
        try {
            Save();
        } catch (...) {
            // A destructor must not throw; the main window calls Save itself to hear about it.
        }
    }
}

QString TConfig::RetryPausesText(const QList<qint32>& pauses)
{
    QStringList texts;
    for (const qint32 seconds : pauses)
        texts << QString::number(seconds);
    return texts.join(u',');
}

std::optional<QList<qint32>> TConfig::ParseRetryPauses(const QString& text)
{
    // Up to a day each: a longer pause is a typing error, not a plan.
    QList<qint32> pauses;
    for (const QString& part : text.split(u',')) {
        bool ok = false;
        const int seconds = part.trimmed().toInt(&ok, 10);
        if (!ok || seconds < 0 || seconds > 86400)
            return std::nullopt;
        pauses << seconds;
    }
    return pauses;
}

TConfig* TConfig::Current()
{
    return g_current;
}

void TConfig::Save()
{
    TRegistry::Batch batch;
    batch.WriteString(QStringLiteral("FtpServer"), FtpServer);
    batch.WriteString(QStringLiteral("UserId"), UserId);
    // A password that could not be decrypted is unknown, not empty: sealing the empty text
    // over it (with a new key, perhaps) would destroy it for good. It stays until a new one is
    // entered. A password that cannot be protected (a key file that cannot be used) must not
    // cost the other settings: they are written all the same and the failure is reported at
    // the end.
    const bool writePassword = m_passwordProblem.isEmpty() || !Password.isEmpty();
    std::optional<UserError> passwordError;
    if (writePassword) {
        try {
            batch.WriteBinaryData(QStringLiteral("Password"), ProtectPassword(Password));
        } catch (const UserError& error) {
            passwordError = error;
        }
    }
    batch.WriteString(QStringLiteral("LocalDir"), LocalDir);
    batch.WriteString(QStringLiteral("HostDir"), HostDir);
    batch.WriteString(QStringLiteral("PrefixZipFile"), PrefixZipFile);
    batch.WriteString(QStringLiteral("FileExt"), FileExt);
    batch.WriteInteger(QStringLiteral("Hours"), Hours);
    batch.WriteBool(QStringLiteral("RecentFiles"), RecentFiles);
    batch.WriteBool(QStringLiteral("DeleteZip"), DeleteZip);
    batch.WriteBool(QStringLiteral("RenameUploads"), RenameUploads);
    batch.WriteInteger(QStringLiteral("Retries"), Retries);
    batch.WriteString(QStringLiteral("RetryPauses"), RetryPausesText(RetryPauses));
    batch.WriteBool(QStringLiteral("AllowZip64"), AllowZip64);
    batch.WriteInteger(QStringLiteral("SettleSeconds"), SettleSeconds);
    batch.WriteInteger(QStringLiteral("SettleWaitSeconds"), SettleWaitSeconds);
    batch.WriteBool(QStringLiteral("FitsCompression"), FitsCompression);
    batch.WriteBool(QStringLiteral("NightLog"), NightLog);
    batch.WriteInteger(QStringLiteral("AutoRunInterval"), AutoRunInterval);
    batch.WriteInteger(QStringLiteral("Protocol"), Protocol);
    batch.WriteBool(QStringLiteral("PassiveMode"), PassiveMode);
    batch.WriteInteger(QStringLiteral("Streams"), Streams);
    batch.WriteString(QStringLiteral("KeyFile"), KeyFile);
    // The passphrase is kept like the password: unknown is not empty.
    const bool writePassphrase = m_passphraseProblem.isEmpty() || !KeyPassphrase.isEmpty();
    if (writePassphrase && !passwordError) {
        try {
            batch.WriteBinaryData(QStringLiteral("KeyPassphrase"), ProtectPassword(KeyPassphrase));
        } catch (const UserError& error) {
            passwordError = error;
        }
    }
    Reg->WriteBatch(batch);
    if (passwordError)
        throw *passwordError;
    if (writePassword)
        m_passwordProblem.clear();
    if (writePassphrase)
        m_passphraseProblem.clear();
    m_saved = true;
}

void TConfig::LoadFormPos(QWidget* form)
{
    // The main window goes where it was left, or to the first-run default, whatever that is.
    if (form->parentWidget() == nullptr) {
        FormPlacement::PlaceFrame(form, ReadFormPos(*Reg, form->objectName(), true).value());
        return;
    }
    // A dialog opened over another window belongs over it until the user puts it somewhere
    // else: with no position stored yet, or one on no screen any more (a monitor since
    // unplugged), it is centred over that window, which is where the user is looking.
    const std::optional<QPoint> stored = ReadFormPos(*Reg, form->objectName(), false);
    const QSize frame = FormPlacement::FrameSize(form, form->parentWidget());
    if (stored && FormPlacement::Reachable(QRect(*stored, frame), FormPlacement::ScreenAreas()))
        FormPlacement::PlaceFrame(form, *stored);
    else
        FormPlacement::CentreOverOwner(form);
}

void TConfig::SaveFormPos(QWidget* form)
{
    Reg->WriteInteger(form->objectName() + QStringLiteral("Top"), form->y());
    Reg->WriteInteger(form->objectName() + QStringLiteral("Left"), form->x());
}

int TConfig::UploadProtocol() const
{
    return Protocol >= 0 && Protocol < ProtocolCount ? Protocol : 0;
}

QString TConfig::ProtocolProblem() const
{
    if (Protocol >= 0 && Protocol < ProtocolCount)
        return {};
    // Kept as stored: a newer version may know the number. Said each time, since the user
    // may have chosen a protected protocol and the password now goes in clear.
    return QStringLiteral("The stored protocol number %1 is not one this version knows (0 FTP, "
                          "1 FTP with explicit TLS, 2 FTP with implicit TLS, 3 SFTP): plain FTP "
                          "is used. Choose the protocol under FTP settings.")
        .arg(Protocol);
}

QString TConfig::ProtocolName(int protocol)
{
    return protocol >= 0 && protocol < ProtocolCount ? ProtocolNames[protocol] : QString();
}

QString TConfig::ServerKey(const QString& server, int defaultPort)
{
    // "host:port", "[v6]:port", "[v6]", and a bare IPv6 address, which has more than one
    // colon and no port.
    return ServerAddress::split(server, defaultPort).hostPort().toLower();
}

QString TConfig::PinnedCertificate(const QString& server) const
{
    TRegistry pins(Reg->HivePath());
    if (!pins.OpenKey(u'\\' + PinKeyPath(), false) || !pins.ValueExists(server))
        return {};
    // A pin that is not text was not written by us: it pins nothing.
    if (pins.GetDataType(server) != TRegistry::ValueType::String)
        return {};
    return pins.ReadString(server).trimmed();
}

void TConfig::PinCertificate(const QString& server, const QString& fingerprint)
{
    TRegistry pins(Reg->HivePath());
    pins.OpenKey(u'\\' + PinKeyPath(), true);
    pins.WriteString(server, fingerprint);
}
