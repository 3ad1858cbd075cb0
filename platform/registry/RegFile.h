#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtGlobal>
#include <vector>

// The text form of a registry hive, as regedit exports it ("Windows Registry Editor Version
// 5.00"): sections named by their full key path, values as "Name"="text", "Name"=dword:...,
// "Name"=hex:... and "Name"=hex(N):... for every other type. Values are held the way the
// registry holds them (a type number and raw bytes), so a type this program never uses passes
// through a rewrite unchanged.
namespace RegFile {

// Registry data type numbers.
constexpr quint32 RegSz = 1;
constexpr quint32 RegExpandSz = 2;
constexpr quint32 RegBinary = 3;
constexpr quint32 RegDword = 4;

inline const char* const Header = "Windows Registry Editor Version 5.00";

struct Value
{
    QString name; // empty for a key's default value ("@")
    quint32 type = RegBinary;
    QByteArray data;
    int line = 0; // where the value stood in the file it was read from; 0 when not read
};

// Keys and values keep the order of the file, and an index by folded name beside it, so that
// reading a file with many values stays linear. Change them only through set/findOrAdd.
struct Key
{
    explicit Key(const QString& keyPath) : path(keyPath) {}

    QString path; // full path including the root, e.g. "HKEY_CURRENT_USER\Software\Nebulift"
    std::vector<Value> values;

    // Names compare without regard to case, as in the registry.
    Value* find(const QString& name);
    const Value* find(const QString& name) const;
    Value& set(const QString& name, quint32 type, const QByteArray& data);

private:
    QHash<QString, size_t> m_index;
};

struct Hive
{
    std::vector<Key> keys;

    Key* find(const QString& path);
    const Key* find(const QString& path) const;
    Key& findOrAdd(const QString& path);
    // True when the key or any key below it is present.
    bool exists(const QString& path) const;

private:
    QHash<QString, size_t> m_index;
};

// Parses a hive file's bytes (UTF-8, with or without a byte order mark; UTF-16LE with its
// mark as regedit writes it). An empty file is an empty hive. Anything else that does not
// parse throws UserError naming `fileName` and the line.
Hive Parse(const QByteArray& bytes, const QString& fileName);

// The hive as UTF-8 text. Strings that the quoted form cannot carry faithfully (line breaks and
// other control characters, unpaired surrogates) are written as hex(1): UTF-16LE bytes.
QByteArray Serialize(const Hive& hive);

// REG_SZ data: UTF-16LE with the terminating null, and back (one terminating null dropped).
QByteArray EncodeString(const QString& text);
QString DecodeString(const QByteArray& data);

// Whether a value name or key path can be written to the file at all (no control characters,
// valid UTF-16).
bool IsStorableName(const QString& name);

} // namespace RegFile
