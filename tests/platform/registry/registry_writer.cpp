// registry_writer <hive> many <prefix> <count>
//     writes <prefix>0..<count-1> under Software\Nebulift, texts and numbers in turn
// registry_writer <hive> crash <name> <text>
//     dies (exit code 3) after the new file is written and before it replaces the old one

#include "platform/error/UserError.h"
#include "platform/registry/Registry.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 2;
    try {
        TRegistry reg(args.at(1));
        if (!reg.OpenKey(QStringLiteral("Software\\Nebulift"), true))
            return 4;
        if (args.at(2) == QLatin1String("many")) {
            const int count = args.at(4).toInt();
            for (int i = 0; i < count; ++i) {
                const QString name = args.at(3) + QString::number(i);
                if (i % 2 == 0)
                    reg.WriteString(name, QStringLiteral("text %1").arg(i));
                else
                    reg.WriteInteger(name, i);
            }
            return 0;
        }
        if (args.at(2) == QLatin1String("crash")) {
            reg.SetBeforeRenameHook([](const QString&) { ::_exit(3); });
            reg.WriteString(args.at(3), args.at(4));
            return 5;
        }
    } catch (const UserError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;
}
