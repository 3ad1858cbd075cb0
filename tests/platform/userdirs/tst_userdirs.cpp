// Where the program keeps the user's files: the XDG variable when it names an absolute
// folder, the standard place in the home folder otherwise.

#include "platform/userdirs/UserDirs.h"
#include "tests/support/TestMain.h"

#include <QDir>

namespace {

// Sets (or, for a null text, unsets) an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QString& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

class TestUserDirs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void folders_data()
    {
        QTest::addColumn<bool>("config");
        QTest::addColumn<QString>("value");    // null: unset
        QTest::addColumn<QString>("expected"); // "~" stands for the home folder

        for (const bool config : {true, false}) {
            const QString home = config ? QStringLiteral("~/.config/nebulift")
                                        : QStringLiteral("~/.local/share/nebulift");
            const char* kind = config ? "config" : "data";
            QTest::addRow("%s, unset", kind) << config << QString() << home;
            QTest::addRow("%s, empty", kind) << config << QStringLiteral("") << home;
            QTest::addRow("%s, relative", kind) << config << QStringLiteral("xdg/here") << home;
            QTest::addRow("%s, absolute", kind)
                << config << QStringLiteral("/srv/xdg") << QStringLiteral("/srv/xdg/nebulift");
        }
    }

    void folders()
    {
        QFETCH(bool, config);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        const ScopedEnv home("HOME", QStringLiteral("/home/astro"));
        const ScopedEnv xdg(config ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME", value);
        expected.replace(u'~', QStringLiteral("/home/astro"));
        QCOMPARE(config ? UserDirs::ConfigDir() : UserDirs::DataDir(), expected);
    }

    // Each folder follows its own variable only.
    void variablesKeptApart()
    {
        const ScopedEnv configHome("XDG_CONFIG_HOME", QStringLiteral("/c"));
        const ScopedEnv dataHome("XDG_DATA_HOME", QStringLiteral("/d"));
        QCOMPARE(UserDirs::ConfigDir(), QStringLiteral("/c/nebulift"));
        QCOMPARE(UserDirs::DataDir(), QStringLiteral("/d/nebulift"));
    }

    // The state folder (the delivery record) follows the same rules under its own variable.
    void stateFolder()
    {
        const ScopedEnv home("HOME", QStringLiteral("/home/astro"));
        const ScopedEnv dataHome("XDG_DATA_HOME", QStringLiteral("/d"));
        {
            const ScopedEnv stateHome("XDG_STATE_HOME", QString());
            QCOMPARE(UserDirs::StateDir(), QStringLiteral("/home/astro/.local/state/nebulift"));
        }
        {
            const ScopedEnv stateHome("XDG_STATE_HOME", QStringLiteral("relative"));
            QCOMPARE(UserDirs::StateDir(), QStringLiteral("/home/astro/.local/state/nebulift"));
        }
        const ScopedEnv stateHome("XDG_STATE_HOME", QStringLiteral("/s"));
        QCOMPARE(UserDirs::StateDir(), QStringLiteral("/s/nebulift"));
    }
};

NEBULIFT_TEST_CORE_MAIN(TestUserDirs)
#include "tst_userdirs.moc"
