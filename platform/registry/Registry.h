#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

// The per-user registry: keys under HKEY_CURRENT_USER holding REG_SZ, REG_DWORD and REG_BINARY
// values, kept in one text file in regedit's export format at
// $XDG_CONFIG_HOME/nebulift/HKEY_CURRENT_USER.reg (~/.config when unset).
//
// Every write goes straight to the file: under an advisory lock the file is read again, the
// one value is changed and the whole file is replaced atomically, so two running programs
// merge their values instead of overwriting each other's. The file is private to the user
// (mode 0600). A file that does not parse is reported with its name and line and is never
// overwritten.
//
// Failures are UserError with the class library's texts: "Invalid data type for '<name>'"
// when a value is read as the wrong type (followed by the file and line it stands on),
// "Failed to set data for '<name>'" when a write cannot be stored (followed by the system's
// reason), "Failed to get data for '<name>'" when a number or binary value is read that does
// not exist.
class TRegistry
{
public:
    enum class ValueType
    {
        None,         // no such value (or no open key)
        String,       // REG_SZ
        ExpandString, // REG_EXPAND_SZ, read as text like REG_SZ
        Integer,      // REG_DWORD
        Binary,       // REG_BINARY
        Other,        // any other registry type, kept as it is
    };

    // The current user's hive.
    TRegistry();
    // Another hive file (tests, or a program keeping its own store).
    explicit TRegistry(const QString& hivePath);
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    static QString DefaultHivePath();
    QString HivePath() const { return m_hivePath; }

    // Opens `key` below HKEY_CURRENT_USER (relative to the open key unless it starts with a
    // backslash). With canCreate a missing key is created in the file at once. Returns false
    // when the key does not exist and may not or cannot be created; throws UserError when the
    // file cannot be read.
    bool OpenKey(const QString& key, bool canCreate);
    void CloseKey();
    bool KeyIsOpen() const { return !m_currentKey.isEmpty(); }
    // The open key's path below the root ("Software\Nebulift"), or empty.
    QString CurrentPath() const;

    bool ValueExists(const QString& name) const;
    ValueType GetDataType(const QString& name) const;

    // A missing value reads as empty text, as in the class library.
    QString ReadString(const QString& name) const;
    void WriteString(const QString& name, const QString& value);
    qint32 ReadInteger(const QString& name) const;
    void WriteInteger(const QString& name, qint32 value);
    // A DWORD: any value other than 0 reads as true; true is written as 1.
    bool ReadBool(const QString& name) const;
    void WriteBool(const QString& name, bool value);
    QByteArray ReadBinaryData(const QString& name) const;
    void WriteBinaryData(const QString& name, const QByteArray& value);

    // Values written together in one replacement of the file, so that another program, or a
    // crash halfway, sees all of them or none.
    class Batch
    {
    public:
        void WriteString(const QString& name, const QString& value);
        void WriteInteger(const QString& name, qint32 value);
        void WriteBool(const QString& name, bool value);
        void WriteBinaryData(const QString& name, const QByteArray& value);
        // Written only when the key holds no value of that name at the time of the write.
        void CreateString(const QString& name, const QString& value);
        void CreateInteger(const QString& name, qint32 value);
        void CreateBinaryData(const QString& name, const QByteArray& value);
        bool isEmpty() const { return m_entries.empty(); }

    private:
        friend class TRegistry;
        struct Entry
        {
            QString name;
            quint32 type;
            QByteArray data;
            bool onlyIfMissing;
        };
        std::vector<Entry> m_entries;
    };
    // Stores the batch in the open key; the file is not touched when nothing changes.
    void WriteBatch(const Batch& batch);

    // The file as parsed, kept for as long as the file is not replaced (opaque).
    struct Snapshot;

    // Test seam: runs after the new file is complete on disk and before it replaces the old
    // one, with the temporary file's path. Throwing from it abandons the write.
    void SetBeforeRenameHook(std::function<void(const QString& tempPath)> hook);

private:
    struct Found;
    Found Find(const QString& name) const;
    QString FullPath(const QString& key) const;

    QString m_hivePath;
    QString m_currentKey; // full path including the root, empty when no key is open
    QString m_openError;  // why the last OpenKey could not create its key
    std::function<void(const QString&)> m_beforeRename;
    // The file as last parsed, with the identity of the file it came from.
    mutable std::shared_ptr<const Snapshot> m_snapshot;
};
