#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// A temporary folder filled with generated image files for a test.
class ImageFolder
{
public:
    ImageFolder();
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const;

    // Writes `name` with `content` (a small FITS-like frame when empty) and sets its
    // modification time: `modified`, or FinishedSecondsAgo before now.
    QString addFile(const QString& name, const QByteArray& content = {},
                    const QDateTime& modified = {});
    QString addFolder(const QString& name);
    static constexpr int FinishedSecondsAgo = 600;

    // A FITS-like frame: one 2880-byte header block and `bytes` of 16-bit noise.
    static QByteArray fitsFrame(qsizetype bytes = 8192, quint32 seed = 1);

private:
    QTemporaryDir m_dir;
};

} // namespace TestSupport
