#pragma once

// Replacement for QTEST_MAIN: before anything else runs, the test program gets its own empty
// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_STATE_HOME, so no test ever reads or writes the real user's
// settings or key, and every run starts from a first-run state.
//
//     NEBULIFT_TEST_MAIN(TestRegistry)            // widgets available (offscreen)
//     NEBULIFT_TEST_CORE_MAIN(TestZipWriter)      // QCoreApplication only

#include <QApplication>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

namespace TestSupport {

// Creates the private folders and points the XDG variables at them; lives for the whole run.
class PrivateUserDirs
{
public:
    PrivateUserDirs();
    QString configHome() const;
    QString dataHome() const;
    QString root() const { return m_root.path(); }

private:
    QTemporaryDir m_root;
};

} // namespace TestSupport

#define NEBULIFT_TEST_MAIN_IMPL(TestObject, AppClass)                                              \
    int main(int argc, char* argv[])                                                               \
    {                                                                                              \
        TestSupport::PrivateUserDirs userDirs;                                                     \
        AppClass app(argc, argv);                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

#define NEBULIFT_TEST_MAIN(TestObject) NEBULIFT_TEST_MAIN_IMPL(TestObject, QApplication)
#define NEBULIFT_TEST_CORE_MAIN(TestObject) NEBULIFT_TEST_MAIN_IMPL(TestObject, QCoreApplication)
