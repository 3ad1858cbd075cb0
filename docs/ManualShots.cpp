// Build-time tool: takes the manual's pictures of the program's own windows (the main window
// with a night's frames, the folder browser, an upload under way, the FTP settings for each
// protocol and the question about a server nobody vouches for) on a private X server with a
// window manager, against the loopback test servers, with settings in a private folder.
//
//     nebulift_manualshots <program> <folder>
//
// <program> is the nebulift executable built from the same code. Its version and checksum go
// into <folder>/manual-shots.txt with the name and size of each picture, so that a test can
// tell pictures of the build at hand from those of an older one.

#include "app/Main.h"
#include "dialogs/SelDirectory.h"
#include "docs/WindowShot.h"
#include "settings/Config.h"
#include "tests/support/Checks.h"
#include "tests/support/FtpServer.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/TestMain.h"
#include "tests/support/XServer.h"
#include "upload/FtpSetup.h"
#include "upload/TrustDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

// Ends the run with a message for the build's log.
struct Failure
{
    QString text;
};

void Check(bool ok, const QString& why)
{
    if (!ok)
        throw Failure{why};
}

constexpr int FrameCount = 12;

// The night the pictures show: tonight's frames of M42 in a folder beside other targets'.
QString MakeNight(const QString& root)
{
    for (const char* target : {"M31", "M42", "NGC7000", "darks", "flats"})
        Check(QDir(root).mkpath(QString::fromLatin1(target)),
              QStringLiteral("cannot create ") + root);
    const QString tonight = root + QStringLiteral("/M42");
    for (int number = 1; number <= FrameCount; ++number) {
        QFile frame(tonight + QStringLiteral("/M42_%1.fit").arg(number, 4, 10, QLatin1Char('0')));
        Check(frame.open(QIODevice::WriteOnly), QStringLiteral("cannot write ") + frame.fileName());
        frame.write(TestSupport::ImageFolder::fitsFrame(120000, quint32(number)));
    }
    return tonight;
}

// What a user would have set up before the night: the folder, FIT frames of the last 12 hours,
// and the (slow) server that takes the archive.
void StoreSettings(const QString& folder, const TestSupport::FtpServer& server)
{
    TConfig config;
    config.LocalDir = folder;
    config.FileExt = QStringLiteral("FIT");
    config.RecentFiles = true;
    config.Hours = 12;
    config.DeleteZip = true;
    config.FtpServer = server.hostPort();
    config.UserId = server.user();
    config.Password = server.password();
    config.HostDir = QStringLiteral("/incoming");
    config.Protocol = 0;
    config.PassiveMode = true;
    config.Save();
}

void StartServer(const TestSupport::FtpServer& server, const QString& what)
{
    Check(server.isRunning(), what + QStringLiteral(": ") + server.errorString());
    Check(QDir(server.root()).mkpath(QStringLiteral("incoming")),
          QStringLiteral("cannot create the server's folder"));
}

void ShootMainWindow(TMainForm& form, WindowShot& shot)
{
    form.show();
    Check(QTest::qWaitFor([&] { return form.ListBox->count() == FrameCount; }, 10000),
          QStringLiteral("the file list did not show the night's frames"));
    Check(shot.take(&form, QStringLiteral("main-window.png")), shot.errorString());
}

void ShootFolderBrowser(TMainForm& form, WindowShot& shot, const QString& root)
{
    QString folder = root + u'/';
    TSelDirectoryForm browser(&form, folder);
    browser.show();
    const QList<QListWidgetItem*> target =
        browser.DirList->findItems(QStringLiteral("M42"), Qt::MatchExactly);
    if (!target.isEmpty())
        browser.DirList->setCurrentItem(target.first());
    const bool taken = shot.take(&browser, QStringLiteral("folder-browser.png"));
    browser.reject();
    Check(taken, shot.errorString());
}

// Runs `action`, which lets events through while it works, and calls `shoot` once from
// inside it (or after it, while what it started goes on) when `ready` says so. False when
// that moment never came.
bool ShootDuring(const std::function<void()>& action, const std::function<bool()>& ready,
                 const std::function<void()>& shoot)
{
    bool shot = false;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (shot || !ready())
            return;
        shot = true; // before shooting: taking a picture lets this timer fire again
        shoot();
    });
    poll.start();
    action();
    // An action that only starts the work (a test that goes on in the background) is given
    // the time such work takes here.
    return QTest::qWaitFor([&] { return shot; }, 30000);
}

// The status bar and the progress bar a quarter of the way through an upload to the
// slow server; then Stop, which keeps the archive and leaves nothing more to wait for.
void ShootUpload(TMainForm& form, WindowShot& shot)
{
    bool taken = false;
    QTimer::singleShot(60000, &form, [&form] {
        if (form.Busy)
            form.Job->Stop(); // never reached a quarter: the check below says so
    });
    const QProgressBar* bar = form.ProgBar1;
    const bool reached =
        ShootDuring([&] { form.StartButton->click(); },
                    [&] {
                        const int span = bar->maximum() - bar->minimum();
                        return form.Busy && bar->isVisible() && span > 0 &&
                               (bar->value() - bar->minimum()) * 4 >= span;
                    },
                    [&] {
                        taken = shot.take(&form, QStringLiteral("upload-progress.png"));
                        form.StartButton->click();
                    });
    Check(reached, QStringLiteral("the upload did not get under way: ") + form.SBarPanel->text());
    Check(taken, shot.errorString());
}

