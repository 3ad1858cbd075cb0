#include "Config.h"

#include "Protect.h"
#include "Registry.h"
#include "UserError.h"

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

// The password is stored as its UTF-16LE text sealed for this user, never in the clear.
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

QString UnprotectPassword(const QByteArray& blob)
{
    std::optional<QByteArray> utf16;
    try {
        utf16 = UnprotectData(blob);
    } catch (const UserError&) {
        // The key file itself is damaged: the password is lost, the other settings are not.
        return {};
    }
    // Sealed under another user's key, damaged or cut short: the user types it again.
    if (!utf16 || utf16->size() % 2 != 0)
        return {};
    QString password;
    password.reserve(utf16->size() / 2);
    for (qsizetype i = 0; i < utf16->size(); i += 2) {
        password += QChar(char16_t(static_cast<unsigned char>(utf16->at(i)) |
                                   (static_cast<unsigned char>(utf16->at(i + 1)) << 8)));
    }
    return password;
}

} // namespace

TConfig::TConfig()
{
    KeyPath = QStringLiteral("Software\\Nebulift");
    Reg = std::make_unique<TRegistry>();
    // When the key cannot be opened, the first default write below reports it.
    Reg->OpenKey(KeyPath, true);

    const auto createString = [this](const QString& name, const QString& value) {
        if (!Reg->ValueExists(name))
            Reg->WriteString(name, value);
    };
    const auto createInteger = [this](const QString& name, qint32 value) {
        if (!Reg->ValueExists(name))
            Reg->WriteInteger(name, value);
    };
    createString(QStringLiteral("FtpServer"), QString());
    createString(QStringLiteral("UserId"), QString());
    if (!Reg->ValueExists(QStringLiteral("Password")))
        Reg->WriteBinaryData(QStringLiteral("Password"), ProtectPassword(QString()));
    createString(QStringLiteral("LocalDir"), DefaultLocalDir);
    createString(QStringLiteral("PrefixZipFile"), QString());
    createString(QStringLiteral("HostDir"), QString());
    createString(QStringLiteral("FileExt"), QString());
    createInteger(QStringLiteral("Hours"), DefaultHours);
    createInteger(QStringLiteral("RecentFiles"), 1);
    createInteger(QStringLiteral("DeleteZip"), 1);

    FtpServer = Reg->ReadString(QStringLiteral("FtpServer"));
    UserId = Reg->ReadString(QStringLiteral("UserId"));
    // An older plain-text password is taken as it is; Save replaces it with the sealed form.
    if (Reg->GetDataType(QStringLiteral("Password")) == TRegistry::ValueType::Binary)
        Password = UnprotectPassword(Reg->ReadBinaryData(QStringLiteral("Password")));
    else
        Password = Reg->ReadString(QStringLiteral("Password"));
    LocalDir = Reg->ReadString(QStringLiteral("LocalDir"));
    HostDir = Reg->ReadString(QStringLiteral("HostDir"));
    PrefixZipFile = Reg->ReadString(QStringLiteral("PrefixZipFile"));
    FileExt = Reg->ReadString(QStringLiteral("FileExt"));
    Hours = Reg->ReadInteger(QStringLiteral("Hours"));
    RecentFiles = Reg->ReadBool(QStringLiteral("RecentFiles"));
    DeleteZip = Reg->ReadBool(QStringLiteral("DeleteZip"));

    // Corrections live in the record only; the store keeps the old texts until Save.
    if (FileExt.isEmpty())
        FileExt = DefaultFileExt;
    if (!QFileInfo(LocalDir).isDir()) // follows symbolic links
        LocalDir = DefaultLocalDir;

    // Only a record that was built completely becomes the live one.
    g_current = this;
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

TConfig* TConfig::Current()
{
    return g_current;
}

void TConfig::Save()
{
    Reg->WriteString(QStringLiteral("FtpServer"), FtpServer);
    Reg->WriteString(QStringLiteral("UserId"), UserId);
    // A password that cannot be protected (a damaged key file) must not cost the settings
    // after it: they are written all the same and the failure is reported at the end.
    std::optional<UserError> passwordError;
    try {
        Reg->WriteBinaryData(QStringLiteral("Password"), ProtectPassword(Password));
    } catch (const UserError& error) {
        passwordError = error;
    }
    Reg->WriteString(QStringLiteral("LocalDir"), LocalDir);
    Reg->WriteString(QStringLiteral("HostDir"), HostDir);
    Reg->WriteString(QStringLiteral("PrefixZipFile"), PrefixZipFile);
    Reg->WriteString(QStringLiteral("FileExt"), FileExt);
    Reg->WriteInteger(QStringLiteral("Hours"), Hours);
    Reg->WriteBool(QStringLiteral("RecentFiles"), RecentFiles);
    Reg->WriteBool(QStringLiteral("DeleteZip"), DeleteZip);
    if (passwordError)
        throw *passwordError;
    m_saved = true;
}

void TConfig::LoadFormPos(QWidget* form)
{
    const QString top = form->objectName() + QStringLiteral("Top");
    if (!Reg->ValueExists(top))
        Reg->WriteInteger(top, DefaultFormPos);
    form->move(form->x(), Reg->ReadInteger(top));

    const QString left = form->objectName() + QStringLiteral("Left");
    if (!Reg->ValueExists(left))
        Reg->WriteInteger(left, DefaultFormPos);
    form->move(Reg->ReadInteger(left), form->y());
}

void TConfig::SaveFormPos(QWidget* form)
{
    Reg->WriteInteger(form->objectName() + QStringLiteral("Top"), form->y());
    Reg->WriteInteger(form->objectName() + QStringLiteral("Left"), form->x());
}
