#pragma once

#include "upload/DMFtpData.h"

#include <QLabel>
#include <QProgressBar>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace TestSupport {

// The caller's window of an upload: the caption "Nebulift", a status label that reads
// "before" and a progress bar, plus the error text the module fills and the status lines it
// showed, in order.
struct UploadWindow
{
    QWidget form;
    QLabel* panel = new QLabel(&form);
    QProgressBar* bar = new QProgressBar(&form);
    QString uploadError;
    QStringList shown;

    UploadWindow();

    // Sets up `dm` (made on this window) for a case: limits of a few seconds, `retries` new
    // attempts after short pauses, every sample read back, its status and progress texts
    // shown on the panel.
    void prepare(TDMFtp& dm, int retries);
};

// Uploads `firstPath` with `first` and, from inside its idle handler as soon as
// `secondMayStart` says so, `secondPath` with `second`, to its end: two uploads at once on
// one thread, the first one's store going on on its worker thread meanwhile. False when the
// second never started.
bool UploadBothAtOnce(TDMFtp& first, const QString& firstPath, TDMFtp& second,
                      const QString& secondPath, const QString& hostDir,
                      const std::function<bool()>& secondMayStart);

// Points `client` at `server` with `user` and `password`, as the settings record does for the
// job before it hands the client to the upload module.
void SetAccount(FtpClient& client, const QString& server, const QString& user,
                const QString& password);

} // namespace TestSupport
