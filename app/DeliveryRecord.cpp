/*
 * Keeps a JSON record of archives and held frames, with each source folder in its own file named
 * from a hash of its canonical path. Every public call goes through Update. Update takes an
 * exclusive flock on the record folder, first moves any old single-file record into the folder
 * files, then loads and validates the folder's file. When there is a change, it applies the
 * change, prunes old delivered entries and saves. Saving writes a temporary file, fsyncs it and
 * renames it over the old one, or removes the file when nothing is left; rejected entries or files
 * are set aside and reported in Notice.
 */
#include "app/DeliveryRecord.h"

#include "platform/error/UserError.h"
#include "platform/runlock/FolderLock.h"
#include "platform/userdirs/UserDirs.h"

#include <QCryptographicHash>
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

// Indexed by DeliveryEntry::State, so the order must stay Packed, Uploading, Delivered, Packing.
// ToJson writes kStateNames[state], and FromJson turns a found name's position back into the enum.
const QLatin1String kStateNames[] = {QLatin1String("packed"), QLatin1String("uploading"),
                                     QLatin1String("delivered"), QLatin1String("packing")};
const QString kFilePrefix = QStringLiteral("folder-");
const QString kFileSuffix = QStringLiteral(".json");

// Builds its text from errno, so it must be called right after the failing system call, before
// anything else can change errno.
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
    // Hands the descriptor over and leaves -1, so the destructor does not close it again;
    // ReplaceFile uses this to close by hand and check the result.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

QString Stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

QJsonObject ToJson(const DeliveryEntry& entry)
{
    QJsonArray parts;
    for (const DeliveryEntry::Part& part : entry.parts)
        parts.append(QJsonObject{{QStringLiteral("server"), part.server},
                                 {QStringLiteral("hostDir"), part.hostDir},
                                 {QStringLiteral("token"), part.token}});
    // The size is stored as a decimal string and read back with toLongLong, so values beyond the
    // 53-bit precision of JSON doubles keep every digit.
    return QJsonObject{{QStringLiteral("folder"), entry.folder},
                       {QStringLiteral("name"), entry.name},
                       {QStringLiteral("size"), QString::number(entry.size)},
                       {QStringLiteral("sha256"), QString::fromLatin1(entry.sha256.toHex())},
                       {QStringLiteral("state"), kStateNames[entry.state]},
                       {QStringLiteral("token"), entry.token},
                       {QStringLiteral("parts"), parts},
                       {QStringLiteral("changed"), entry.changed.toUTC().toString(Qt::ISODate)}};
}

// False when the object is not an entry this program wrote, or names a file outside its
// folder: a record is outside input once it is on disk, and an entry decides what is
// uploaded and deleted.
bool FromJson(const QJsonObject& object, DeliveryEntry& entry)
{
    entry.folder = object.value(QStringLiteral("folder")).toString();
    entry.name = object.value(QStringLiteral("name")).toString();
    bool sizeOk = false;
    entry.size = object.value(QStringLiteral("size")).toString().toLongLong(&sizeOk);
    entry.sha256 =
        QByteArray::fromHex(object.value(QStringLiteral("sha256")).toString().toLatin1());
    entry.token = object.value(QStringLiteral("token")).toString();
    // An unknown state name yields the end iterator, which gives an index one past Packing. The
    // final check rejects the entry for it.
    const auto state = std::find(std::begin(kStateNames), std::end(kStateNames),
                                 object.value(QStringLiteral("state")).toString());
    entry.state = DeliveryEntry::State(state - std::begin(kStateNames));
    for (const QJsonValue& value : object.value(QStringLiteral("parts")).toArray()) {
        const QJsonObject part = value.toObject();
        entry.parts.append({part.value(QStringLiteral("server")).toString(),
                            part.value(QStringLiteral("hostDir")).toString(),
                            part.value(QStringLiteral("token")).toString()});
    }
    entry.changed =
        QDateTime::fromString(object.value(QStringLiteral("changed")).toString(), Qt::ISODate);
    if (!entry.changed.isValid())
        entry.changed = QDateTime::currentDateTimeUtc(); // written by an earlier version
    // A packing entry must have no digest yet, and any other must hold exactly 32 bytes, the
    // SHA-256 size. For example, a Delivered entry whose hex decodes to 31 bytes is rejected.
    const bool digestOk =
        entry.state == DeliveryEntry::Packing ? entry.sha256.isEmpty() : entry.sha256.size() == 32;
    // The name must be a plain file name, so an entry can never point outside its folder, as
    // "../x" or "a/b" would.
    return state != std::end(kStateNames) && sizeOk && entry.size >= 0 &&
           QDir::isAbsolutePath(entry.folder) && DeliveryRecord::IsPlainName(entry.name) &&
           digestOk;
}

