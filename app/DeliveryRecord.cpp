#include "app/DeliveryRecord.h"

#include "platform/error/UserError.h"
#include "platform/userdirs/UserDirs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLatin1String kStateNames[] = {QLatin1String("packed"), QLatin1String("uploading"),
                                     QLatin1String("delivered")};

UserError Failed(const QString& what, const QString& path)
{
    return UserError(QStringLiteral("Delivery record: cannot %1 \"%2\": %3")
                         .arg(what, path, QString::fromLocal8Bit(std::strerror(errno))));
}

// A descriptor closed with its owner.
class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

QJsonObject ToJson(const DeliveryEntry& entry)
{
    QJsonArray parts;
    for (const DeliveryEntry::Part& part : entry.parts)
        parts.append(QJsonObject{{QStringLiteral("server"), part.server},
                                 {QStringLiteral("hostDir"), part.hostDir},
                                 {QStringLiteral("token"), part.token}});
    return QJsonObject{{QStringLiteral("folder"), entry.folder},
                       {QStringLiteral("name"), entry.name},
                       {QStringLiteral("size"), QString::number(entry.size)},
                       {QStringLiteral("sha256"), QString::fromLatin1(entry.sha256.toHex())},
                       {QStringLiteral("state"), kStateNames[entry.state]},
                       {QStringLiteral("token"), entry.token},
                       {QStringLiteral("parts"), parts}};
}

// False when the object is not an entry this program wrote.
bool FromJson(const QJsonObject& object, DeliveryEntry& entry)
{
    entry.folder = object.value(QStringLiteral("folder")).toString();
    entry.name = object.value(QStringLiteral("name")).toString();
    bool sizeOk = false;
    entry.size = object.value(QStringLiteral("size")).toString().toLongLong(&sizeOk);
    entry.sha256 =
        QByteArray::fromHex(object.value(QStringLiteral("sha256")).toString().toLatin1());
    entry.token = object.value(QStringLiteral("token")).toString();
    const auto state = std::find(std::begin(kStateNames), std::end(kStateNames),
                                 object.value(QStringLiteral("state")).toString());
    entry.state = DeliveryEntry::State(state - std::begin(kStateNames));
    for (const QJsonValue& value : object.value(QStringLiteral("parts")).toArray()) {
        const QJsonObject part = value.toObject();
        entry.parts.append({part.value(QStringLiteral("server")).toString(),
                            part.value(QStringLiteral("hostDir")).toString(),
                            part.value(QStringLiteral("token")).toString()});
    }
    return sizeOk && !entry.folder.isEmpty() && !entry.name.isEmpty() &&
           entry.sha256.size() == 32 && state != std::end(kStateNames);
}

void WriteAll(int fd, const QByteArray& bytes, const QString& path)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failed(QStringLiteral("write"), path);
        done += n;
    }
}

auto Find(QList<DeliveryEntry>& entries, const QString& folder, const QString& name)
{
    return std::find_if(entries.begin(), entries.end(), [&](const DeliveryEntry& entry) {
        return entry.folder == folder && entry.name == name;
    });
}

} // namespace

DeliveryRecord::DeliveryRecord(const QString& path) : m_path(path) {}

QString DeliveryRecord::DefaultPath()
{
    return UserDirs::StateDir() + QStringLiteral("/deliveries.json");
}

QList<DeliveryEntry> DeliveryRecord::Entries()
{
    return Update({});
}

QList<DeliveryEntry> DeliveryRecord::Undelivered(const QString& folder)
{
    QList<DeliveryEntry> found;
    for (const DeliveryEntry& entry : Entries()) {
        if (entry.folder == folder && entry.state != DeliveryEntry::Delivered)
            found.append(entry);
    }
    return found;
}

void DeliveryRecord::Put(const DeliveryEntry& entry)
{
    Update([&](QList<DeliveryEntry>& entries) {
        const auto it = Find(entries, entry.folder, entry.name);
        if (it == entries.end())
            entries.append(entry);
        else
            *it = entry;
    });
}

void DeliveryRecord::SetState(const QString& folder, const QString& name,
                              DeliveryEntry::State state)
{
    Update([&](QList<DeliveryEntry>& entries) {
        const auto it = Find(entries, folder, name);
        if (it == entries.end())
            return;
        it->state = state;
        if (state == DeliveryEntry::Delivered && it->parts.isEmpty())
            entries.erase(it);
    });
}

