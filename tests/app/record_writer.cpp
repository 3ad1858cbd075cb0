// record_writer <record> <folder> <first> <count>
//     puts <count> entries into the delivery record <record>, archive n.zip of <folder> for n
//     from <first>, each one whole: its size is n, its digest and its part's token derived
//     from n, so that a reader can tell a whole entry from a torn one.

#include "app/DeliveryRecord.h"
#include "platform/error/UserError.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QStringList>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: record_writer <record> <folder> <first> <count>\n");
        return 2;
    }
    DeliveryRecord record(args.at(1));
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
            record.Put(entry);
        }
    } catch (const UserError& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.text()));
        return 1;
    }
    return 0;
}