void WriteAll(int fd, const QByteArray& bytes, const QString& path)
{
    // Loops because write may store fewer bytes than asked. EINTR retries the same chunk, and done
    // advances only by what was written.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failed(QStringLiteral("write"), path);
        done += n;
    }
}

// Replaces `path` with `bytes` in one step: a reader sees the old file or the new, whole.
void ReplaceFile(const QString& path, const QByteArray& bytes,
                 const std::function<void()>& beforeRename)
{
    const QString folder = QFileInfo(path).absolutePath();
    // mkostemp replaces the six X's with a unique suffix, so the temporary lies beside the target
    // and the rename stays within one file system.
    QByteArray temp = QFile::encodeName(path + QStringLiteral(".tmp-XXXXXX"));
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        throw Failed(QStringLiteral("create a new record in"), folder);
    // Any failure from here on, the hook's included, unlinks the temporary before the exception
    // goes on.
    try {
        WriteAll(fd.get(), bytes, path);
        // Permissions, data on disk and a checked close all come before the rename, so the name
        // never points at bytes that may still be lost.
        if (::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
            throw Failed(QStringLiteral("write"), path);
        // The test hook runs between fsync and rename, so a writer killed here leaves the old file
        // plus a temporary.
        if (beforeRename)
            beforeRename();
        if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0)
            throw Failed(QStringLiteral("replace"), path);
    } catch (...) {
        ::unlink(temp.constData());
        throw;
    }
    // Syncing the folder makes the rename itself durable. A folder that cannot be opened is passed
    // over, since the new file is already in place.
    const Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

auto Find(QList<DeliveryEntry>& entries, const QString& name)
{
    return std::find_if(entries.begin(), entries.end(),
                        [&](const DeliveryEntry& entry) { return entry.name == name; });
}

bool OlderThan(const QDateTime& moment, int days)
{
    // An invalid moment never counts as old. For example, with days 30, an entry changed 31 days
    // ago gives true and one changed 29 days ago gives false.
    return moment.isValid() && moment.addDays(days) < QDateTime::currentDateTimeUtc();
}

// Drops delivered entries whose leftover temporary files nobody came back for.
void PruneDelivered(QList<DeliveryEntry>& entries)
{
    // Only Delivered entries age out; undelivered ones are kept however old they are.
    entries.removeIf([](const DeliveryEntry& entry) {
        return entry.state == DeliveryEntry::Delivered &&
               OlderThan(entry.changed, DeliveryRecord::KeepDays);
    });
}

// The record's one lock: every read-modify-write of any of its files runs under it. Each
// takes a few milliseconds, so runs on other folders hardly wait.
class RecordLock
{
public:
    // Opens the .lock file in the record folder, creating it if needed, and holds an exclusive
    // flock on it. An interrupted wait is retried. Destruction closes the descriptor through Fd,
    // which releases the lock.
    explicit RecordLock(const QString& directory)
        : m_path(directory + QStringLiteral("/.lock")),
          m_fd(::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd.get() < 0)
            throw Failed(QStringLiteral("open the lock file"), m_path);
        while (::flock(m_fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                throw Failed(QStringLiteral("lock"), m_path);
        }
    }

private:
    QString m_path;
    Fd m_fd;
};

} // namespace

DeliveryRecord::DeliveryRecord(const QString& directory) : m_directory(directory) {}

QString DeliveryRecord::DefaultDirectory()
{
    return UserDirs::StateDir() + QStringLiteral("/deliveries");
}

bool DeliveryRecord::IsPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(u'/') && !name.contains(QChar(0));
}

