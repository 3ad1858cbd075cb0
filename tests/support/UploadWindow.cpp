/*
 * The constructor gives the window its caption, "before" status and an empty 0–100 bar. prepare()
 * wires a TDMFtp's text callbacks to that window. UploadBothAtOnce nests a second upload inside
 * the first one's idle handler.
 */
#include "tests/support/UploadWindow.h"

#include "tests/support/FtpTestHelpers.h"

namespace TestSupport {

UploadWindow::UploadWindow()
{
    form.setWindowTitle(QStringLiteral("Nebulift"));
    panel->setText(QStringLiteral("before"));
    bar->setRange(0, 100);
    bar->setValue(0);
}

void UploadWindow::prepare(TDMFtp& dm, int retries)
{
    ShortLimits(dm.Ftp);
    dm.Retries = retries;
    dm.RetryPausesMs = {10, 50};
    // Every sample is read back: a case checks what reading back finds, never how long the
    // loaded test machine takes for it.
    dm.LeastReadBackMs = 600000;
    // Status texts are both kept in `shown`, in order, and put on the panel. Progress texts only
    // replace the panel text.
    dm.ShowStatusText = [this](const QString& text) {
        shown << text;
        panel->setText(text);
    };
    dm.ShowProgressText = [this](const QString& text) { panel->setText(text); };
}

bool UploadBothAtOnce(TDMFtp& first, const QString& firstPath, TDMFtp& second,
                      const QString& secondPath, const QString& hostDir,
                      const std::function<bool()>& secondMayStart)
{
    bool started = false;
    // `started` makes the second upload begin at most once. It runs to its end inside this
    // handler, and only then does the first one's pumping resume.
    first.Ftp.setIdleHandler([&] {
        if (!started && secondMayStart()) {
            started = true;
            second.Upload(secondPath, hostDir);
        }
        first.PumpMessages();
    });
    first.Upload(firstPath, hostDir);
    // The handler captures this function's locals by reference. Replacing it with one that
    // captures only `first` keeps it from touching them after they are gone.
    first.Ftp.setIdleHandler([&first] { first.PumpMessages(); });
    return started;
}

void SetAccount(FtpClient& client, const QString& server, const QString& user,
                const QString& password)
{
    client.setHost(server);
    client.setUsername(user);
    client.setPassword(password);
}

} // namespace TestSupport
