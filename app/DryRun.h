#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// `nebulift --dry-run FOLDER [HOURS [PREFIX]]`: what an unattended run with these parameters
// would do, found the way the run finds it (the stored settings with the command line laid
// over them), without packing, uploading or storing anything. Every line goes to `print`.
//
// Returns the status the run would end with as far as it can be known beforehand: 0 when it
// would go ahead, 1 when it would fail (the last line says why), 2 when there is nothing to
// upload.
int RunDryRun(const QStringList& parameters, bool zip64,
              const std::function<void(const QString&)>& print);