QString DeliveryRecord::FileFor(const QString& folder) const
{
    // Canonicalises first so every spelling of one folder hashes alike. The first 32 hex digits of
    // the SHA-256, 128 bits, give the name folder-<hex>.json.
    const QByteArray digest = QCryptographicHash::hash(FolderLock::CanonicalFolder(folder).toUtf8(),
                                                       QCryptographicHash::Sha256);
    return m_directory + u'/' + kFilePrefix + QString::fromLatin1(digest.toHex().left(32)) +
           kFileSuffix;
}

QList<DeliveryEntry> DeliveryRecord::Entries(const QString& folder)
{
    // An empty change makes Update only read: it writes nothing, and it creates nothing when the
    // folder has no file yet.
    return Update(folder, {}).entries;
}

QList<DeliveryEntry> DeliveryRecord::Undelivered(const QString& folder)
{
    QList<DeliveryEntry> found = Entries(folder);
    found.removeIf(
        [](const DeliveryEntry& entry) { return entry.state == DeliveryEntry::Delivered; });
    return found;
}

void DeliveryRecord::Put(const DeliveryEntry& entry)
{
    Update(entry.folder, [&](FolderFile& file) {
        // The stored copy gets the canonical folder, which Load requires to match the file's
        // folder, and a fresh UTC change time.
        DeliveryEntry stored = entry;
        stored.folder = FolderLock::CanonicalFolder(entry.folder);
        stored.changed = QDateTime::currentDateTimeUtc();
        const auto it = Find(file.entries, entry.name);
        if (it == file.entries.end())
            file.entries.append(stored);
        else
            *it = stored;
    });
}

void DeliveryRecord::SetState(const QString& folder, const QString& name,
                              DeliveryEntry::State state)
{
    Update(folder, [&](FolderFile& file) {
        const auto it = Find(file.entries, name);
        if (it == file.entries.end())
            return;
        it->state = state;
        it->changed = QDateTime::currentDateTimeUtc();
        // A delivered entry with no temporary parts left has nothing to clean, so it is removed at
        // once rather than waiting for pruning.
        if (state == DeliveryEntry::Delivered && it->parts.isEmpty())
            file.entries.erase(it);
    });
}

void DeliveryRecord::Forget(const QString& folder, const QString& name)
{
    Update(folder, [&](FolderFile& file) {
        const auto it = Find(file.entries, name);
        if (it != file.entries.end())
            file.entries.erase(it);
    });
}

void DeliveryRecord::AddPart(const QString& folder, const QString& name,
                             const DeliveryEntry::Part& part)
{
    Update(folder, [&](FolderFile& file) {
        const auto it = Find(file.entries, name);
        if (it != file.entries.end() && !it->parts.contains(part))
            it->parts.append(part);
    });
}

void DeliveryRecord::RemoveParts(const QString& folder, const QString& name,
                                 const QList<DeliveryEntry::Part>& parts)
{
    Update(folder, [&](FolderFile& file) {
        const auto it = Find(file.entries, name);
        if (it == file.entries.end())
            return;
        it->parts.removeIf([&](const DeliveryEntry::Part& part) { return parts.contains(part); });
        // Nothing is left to clean: the entry has done its work.
        if (it->state == DeliveryEntry::Delivered && it->parts.isEmpty())
            file.entries.erase(it);
    });
}

QStringList DeliveryRecord::HeldFrames(const QString& folder)
{
    return Update(folder, {}).held;
}

void DeliveryRecord::UpdateHeldFrames(const QString& folder, const QStringList& held,
                                      const QStringList& packed)
{
    Update(folder, [&](FolderFile& file) {
        // Packed names are dropped first and then new held names are added, so a name in both
        // lists ends up held. Held names that are not plain are skipped.
        file.held.removeIf([&](const QString& name) { return packed.contains(name); });
        for (const QString& name : held) {
            if (IsPlainName(name) && !file.held.contains(name))
                file.held.append(name);
        }
    });
}

DeliveryRecord::FolderFile DeliveryRecord::Update(const QString& folder, const Change& change)
{
    const QString canonical = FolderLock::CanonicalFolder(folder);
    const QString path = FileFor(canonical);
    // A look at a folder the record holds nothing of creates nothing: a dry run and the
    // window's scan store nothing.
    if (!change && !QFileInfo::exists(path) && !QFileInfo::exists(OldRecordPath())) {
        Notice.clear();
        return {};
    }
    if (!QDir().mkpath(m_directory))
        throw Failed(QStringLiteral("create the folder"), m_directory);
    const RecordLock lock(m_directory);
    // Runs under the lock and before the folder file is read, so entries moved from an old record
    // are part of what is loaded.
    TakeOverOldRecord();
    FolderFile content = Load(path, canonical);
    if (InsideLock)
        InsideLock();
    if (change) {
        change(content);
        // Pruning happens only on writes, so a plain read still returns old delivered entries
        // until the next change for that folder.
        PruneDelivered(content.entries);
        Save(path, canonical, content);
    }
    return content;
}

