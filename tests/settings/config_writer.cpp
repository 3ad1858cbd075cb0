// config_writer race <password>
//     a first start: makes the settings record (which makes the key), stops right before the
//     new key is put in place, says "ready" and goes on at the first line on its input; then
//     stores <password>
// config_writer save <first> <count>
//     saves <count> whole records, record n holding values all derived from <first> + n

#include "platform/error/UserError.h"
#include "platform/protect/Protect.h"
#include "settings/Config.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 3 && args.at(1) == QLatin1String("race")) {
            SetBeforeKeyLinkHook([] {
                std::printf("ready\n");
                std::fflush(stdout);
                char line[16];
                if (!std::fgets(line, sizeof line, stdin))
                    std::_Exit(6);
            });
            TConfig config;
            config.Password = args.at(2);
            config.Save();
            return 0;
        }
        if (args.size() == 4 && args.at(1) == QLatin1String("save")) {
            const int first = args.at(2).toInt();
            const int count = args.at(3).toInt();
            for (int n = first; n < first + count; ++n) {
                TConfig config;
                const QString tag = QString::number(n);
                config.FtpServer = QStringLiteral("s") + tag;
                config.UserId = QStringLiteral("u") + tag;
                config.Password = QStringLiteral("pw") + tag;
                config.HostDir = QStringLiteral("/h") + tag;
                config.PrefixZipFile = QStringLiteral("p") + tag;
                config.FileExt = QStringLiteral("e") + tag;
                config.Hours = n;
                config.RecentFiles = n % 2 != 0;
                config.DeleteZip = n % 3 == 0;
                config.Save();
            }
            return 0;
        }
    } catch (const UserError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;
}
