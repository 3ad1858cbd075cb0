// record_writer <record folder> <source folder> <first> <count> [--mark FILE] [--hold-until FILE]
//     puts <count> entries into the delivery record kept in <record folder>, archive n.zip of
//     <source folder> for n from <first>, each one whole: its size is n, its digest and its
//     part's token derived from n, so that a reader can tell a whole entry from a torn one.
//     --mark creates FILE just before the first change; --hold-until keeps the first change
//     inside the record's lock until FILE exists (and a little longer), so that a second
//     writer certainly tries to change the record meanwhile.

#include "app/DeliveryRecord.h"
#include "platform/error/UserError.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    QString mark;
    QString holdUntil;
    for (qsizetype i = 5; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--mark"))
            mark = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--hold-until"))
            holdUntil = args.at(i + 1);
    }
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: record_writer <record folder> <source folder> <first> "
                             "<count> [--mark FILE] [--hold-until FILE]\n");
        return 2;
    }
    DeliveryRecord record(args.at(1));
    if (!holdUntil.isEmpty()) {
        record.InsideLock = [&record, holdUntil] {
            QElapsedTimer waited;
            waited.start();
            while (!QFile::exists(holdUntil) && waited.elapsed() < 30000)
                QThread::msleep(5);
            // The other writer has made its mark and is on its way into the lock.
            QThread::msleep(300);
            record.InsideLock = nullptr;
        };
    }
    const int first = args.at(3).toInt();
    try {
        for (int n = first; n < first + args.at(4).toInt(); ++n) {
            DeliveryEntry entry;
            entry.folder = args.at(2);
            entry.name = QString::number(n) + QStringLiteral(".zip");
            entry.size = n;
            entry.sha256 =
                QCryptographicHash::hash(entry.name.toUtf8(), QCryptographicHash::Sha256);
            entry.token = QString::number(n, 16);
            entry.parts.append({QStringLiteral("server"), QStringLiteral("in"), entry.token});
            if (!mark.isEmpty() && n == first) {
                QFile marker(mark);
                if (!marker.open(QIODevice::WriteOnly))
                    return 3;
            }
            record.Put(entry);
        }
    } catch (const UserError& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.text()));
        return 1;
    }
    return 0;
}
