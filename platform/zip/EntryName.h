#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// How an entry is named in the archive.
namespace EntryName {

// The name field, the flag it needs, and the Unicode Path extra field.
struct Encoded
{
    QByteArray field;
    quint16 flags = 0;
    QByteArray extra;
};

// Entry names go out in code page 437, the encoding readers assume without the UTF-8 flag; a
// name that code page cannot hold is written in UTF-8 with flag bit 11. Every name that is not
// plain ASCII also carries its UTF-8 form in the Info-ZIP Unicode Path extra field, which the
// common readers prefer to the name field.
Encoded encode(const QString& name);

// The name of the file at `absolutePath` in an archive of `baseDir` (the current folder when
// empty): its path relative to the folder, "/" separators, or the absolute path without its
// root when the file lies outside. Bytes of the file name that are not UTF-8 appear as "%"
// and two hex digits.
QString forFile(const QString& absolutePath, const QString& baseDir);

} // namespace EntryName
