// nebulift-gallery [DATABASE]: the control library's gallery. Without an argument it uses the
// sample database in the user's data folder, creating it on first run.

#include "gallery/GalleryForm.h"
#include "gallery/SampleDatabase.h"
#include "platform/error/UserError.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nebulift Gallery"));
    QApplication::setApplicationVersion(QStringLiteral("1.2.1"));
    const QStringList args = QApplication::arguments().mid(1);
    const QString path = args.isEmpty() ? SampleDatabase::DefaultPath() : args.first();
    try {
        SampleDatabase::Ensure(path);
        TGalleryForm form(path);
        form.show();
        return app.exec();
    } catch (const UserError& error) {
        QMessageBox::critical(nullptr, QApplication::applicationName(), error.text());
        return 1;
    }
}
