#include "Registry.h"

#include "RegFile.h"
#include "UserError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Root = QStringLiteral("HKEY_CURRENT_USER");

// An I/O failure while storing; turned into the caller's "Failed to set data" text.
struct StoreFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const char* what)
{
    throw StoreFailure(std::string(what) + ": " + std::strerror(errno));
}

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

RegFile::Hive LoadHive(const QString& hivePath)
{
    QFile file(hivePath);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        throw UserError(QStringLiteral("The settings file '%1' cannot be read: %2")
                            .arg(hivePath, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw UserError(QStringLiteral("The settings file '%1' cannot be read: %2")
                            .arg(hivePath, file.errorString()));
    }
    return RegFile::Parse(bytes, hivePath);
}

void EnsureFolder(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return;
    // The folder holds only this user's settings: nobody else needs to list it.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    if (::mkdir(Native(folder).constData(), 0700) != 0 && errno != EEXIST)
        Fail("cannot create the settings folder");
}

void WriteAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail("cannot write the settings file");
        }
        p += n;
        left -= n;
    }
}

// Reads the hive under an exclusive lock, lets `change` edit it and replaces the file with the
// result. The lock lives in a file of its own beside the hive: the hive itself is replaced by
// rename, so a lock on it would be held on a file that is no longer there.
void UpdateHive(const QString& hivePath, const std::function<void(RegFile::Hive&)>& change,
                const std::function<void(const QString&)>& beforeRename)
{
    const QFileInfo info(hivePath);
    const QString folder = info.absolutePath();
    EnsureFolder(folder);

    Fd lock(::open(Native(hivePath + QStringLiteral(".lock")).constData(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        Fail("cannot open the settings lock file");
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            Fail("cannot lock the settings file");
    }

    // Read again under the lock: another program may have written since we last looked. A
    // file that does not parse stops the write here, before anything is replaced.
    RegFile::Hive hive = LoadHive(hivePath);
    change(hive);
    const QByteArray bytes = RegFile::Serialize(hive);

    // Temporary files left by a writer that died before its rename can only be stale now,
    // since writers hold the lock.
    const QString tempPrefix = info.fileName() + QStringLiteral(".tmp-");
    const QStringList leftovers =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : leftovers) {
        if (name.startsWith(tempPrefix))
            QFile::remove(folder + u'/' + name);
    }

    QByteArray tempName = Native(folder + u'/' + tempPrefix + QStringLiteral("XXXXXX"));
    Fd temp(::mkostemp(tempName.data(), O_CLOEXEC));
    if (temp.get() < 0)
        Fail("cannot create a temporary settings file");
    const QString tempPath = QFile::decodeName(tempName);
    try {
        if (::fchmod(temp.get(), 0600) != 0)
            Fail("cannot set the settings file's mode");
        WriteAll(temp.get(), bytes);
        if (::fsync(temp.get()) != 0)
            Fail("cannot flush the settings file");
        if (::close(temp.release()) != 0)
            Fail("cannot close the settings file");
        if (beforeRename)
            beforeRename(tempPath);
        if (::rename(tempName.constData(), Native(hivePath).constData()) != 0)
            Fail("cannot replace the settings file");
    } catch (...) {
        ::unlink(tempName.constData());
        throw;
    }
    // The rename itself is only durable once the folder is flushed.
    Fd dir(::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

QString NormalizedKey(const QString& key)
{
    return key.split(u'\\', Qt::SkipEmptyParts).join(u'\\');
}

UserError InvalidType(const QString& name)
{
    return UserError(QStringLiteral("Invalid data type for '%1'").arg(name));
}

UserError GetFailed(const QString& name)
{
    return UserError(QStringLiteral("Failed to get data for '%1'").arg(name));
}

} // namespace

struct TRegistry::Found
{
    bool exists = false;
    quint32 type = 0;
    QByteArray data;
};

TRegistry::TRegistry() : TRegistry(DefaultHivePath()) {}

TRegistry::TRegistry(const QString& hivePath) : m_hivePath(hivePath) {}

TRegistry::~TRegistry() = default;

QString TRegistry::DefaultHivePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/nebulift/HKEY_CURRENT_USER.reg");
}

QString TRegistry::FullPath(const QString& key) const
{
    const QString relative = NormalizedKey(key);
    QString base = Root;
    if (!key.startsWith(u'\\') && !m_currentKey.isEmpty())
        base = m_currentKey;
    return relative.isEmpty() ? base : base + u'\\' + relative;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    const QString full = FullPath(key);
    if (!RegFile::IsStorableName(full))
        return false;
    if (full == Root || LoadHive(m_hivePath).exists(full)) {
        m_currentKey = full;
        return true;
    }
    if (!canCreate)
        return false;
    try {
        UpdateHive(
            m_hivePath, [&](RegFile::Hive& hive) { hive.findOrAdd(full); }, m_beforeRename);
    } catch (const StoreFailure&) {
        return false;
    }
    m_currentKey = full;
    return true;
}

void TRegistry::CloseKey()
{
    m_currentKey.clear();
}

QString TRegistry::CurrentPath() const
{
    if (m_currentKey.size() <= Root.size())
        return {};
    return m_currentKey.mid(Root.size() + 1);
}

// Reads go to the file every time rather than to a copy taken at open: another running copy
// of the program may have changed a value since, and the real registry would show that change
// too. The file is a few hundred bytes, and being replaced only by rename it never has to be
// locked for reading.
TRegistry::Found TRegistry::Find(const QString& name) const
{
    Found found;
    if (m_currentKey.isEmpty())
        return found;
    const RegFile::Hive hive = LoadHive(m_hivePath);
    const RegFile::Key* key = hive.find(m_currentKey);
    const RegFile::Value* value = key ? key->find(name) : nullptr;
    if (value) {
        found.exists = true;
        found.type = value->type;
        found.data = value->data;
    }
    return found;
}

bool TRegistry::ValueExists(const QString& name) const
{
    return Find(name).exists;
}

TRegistry::ValueType TRegistry::GetDataType(const QString& name) const
{
    const Found found = Find(name);
    if (!found.exists)
        return ValueType::None;
    switch (found.type) {
    case RegFile::RegSz:
        return ValueType::String;
    case RegFile::RegExpandSz:
        return ValueType::ExpandString;
    case RegFile::RegDword:
        return ValueType::Integer;
    case RegFile::RegBinary:
        return ValueType::Binary;
    default:
        return ValueType::Other;
    }
}

QString TRegistry::ReadString(const QString& name) const
{
    const Found found = Find(name);
    if (!found.exists)
        return {};
    if (found.type != RegFile::RegSz && found.type != RegFile::RegExpandSz)
        throw InvalidType(name);
    return RegFile::DecodeString(found.data);
}

qint32 TRegistry::ReadInteger(const QString& name) const
{
    const Found found = Find(name);
    if (!found.exists)
        throw GetFailed(name);
    if (found.type != RegFile::RegDword || found.data.size() != 4)
        throw InvalidType(name);
    quint32 number = 0;
    for (int b = 3; b >= 0; --b)
        number = (number << 8) | static_cast<unsigned char>(found.data.at(b));
    return static_cast<qint32>(number);
}

bool TRegistry::ReadBool(const QString& name) const
{
    return ReadInteger(name) != 0;
}

QByteArray TRegistry::ReadBinaryData(const QString& name) const
{
    const Found found = Find(name);
    if (!found.exists)
        throw GetFailed(name);
    // Like the class library: binary and unknown types read as bytes, texts and numbers do not.
    if (found.type == RegFile::RegSz || found.type == RegFile::RegExpandSz ||
        found.type == RegFile::RegDword)
        throw InvalidType(name);
    return found.data;
}

void TRegistry::WriteValue(const QString& name, quint32 type, const QByteArray& data)
{
    const auto failed = [&] {
        return UserError(QStringLiteral("Failed to set data for '%1'").arg(name));
    };
    if (m_currentKey.isEmpty() || !RegFile::IsStorableName(name))
        throw failed();
    const QString key = m_currentKey;
    try {
        UpdateHive(
            m_hivePath, [&](RegFile::Hive& hive) { hive.findOrAdd(key).set(name, type, data); },
            m_beforeRename);
    } catch (const StoreFailure&) {
        throw failed();
    } catch (const UserError&) {
        throw; // the file does not parse: that message names the file and line
    } catch (...) {
        throw failed(); // the test hook's abandon, or anything else that stopped the write
    }
}

void TRegistry::WriteString(const QString& name, const QString& value)
{
    WriteValue(name, RegFile::RegSz, RegFile::EncodeString(value));
}

void TRegistry::WriteInteger(const QString& name, qint32 value)
{
    const auto number = static_cast<quint32>(value);
    QByteArray data(4, '\0');
    for (int b = 0; b < 4; ++b)
        data[b] = char((number >> (8 * b)) & 0xff);
    WriteValue(name, RegFile::RegDword, data);
}

void TRegistry::WriteBool(const QString& name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteBinaryData(const QString& name, const QByteArray& value)
{
    WriteValue(name, RegFile::RegBinary, value);
}

void TRegistry::SetBeforeRenameHook(std::function<void(const QString&)> hook)
{
    m_beforeRename = std::move(hook);
}
