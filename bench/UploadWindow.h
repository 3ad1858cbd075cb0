#pragma once

#include "platform/zip/StreamDigest.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QString>
#include <QWidget>

#include <cstdio>
#include <optional>

// The window the upload module reports to, as the program's main window would be: its
// caption, a progress bar and a status line.
struct UploadWindow
{
    QWidget window;
    QProgressBar bar{&window};
    QLabel status{&window};

    UploadWindow()
    {
        window.setWindowTitle(QStringLiteral("Nebulift"));
        window.show();
    }
};

// The archive's digest as packing hands it to the job, so that the check after the store
// costs what it costs in the program: the server's work, not a reading of the archive.
inline std::optional<StreamDigest::Sums> ArchiveSums(const QString& path)
{
    QFile archive(path);
    if (!archive.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return std::nullopt;
    }
    return StreamDigest::of(archive.readAll());
}
