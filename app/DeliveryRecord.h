#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// One archive a run packed, from packing until nothing of it is left to clean up.
struct DeliveryEntry
{
    enum State
    {
        Packed,    // written in the folder, no upload begun
        Uploading, // an upload began; the server may hold part of it
        Delivered, // the server holds all of it under its own name, verified
        Packing    // its name is taken and packing runs; no digest yet
    };
    // A temporary name the archive was stored under: PartName(name, token) in `hostDir`.
    struct Part
    {
        QString server;
        QString hostDir;
        QString token;
        bool operator==(const Part&) const = default;
    };

    QString folder; // the source folder, as the run's folder lock names it (canonical)
    QString name;   // the archive's file name in that folder
    qint64 size = 0;
    QByteArray sha256; // 32 raw bytes; empty while packing
    State state = Packed;
    QString token; // the run's token for this archive's temporary name, kept by later runs
    QList<Part> parts;
    QDateTime changed; // when the state last changed (UTC); old delivered entries are pruned
};

// What the runs of this user packed and have not finished with, so that an archive a killed,
// failed or stopped run left behind is delivered by the next run on its folder, and the
// temporary files it left on a server are removed once it is delivered. An archive the record
// does not know is never touched. It also keeps the frames a run left out because they were
// still being written, so that the next run packs them whatever its hours filter says.
//
// One small JSON file per source folder in a folder under the user's state folder, named after
// the folder's canonical path (links, "..", a trailing "/" all name one file), so that a run
// reads and writes only its own folder's entries, whatever other folders left. Every change
// reads the file, changes it and replaces it (temporary file, fsync, rename, fsync of the
// folder) under one exclusive lock, and a run killed in the middle of a write leaves the
// earlier whole file. An entry that cannot be understood is moved to a side file and the
// others are kept; a file of the wrong shape is set aside whole, never emptied; Notice says
// either.
class DeliveryRecord
{
public:
    // `directory` holds the record's files; the default lies under UserDirs::StateDir().
    explicit DeliveryRecord(const QString& directory = DefaultDirectory());
    static QString DefaultDirectory();
    const QString& Directory() const { return m_directory; }
    // The file that holds `folder`'s entries.
    QString FileFor(const QString& folder) const;
    // How long delivered entries, and the entries of folders that are gone, are kept.
    static constexpr int KeepDays = 30;

    // The entries of `folder` (any spelling of it), oldest first. Throws UserError when the
    // record cannot be read or written at all.
    QList<DeliveryEntry> Entries(const QString& folder);
    // Those of them that are not delivered.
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

    // Frames of `folder` a run left out (still being written, cut short) for the next run.
    QStringList HeldFrames(const QString& folder);
    // `held` are kept for the next run, `packed` are no longer held.
    void UpdateHeldFrames(const QString& folder, const QStringList& held,
                          const QStringList& packed);

    // Drops what other folders' files keep for nothing: entries delivered more than KeepDays
    // ago, and everything of folders that no longer exist and were not written for as long.
    // Runs at most once a day, so that a run's cost does not grow with other folders.
    void PruneOthers();

    // What the last read set aside (entries, or a whole file), naming where it went; empty
    // when nothing was.
    QString Notice;

    // Runs between the new file's fsync and its rename; tests kill the writer there.
    std::function<void()> BeforeRename;
    // Runs inside the lock, after the file was read; tests hold a writer there.
    std::function<void()> InsideLock;

    // A name an archive or frame entry may have: a plain file name of the folder.
    static bool IsPlainName(const QString& name);

private:
    struct FolderFile
    {
        QList<DeliveryEntry> entries;
        QStringList held;
    };
    using Change = std::function<void(FolderFile&)>;
    // Reads the folder's file under the lock, applies `change` (when given) and writes it back.
    FolderFile Update(const QString& folder, const Change& change);
    FolderFile Load(const QString& path, const QString& folder);
    void Save(const QString& path, const QString& folder, const FolderFile& content);
    void SetAside(const QString& path, const QString& reason);
    void KeepUnreadable(const QString& path, const QList<QByteArray>& entries);
    // Moves the entries of a record written by an earlier version (one file for all folders)
    // into the folder files, once.
    void TakeOverOldRecord();
    QString OldRecordPath() const;

    QString m_directory;
};
