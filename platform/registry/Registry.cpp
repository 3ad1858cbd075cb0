#include "platform/registry/Registry.h"

#include "platform/error/UserError.h"
#include "platform/registry/RegFile.h"
#include "platform/userdirs/UserDirs.h"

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

// `what` names the file or folder concerned, so that the user knows where to look.
[[noreturn]] void Fail(const QString& what)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    throw StoreFailure((what + QStringLiteral(": ") + reason).toStdString());
}

QString Quoted(const QString& text, const QString& path)
{
    return text.arg(QStringLiteral("'") + path + QStringLiteral("'"));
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

UserError ReadError(const QString& hivePath, const QString& why)
{
    return UserError(
        QStringLiteral("The settings file '%1' cannot be read: %2").arg(hivePath, why));
}

// What tells one version of the file from another: every write replaces the file by rename,
// so a new version is a new inode; size and times catch an edit in place by hand.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified = {};
    timespec changed = {};

    bool operator==(const FileIdentity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

} // namespace

// The file as parsed once, for as long as it is not replaced.
struct TRegistry::Snapshot
{
    bool exists = false;
    FileIdentity identity;
    RegFile::Hive hive;
};

namespace {

// Reads and parses the hive unless `known` already holds the version on disk. The identity
// is taken from the open file itself, so the bytes read always belong to it.
std::shared_ptr<const TRegistry::Snapshot>
LoadSnapshot(const QString& hivePath, const std::shared_ptr<const TRegistry::Snapshot>& known)
{
    Fd fd(::open(Native(hivePath).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // No file yet, or no folder for it yet: an empty hive.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::make_shared<TRegistry::Snapshot>();
        throw ReadError(hivePath, QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0)
        throw ReadError(hivePath, QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISDIR(st.st_mode))
        throw ReadError(hivePath, QString::fromLocal8Bit(std::strerror(EISDIR)));
    FileIdentity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    if (known && known->exists && known->identity == identity)
        return known;

    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw ReadError(hivePath, QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    auto snapshot = std::make_shared<TRegistry::Snapshot>();
    snapshot->exists = true;
    snapshot->identity = identity;
    snapshot->hive = RegFile::Parse(bytes, hivePath);
    return snapshot;
}

RegFile::Hive LoadHive(const QString& hivePath)
{
    return LoadSnapshot(hivePath, nullptr)->hive;
}

// Creates every missing folder of `folder` for this user alone (0700 whatever the umask):
// the settings folder and the ones above it that we make hold nobody else's business.
void EnsureFolder(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return;
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent != folder)
        EnsureFolder(parent);
    const QByteArray native = Native(folder);
    if (::mkdir(native.constData(), 0700) != 0) {
        if (errno != EEXIST)
            Fail(Quoted(QStringLiteral("cannot create the settings folder %1"), folder));
        return;
    }
    if (::chmod(native.constData(), 0700) != 0)
        Fail(Quoted(QStringLiteral("cannot make the settings folder %1 private"), folder));
}

void WriteAll(int fd, const QByteArray& bytes, const QString& path)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(Quoted(QStringLiteral("cannot write the settings file %1"), path));
        }
        p += n;
        left -= n;
    }
}

// Reads the hive under an exclusive lock, lets `change` edit it and replaces the file with the
// result, unless `change` reports that it changed nothing. The lock lives in a file of its own
// beside the hive: the hive itself is replaced by rename, so a lock on it would be held on a
// file that is no longer there.
void UpdateHive(const QString& hivePath, const std::function<bool(RegFile::Hive&)>& change,
                const std::function<void(const QString&)>& beforeRename)
{
    const QFileInfo info(hivePath);
    const QString folder = info.absolutePath();
    EnsureFolder(folder);

    const QString lockPath = hivePath + QStringLiteral(".lock");
    Fd lock(::open(Native(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        Fail(Quoted(QStringLiteral("cannot open the settings lock file %1"), lockPath));
    // Kept usable by this user alone whatever the umask made of it.
    ::fchmod(lock.get(), 0600);
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            Fail(Quoted(QStringLiteral("cannot lock the settings file %1"), lockPath));
    }

    // Read again under the lock: another program may have written since we last looked. A
    // file that does not parse stops the write here, before anything is replaced.
    RegFile::Hive hive = LoadHive(hivePath);
    if (!change(hive))
        return;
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
        Fail(Quoted(QStringLiteral("cannot create a new settings file in %1"), folder));
    const QString tempPath = QFile::decodeName(tempName);
    try {
        if (::fchmod(temp.get(), 0600) != 0)
            Fail(Quoted(QStringLiteral("cannot make the settings file %1 private"), tempPath));
        WriteAll(temp.get(), bytes, tempPath);
        if (::fsync(temp.get()) != 0)
            Fail(Quoted(QStringLiteral("cannot write the settings file %1"), tempPath));
        if (::close(temp.release()) != 0)
            Fail(Quoted(QStringLiteral("cannot write the settings file %1"), tempPath));
        if (beforeRename)
            beforeRename(tempPath);
        if (::rename(tempName.constData(), Native(hivePath).constData()) != 0)
            Fail(Quoted(QStringLiteral("cannot replace the settings file %1"), hivePath));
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

// The value's place in the file, so that a user can find and mend it.
UserError InvalidType(const QString& name, const QString& hivePath, int line)
{
    QString text = QStringLiteral("Invalid data type for '%1'").arg(name);
    if (line > 0)
        text += QStringLiteral(" (settings file '%1', line %2)").arg(hivePath).arg(line);
    return UserError(text);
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
    int line = 0;
};

TRegistry::TRegistry() : TRegistry(DefaultHivePath()) {}

TRegistry::TRegistry(const QString& hivePath) : m_hivePath(hivePath) {}

TRegistry::~TRegistry() = default;

QString TRegistry::DefaultHivePath()
{
    return UserDirs::ConfigDir() + QStringLiteral("/HKEY_CURRENT_USER.reg");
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
    m_openError.clear();
    m_snapshot = LoadSnapshot(m_hivePath, m_snapshot);
    if (full == Root || m_snapshot->hive.exists(full)) {
        m_currentKey = full;
        return true;
    }
    if (!canCreate)
        return false;
    try {
        UpdateHive(
            m_hivePath,
            [&](RegFile::Hive& hive) {
                if (hive.find(full))
                    return false;
                hive.findOrAdd(full);
                return true;
            },
            m_beforeRename);
    } catch (const StoreFailure& failure) {
        m_openError = QString::fromLocal8Bit(failure.what());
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

// Reads look at the file every time rather than at a copy taken at open: another running copy
// of the program may have changed a value since, and the real registry would show that change
// too. The file is parsed again only when it was replaced, so reading many values costs one
// parse; being replaced only by rename it never has to be locked for reading.
TRegistry::Found TRegistry::Find(const QString& name) const
{
    Found found;
    if (m_currentKey.isEmpty())
        return found;
    m_snapshot = LoadSnapshot(m_hivePath, m_snapshot);
    const RegFile::Key* key = m_snapshot->hive.find(m_currentKey);
    const RegFile::Value* value = key ? key->find(name) : nullptr;
    if (value) {
        found.exists = true;
        found.type = value->type;
        found.data = value->data;
        found.line = value->line;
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
        throw InvalidType(name, m_hivePath, found.line);
    return RegFile::DecodeString(found.data);
}

qint32 TRegistry::ReadInteger(const QString& name) const
{
    const Found found = Find(name);
    if (!found.exists)
        throw GetFailed(name);
    if (found.type != RegFile::RegDword || found.data.size() != 4)
        throw InvalidType(name, m_hivePath, found.line);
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
        throw InvalidType(name, m_hivePath, found.line);
    return found.data;
}

namespace {

QByteArray DwordData(qint32 value)
{
    const auto number = static_cast<quint32>(value);
    QByteArray data(4, '\0');
    for (int b = 0; b < 4; ++b)
        data[b] = char((number >> (8 * b)) & 0xff);
    return data;
}

} // namespace

void TRegistry::Batch::WriteString(const QString& name, const QString& value)
{
    m_entries.push_back({name, RegFile::RegSz, RegFile::EncodeString(value), false});
}

void TRegistry::Batch::WriteInteger(const QString& name, qint32 value)
{
    m_entries.push_back({name, RegFile::RegDword, DwordData(value), false});
}

void TRegistry::Batch::WriteBool(const QString& name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::Batch::WriteBinaryData(const QString& name, const QByteArray& value)
{
    m_entries.push_back({name, RegFile::RegBinary, value, false});
}

void TRegistry::Batch::CreateString(const QString& name, const QString& value)
{
    m_entries.push_back({name, RegFile::RegSz, RegFile::EncodeString(value), true});
}

void TRegistry::Batch::CreateInteger(const QString& name, qint32 value)
{
    m_entries.push_back({name, RegFile::RegDword, DwordData(value), true});
}

void TRegistry::Batch::CreateBinaryData(const QString& name, const QByteArray& value)
{
    m_entries.push_back({name, RegFile::RegBinary, value, true});
}

void TRegistry::WriteBatch(const Batch& batch)
{
    if (batch.m_entries.empty())
        return;
    const auto failed = [&](const QString& reason) {
        const qsizetype others = qsizetype(batch.m_entries.size()) - 1;
        QString text =
            QStringLiteral("Failed to set data for '%1'").arg(batch.m_entries.front().name);
        if (others == 1)
            text += QStringLiteral(" and 1 other value");
        else if (others > 1)
            text += QStringLiteral(" and %1 other values").arg(others);
        if (!reason.isEmpty())
            text += QStringLiteral(": ") + reason;
        return UserError(text);
    };
    if (m_currentKey.isEmpty())
        throw failed(m_openError.isEmpty() ? QStringLiteral("no settings key is open")
                                           : m_openError);
    for (const Batch::Entry& entry : batch.m_entries) {
        if (!RegFile::IsStorableName(entry.name)) {
            throw UserError(QStringLiteral("Failed to set data for '%1': the name holds a "
                                           "control character")
                                .arg(entry.name));
        }
    }
    const QString key = m_currentKey;
    try {
        UpdateHive(
            m_hivePath,
            [&](RegFile::Hive& hive) {
                RegFile::Key& target = hive.findOrAdd(key);
                bool changed = false;
                for (const Batch::Entry& entry : batch.m_entries) {
                    const RegFile::Value* old = target.find(entry.name);
                    if (old && (entry.onlyIfMissing ||
                                (old->type == entry.type && old->data == entry.data)))
                        continue;
                    target.set(entry.name, entry.type, entry.data);
                    changed = true;
                }
                return changed;
            },
            m_beforeRename);
    } catch (const StoreFailure& failure) {
        throw failed(QString::fromLocal8Bit(failure.what()));
    } catch (const UserError&) {
        throw; // the file does not parse: that message names the file and line
    } catch (const std::exception& error) {
        // The test hook's abandon, or anything else that stopped the write.
        throw failed(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        throw failed(QString());
    }
}

void TRegistry::WriteString(const QString& name, const QString& value)
{
    Batch batch;
    batch.WriteString(name, value);
    WriteBatch(batch);
}

void TRegistry::WriteInteger(const QString& name, qint32 value)
{
    Batch batch;
    batch.WriteInteger(name, value);
    WriteBatch(batch);
}

void TRegistry::WriteBool(const QString& name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteBinaryData(const QString& name, const QByteArray& value)
{
    Batch batch;
    batch.WriteBinaryData(name, value);
    WriteBatch(batch);
}

void TRegistry::SetBeforeRenameHook(std::function<void(const QString&)> hook)
{
    m_beforeRename = std::move(hook);
}
