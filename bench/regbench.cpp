// Reads every value of a settings file with many values through our registry store, and the
// same values from an INI file through QSettings (what a Qt program would use instead), and
// prints the times and their ratio.
//
//   regbench <count>     prints "values <n> ours_s <s> qsettings_s <s> ratio <qsettings/ours>"

#include "platform/registry/Registry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    const QString hive = dir.path() + QStringLiteral("/HKEY_CURRENT_USER.reg");
    const QString ini = dir.path() + QStringLiteral("/settings.ini");

    QByteArray reg =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Nebulift]\n";
    QByteArray text = "[Nebulift]\n";
    for (int i = 0; i < count; ++i) {
        reg += "\"Value" + QByteArray::number(i) + "\"=\"text " + QByteArray::number(i) + "\"\n";
        text += "Value" + QByteArray::number(i) + "=text " + QByteArray::number(i) + "\n";
    }
    for (const auto& [path, bytes] : {std::pair{hive, reg}, std::pair{ini, text}}) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
    }

    QElapsedTimer timer;
    timer.start();
    qint64 checksum = 0;
    {
        TRegistry store(hive);
        store.OpenKey(QStringLiteral("Software\\Nebulift"), false);
        for (int i = 0; i < count; ++i)
            checksum += store.ReadString(QStringLiteral("Value%1").arg(i)).size();
    }
    const double ours = double(timer.nsecsElapsed()) / 1e9;

    timer.restart();
    {
        QSettings settings(ini, QSettings::IniFormat);
        for (int i = 0; i < count; ++i)
            checksum -= settings.value(QStringLiteral("Nebulift/Value%1").arg(i)).toString().size();
    }
    const double qsettings = double(timer.nsecsElapsed()) / 1e9;
    if (checksum != 0) {
        std::fprintf(stderr, "the two stores read different values\n");
        return 1;
    }
    std::printf("values %d ours_s %.3f qsettings_s %.3f ratio %.2f\n", count, ours, qsettings,
                qsettings / ours);
    return 0;
}