void DeliveryRecord::Forget(const QString& folder, const QString& name)
{
    Update([&](QList<DeliveryEntry>& entries) {
        const auto it = Find(entries, folder, name);
        if (it != entries.end())
            entries.erase(it);
    });
}

void DeliveryRecord::AddPart(const QString& folder, const QString& name,
                             const DeliveryEntry::Part& part)
{
    Update([&](QList<DeliveryEntry>& entries) {
        const auto it = Find(entries, folder, name);
        if (it != entries.end() && !it->parts.contains(part))
            it->parts.append(part);
    });
}

void DeliveryRecord::RemoveParts(const QString& folder, const QString& name,
                                 const QList<DeliveryEntry::Part>& parts)
{
    Update([&](QList<DeliveryEntry>& entries) {
        const auto it = Find(entries, folder, name);
        if (it == entries.end())
            return;
        it->parts.removeIf([&](const DeliveryEntry::Part& part) { return parts.contains(part); });
        // Nothing is left to clean: the entry has done its work.
        if (it->state == DeliveryEntry::Delivered && it->parts.isEmpty())
            entries.erase(it);
    });
}

QList<DeliveryEntry> DeliveryRecord::Update(const Change& change)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw Failed(QStringLiteral("create the folder"), folder);
    // Runs on different folders change the record together: the lock serialises the
    // read-modify-write. It lives in a file of its own, since the record is replaced by rename.
    const QString lockPath = m_path + QStringLiteral(".lock");
    Fd lock(::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        throw Failed(QStringLiteral("open the lock file"), lockPath);
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            throw Failed(QStringLiteral("lock"), lockPath);
    }
    QList<DeliveryEntry> entries = Load();
    if (change) {
        change(entries);
        Save(entries);
    }
    return entries;
}

QList<DeliveryEntry> DeliveryRecord::Load()
{
    Notice.clear();
    QFile file(m_path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw UserError(QStringLiteral("Delivery record: cannot read \"%1\": %2")
                            .arg(m_path, file.errorString()));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    const QJsonArray array = document.object().value(QStringLiteral("archives")).toArray();
    QList<DeliveryEntry> entries;
    for (const QJsonValue& value : array) {
        DeliveryEntry entry;
        if (!FromJson(value.toObject(), entry)) {
            SetAside(QStringLiteral("an entry it does not understand"));
            return {};
        }
        entries.append(entry);
    }
    if (error.error != QJsonParseError::NoError || !document.isObject())
        SetAside(error.errorString());
    return entries;
}

void DeliveryRecord::SetAside(const QString& reason)
{
    // Kept for whoever wants to look: what it held may name archives still to deliver.
    const QString aside =
        m_path + QStringLiteral(".unreadable-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) != 0)
        throw Failed(QStringLiteral("set aside the unreadable record"), m_path);
    Notice = QStringLiteral("The delivery record \"%1\" could not be read (%2); it was kept as "
                            "\"%3\" and a new one begun.")
                 .arg(m_path, reason, aside);
}

void DeliveryRecord::Save(const QList<DeliveryEntry>& entries)
{
    QJsonArray array;
    for (const DeliveryEntry& entry : entries)
        array.append(ToJson(entry));
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("archives"), array}}).toJson();
    const QString folder = QFileInfo(m_path).absolutePath();
    // A writer killed before its rename left its temporary file; the lock says none is live.
    const QString prefix = QFileInfo(m_path).fileName() + QStringLiteral(".tmp-");
    for (const QString& name : QDir(folder).entryList({prefix + u'*'}, QDir::Files | QDir::Hidden))
        QFile::remove(folder + u'/' + name);
    QByteArray temp = QFile::encodeName(folder + u'/' + prefix + QStringLiteral("XXXXXX"));
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        throw Failed(QStringLiteral("create a new record in"), folder);
    try {
        WriteAll(fd.get(), bytes, m_path);
        if (::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
            throw Failed(QStringLiteral("write"), m_path);
        if (BeforeRename)
            BeforeRename();
        if (::rename(temp.constData(), QFile::encodeName(m_path).constData()) != 0)
            throw Failed(QStringLiteral("replace"), m_path);
    } catch (...) {
        ::unlink(temp.constData());
        throw;
    }
    const Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}