// The settings dialog as each protocol shows it, filled as a user's would be.
void ShootFtpSettings(TMainForm& form, WindowShot& shot)
{
    TFtpSetupForm& setup = *form.FtpSetupForm;
    setup.ServerEdit->setText(QStringLiteral("observatory.example.net"));
    setup.UserIdEdit->setText(QStringLiteral("astro"));
    setup.PasswordEdit->setText(QStringLiteral("clear skies"));
    setup.ServerDirEdit->setText(QStringLiteral("/incoming/astro"));
    const struct
    {
        int protocol;
        const char* name;
    } protocols[] = {{0, "ftp-settings-ftp.png"},
                     {1, "ftp-settings-ftps-explicit.png"},
                     {2, "ftp-settings-ftps-implicit.png"},
                     {3, "ftp-settings-sftp.png"}};
    setup.show();
    for (const auto& protocol : protocols) {
        setup.CBProtocol->setCurrentIndex(protocol.protocol);
        const bool taken = shot.take(&setup, QString::fromLatin1(protocol.name));
        Check(taken, shot.errorString());
    }
    setup.hide();
}

// Test connection against a TLS server with a certificate made for the run: the question
// comes up, is pictured, and is answered with Cancel.
void ShootTrustQuestion(TMainForm& form, WindowShot& shot, const TestSupport::FtpServer& tls)
{
    TFtpSetupForm& setup = *form.FtpSetupForm;
    setup.CBProtocol->setCurrentIndex(1);
    setup.ServerEdit->setText(tls.hostPort());
    setup.UserIdEdit->setText(tls.user());
    setup.PasswordEdit->setText(tls.password());
    setup.ServerDirEdit->setText(QStringLiteral("/incoming"));
    setup.show();
    bool taken = false;
    const auto question = [] {
        auto* dialog = qobject_cast<TTrustForm*>(QApplication::activeModalWidget());
        return dialog != nullptr && dialog->isVisible() ? dialog : nullptr;
    };
    const bool asked =
        ShootDuring([&] { setup.TestButton->click(); }, [&] { return question() != nullptr; },
                    [&] {
                        TTrustForm* dialog = question();
                        taken = shot.take(dialog, QStringLiteral("trust.png"));
                        dialog->reject();
                    });
    const bool ended = QTest::qWaitFor([&] { return !setup.Testing(); }, 30000);
    setup.hide();
    Check(asked,
          QStringLiteral("no question about the server came up: ") + setup.TestResultLabel->text());
    Check(taken, shot.errorString());
    Check(ended, QStringLiteral("the connection test did not end after the question"));
}

// Written last and whole: a run that failed half-way leaves no manifest, and the build
// takes the pictures again.
void WriteManifest(const QString& folder, const QString& program, const QStringList& taken)
{
    QSaveFile manifest(folder + QStringLiteral("/manual-shots.txt"));
    Check(manifest.open(QIODevice::WriteOnly),
          QStringLiteral("cannot write ") + manifest.fileName());
    Check(QFile::exists(program), QStringLiteral("cannot read ") + program);
    QStringList lines{QStringLiteral("version ") + QStringLiteral(NEBULIFT_VERSION),
                      QStringLiteral("program-sha256 ") +
                          QString::fromLatin1(TestSupport::Sha256(program))};
    lines << taken;
    manifest.write((lines.join(u'\n') + u'\n').toUtf8());
    Check(manifest.commit(), QStringLiteral("cannot write ") + manifest.fileName());
}

void TakeAll(const TestSupport::XServer& x, const QString& program, const QString& folder)
{
    TestSupport::FtpServer::Options slow;
    slow.fault = QStringLiteral("slow-read:100000");
    const TestSupport::FtpServer server(slow);
    StartServer(server, QStringLiteral("FTP server"));
    TestSupport::FtpServer::Options secure;
    secure.tls = QStringLiteral("explicit");
    const TestSupport::FtpServer tls(secure);
    StartServer(tls, QStringLiteral("FTP server with TLS"));

    QTemporaryDir night(QDir::tempPath() + QStringLiteral("/astro-XXXXXX"));
    Check(night.isValid(), QStringLiteral("cannot create a temporary folder"));
    StoreSettings(MakeNight(night.path()), server);

    Check(QDir().mkpath(folder), QStringLiteral("cannot create ") + folder);
    WindowShot shot(x, folder);
    TMainForm form;
    ShootMainWindow(form, shot);
    ShootFolderBrowser(form, shot, night.path());
    ShootUpload(form, shot);
    ShootFtpSettings(form, shot);
    ShootTrustQuestion(form, shot, tls);
    form.close();
    WriteManifest(folder, program, shot.taken());
}

// The folders the program keeps its state, caches and run locks in, besides the settings and
// key that PrivateUserDirs moves: a run of this tool leaves nothing in the user's own.
void UsePrivateStateFolders(const QString& root)
{
    for (const char* variable : {"XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = root + u'/' + QString::fromLatin1(variable).toLower();
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
        qputenv(variable, QFile::encodeName(folder));
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // Nothing of the user's: settings, key and known hosts live in folders of this run.
    TestSupport::PrivateUserDirs userDirs;
    UsePrivateStateFolders(userDirs.root());
    TestSupport::XServer x;
    x.useForQt();
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: nebulift_manualshots <program> <folder>\n");
        return 2;
    }
    try {
        Check(x.isRunning(), x.errorString());
        TakeAll(x, arguments.at(1), arguments.at(2));
    } catch (const Failure& failure) {
        std::fprintf(stderr, "nebulift_manualshots: %s\n", qPrintable(failure.text));
        return 1;
    }
    return 0;
}
