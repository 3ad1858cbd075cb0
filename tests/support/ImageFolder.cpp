#include "tests/support/ImageFolder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace TestSupport {

ImageFolder::ImageFolder()
{
    if (!m_dir.isValid())
        qFatal("cannot create a temporary image folder");
}

QString ImageFolder::filePath(const QString& name) const
{
    return m_dir.path() + QLatin1Char('/') + name;
}

QString ImageFolder::addFile(const QString& name, const QByteArray& content,
                             const QDateTime& modified)
{
    const QString path = filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write test file %s", qPrintable(path));
    file.write(content.isEmpty() ? fitsFrame() : content);
    // Written data must reach the file before its time is set, or the flush at close would
    // stamp it with the present again.
    file.flush();
    // Without a time of its own a frame is one the camera finished a while ago: a job waits
    // for frames changed in the last seconds, and only the cases about that want them fresh.
    const QDateTime time =
        modified.isValid() ? modified : QDateTime::currentDateTime().addSecs(-FinishedSecondsAgo);
    if (!file.setFileTime(time, QFileDevice::FileModificationTime))
        qFatal("cannot set the time of test file %s", qPrintable(path));
    file.close();
    return path;
}

QString ImageFolder::addFolder(const QString& name)
{
    const QString path = filePath(name);
    if (!QDir().mkpath(path))
        qFatal("cannot create test folder %s", qPrintable(path));
    return path;
}

QByteArray ImageFolder::fitsFrame(qsizetype bytes, quint32 seed)
{
    QByteArray header;
    const auto card = [&header](const QByteArray& text) {
        header += text.leftJustified(80, ' ', true);
    };
    card("SIMPLE  =                    T");
    card("BITPIX  =                   16");
    card("NAXIS   =                    1");
    card("NAXIS1  = " + QByteArray::number(bytes / 2).rightJustified(20));
    card("END");
    header = header.leftJustified(2880, ' ');

    QRandomGenerator random(seed);
    QByteArray data(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i + 1 < bytes; i += 2) {
        const quint16 value = 1000 + quint16(random.bounded(64));
        data[i] = char(value >> 8);
        data[i + 1] = char(value & 0xff);
    }
    if (bytes % 2)
        data[bytes - 1] = 0;
    return header + data;
}

} // namespace TestSupport
