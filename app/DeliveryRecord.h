#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// One archive a run packed, from packing until nothing of it is left to clean up.
struct DeliveryEntry
{
    enum State
    {
        Packed,    // written in the folder, no upload begun
        Uploading, // an upload began; the server may hold part of it
        Delivered  // the server holds all of it under its own name, verified
    };
    // A temporary name the archive was stored under: PartName(name, token) in `hostDir`.
    struct Part
    {
        QString server;
        QString hostDir;
        QString token;
        bool operator==(const Part&) const = default;
    };

    QString folder; // the source folder, as the run's folder lock names it
    QString name;   // the archive's file name in that folder
    qint64 size = 0;
    QByteArray sha256; // 32 raw bytes
    State state = Packed;
    QString token; // the run's token for this archive's temporary name, kept by later runs
    QList<Part> parts;
};

// What the runs of this user packed and have not finished with, so that an archive a killed,
// failed or stopped run left behind is delivered by the next run on its folder, and the
// temporary files it left on a server are removed once it is delivered. An archive the record
// does not know is never touched.
//
// One small JSON file under the user's state folder. Every change reads it, changes it and
// replaces it (temporary file, fsync, rename, fsync of the folder) under a lock of its own, so
// two runs on different folders never lose each other's entries and a run killed in the
// middle of a write leaves the earlier whole record. A file that cannot be read is renamed
// aside, never emptied, and Notice says so.
class DeliveryRecord
{
public:
    // `path` is the record file; the default lies under UserDirs::StateDir().
    explicit DeliveryRecord(const QString& path = DefaultPath());
    static QString DefaultPath();
    const QString& Path() const { return m_path; }

    // Every entry; an unreadable file is set aside first. Throws UserError when the record
    // cannot be read or written at all.
    QList<DeliveryEntry> Entries();
    // The entries of `folder` that are not delivered, oldest first.
    QList<DeliveryEntry> Undelivered(const QString& folder);

    // Adds `entry`, or replaces the one of the same folder and name.
    void Put(const DeliveryEntry& entry);
    void SetState(const QString& folder, const QString& name, DeliveryEntry::State state);
    // Forgets an archive that is no longer the one packed (gone, or changed since).
    void Forget(const QString& folder, const QString& name);
    // Records a temporary name before anything is stored under it.
    void AddPart(const QString& folder, const QString& name, const DeliveryEntry::Part& part);
    // Forgets temporary names that were removed; a delivered entry with none left is dropped.
    void RemoveParts(const QString& folder, const QString& name,
                     const QList<DeliveryEntry::Part>& parts);

    // Why the last read set the file aside, naming where it went; empty when it did not.
    QString Notice;

    // Runs between the new file's fsync and its rename; tests kill the writer there.
    std::function<void()> BeforeRename;

private:
    using Change = std::function<void(QList<DeliveryEntry>&)>;
    // Reads the record under the lock, applies `change` (when given) and writes it back.
    QList<DeliveryEntry> Update(const Change& change);
    QList<DeliveryEntry> Load();
    void Save(const QList<DeliveryEntry>& entries);
    void SetAside(const QString& reason);

    QString m_path;
};