DeliveryRecord::FolderFile DeliveryRecord::Load(const QString& path, const QString& folder)
{
    Notice.clear();
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw UserError(QStringLiteral("Delivery record: cannot read \"%1\": %2")
                            .arg(path, file.errorString()));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    const QJsonObject object = document.object();
    const QJsonValue archives = object.value(QStringLiteral("archives"));
    const QJsonValue held = object.value(QStringLiteral("held"));
    // A parse error or a file of another shape is renamed aside whole and an empty content is
    // returned. The next save then starts a fresh file instead of overwriting the old bytes.
    if (error.error != QJsonParseError::NoError) {
        SetAside(path, error.errorString());
        return {};
    }
    // The stored folder must equal the canonical one asked for; a file holding another folder
    // counts as the wrong shape.
    if (!document.isObject() || !archives.isArray() || !(held.isArray() || held.isUndefined()) ||
        object.value(QStringLiteral("folder")).toString() != folder) {
        SetAside(path, QStringLiteral("it is not a record of this folder's archives"));
        return {};
    }
    FolderFile content;
    QList<QByteArray> unreadable;
    for (const QJsonValue& value : archives.toArray()) {
        DeliveryEntry entry;
        // An entry is kept only if it is valid, belongs to this folder and repeats no name already
        // kept. For duplicates, the first entry read wins and the rest go to the side file.
        if (FromJson(value.toObject(), entry) && entry.folder == folder &&
            Find(content.entries, entry.name) == content.entries.end())
            content.entries.append(entry);
        else
            unreadable.append(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    }
    // A held value that is not a plain name goes aside like a bad entry; this includes a
    // non-string, which converts to an empty string.
    for (const QJsonValue& value : held.toArray()) {
        if (IsPlainName(value.toString()))
            content.held.append(value.toString());
        else
            unreadable.append(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    }
    if (!unreadable.isEmpty()) {
        KeepUnreadable(path, unreadable);
        // Written back without them, so that the next run neither trips over them again nor
        // reports them twice.
        Save(path, folder, content);
    }
    return content;
}

void DeliveryRecord::Save(const QString& path, const QString& folder, const FolderFile& content)
{
    QJsonArray archives;
    for (const DeliveryEntry& entry : content.entries)
        archives.append(ToJson(entry));
    const QJsonObject object{{QStringLiteral("folder"), folder},
                             {QStringLiteral("archives"), archives},
                             {QStringLiteral("held"), QJsonArray::fromStringList(content.held)}};
    // ENOENT is accepted because a folder may have no file yet.
    if (content.entries.isEmpty() && content.held.isEmpty()) {
        // Nothing to keep: a folder whose night went out leaves no file behind.
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            throw Failed(QStringLiteral("remove"), path);
        return;
    }
    ReplaceFile(path, QJsonDocument(object).toJson(), BeforeRename);
}

void DeliveryRecord::SetAside(const QString& path, const QString& reason)
{
    // Kept for whoever wants to look: what it held may name archives still to deliver.
    const QString aside = path + QStringLiteral(".unreadable-") + Stamp();
    // rename keeps the unreadable bytes intact under a stamped name beside the record, so the next
    // save creates a new file.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0)
        throw Failed(QStringLiteral("set aside the unreadable record"), path);
    Notice = QStringLiteral("The delivery record \"%1\" could not be read (%2); it was kept as "
                            "\"%3\" and a new one begun.")
                 .arg(path, reason, aside);
}

void DeliveryRecord::KeepUnreadable(const QString& path, const QList<QByteArray>& entries)
{
    // Every refused entry goes to a separate stamped file as one compact JSON array per line,
    // written the same all-or-nothing way as the record.
    const QString aside = path + QStringLiteral(".unreadable-entries-") + Stamp();
    QByteArray bytes;
    for (const QByteArray& entry : entries)
        bytes += entry + '\n';
    ReplaceFile(aside, bytes, {});
    Notice = QStringLiteral("The delivery record \"%1\" held %2 entr%3 it does not understand; "
                            "%4 kept in \"%5\", the others are used.")
                 .arg(path)
                 .arg(entries.size())
                 .arg(entries.size() == 1 ? QStringLiteral("y") : QStringLiteral("ies"))
                 .arg(entries.size() == 1 ? QStringLiteral("it is") : QStringLiteral("they are"))
                 .arg(aside);
}

QString DeliveryRecord::OldRecordPath() const
{
    // The earlier version kept every folder in one file beside the record's folder.
    return QFileInfo(m_directory).absolutePath() + QStringLiteral("/deliveries.json");
}

void DeliveryRecord::TakeOverOldRecord()
{
    // An old record that is missing or cannot be opened is left alone, and the method does
    // nothing.
    const QString old = OldRecordPath();
    QFile file(old);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    file.close();
    QHash<QString, FolderFile> byFolder;
    QList<QByteArray> unreadable;
    for (const QJsonValue& value : document.object().value(QStringLiteral("archives")).toArray()) {
        DeliveryEntry entry;
        if (!FromJson(value.toObject(), entry)) {
            unreadable.append(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
            continue;
        }
        // Entries are grouped by canonical folder, so two spellings of one folder in the old file
        // land in one folder file.
        entry.folder = FolderLock::CanonicalFolder(entry.folder);
        byFolder[entry.folder].entries.append(entry);
    }
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        const QString path = FileFor(it.key());
        // The existing folder file is loaded and validated first, and its entries win: an old
        // entry is added only when its name is not already there.
        FolderFile merged = QFile::exists(path) ? Load(path, it.key()) : FolderFile{};
        for (const DeliveryEntry& entry : it.value().entries) {
            if (Find(merged.entries, entry.name) == merged.entries.end())
                merged.entries.append(entry);
        }
        Save(path, it.key(), merged);
    }
    const QString kept = old + QStringLiteral(".taken-over-") + Stamp();
    if (!unreadable.isEmpty())
        KeepUnreadable(old, unreadable);
    // Renaming the old file keeps it for inspection. It also stops the takeover from running
    // again, since it is looked for under its old name.
    if (::rename(QFile::encodeName(old).constData(), QFile::encodeName(kept).constData()) != 0)
        throw Failed(QStringLiteral("set aside the old record"), old);
}

void DeliveryRecord::PruneOthers()
{
    if (!QDir().mkpath(m_directory))
        throw Failed(QStringLiteral("create the folder"), m_directory);
    const QString stampPath = m_directory + QStringLiteral("/.pruned");
    const QFileInfo stamp(stampPath);
    // The modification time of .pruned paces the work: if the file was touched within the last
    // day, the method returns before taking the lock.
    if (stamp.exists() && !OlderThan(stamp.lastModified().toUTC(), 1))
        return;
    const RecordLock lock(m_directory);
    // The stamp is touched before the scan, so a scan that throws part-way still waits a day
    // before the next try.
    QFile touch(stampPath);
    if (!touch.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Failed(QStringLiteral("write"), stampPath);
    touch.close();
    // Only files nobody wrote for KeepDays can hold anything to prune: the others are not
    // even opened.
    const QDir directory(m_directory);
    for (const QFileInfo& info :
         directory.entryInfoList({kFilePrefix + u'*' + kFileSuffix}, QDir::Files | QDir::Hidden)) {
        if (!OlderThan(info.lastModified().toUTC(), KeepDays))
            continue;
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString folder = QJsonDocument::fromJson(file.readAll())
                                   .object()
                                   .value(QStringLiteral("folder"))
                                   .toString();
        file.close();
        if (folder.isEmpty() || FileFor(folder) != info.filePath())
            continue; // not ours to judge: the folder's own run sets it aside
        if (!QFileInfo(folder).isDir()) {
            QFile::remove(info.filePath());
            continue;
        }
        // Load validates the file as any read does, and the file is rewritten only if pruning
        // dropped something.
        FolderFile content = Load(info.filePath(), folder);
        const qsizetype before = content.entries.size();
        PruneDelivered(content.entries);
        if (content.entries.size() != before)
            Save(info.filePath(), folder, content);
    }
}
