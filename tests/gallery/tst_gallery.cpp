// The gallery: its sample database on first run, and its window with every control bound.

#include "controls/MyComboBox.h"
#include "controls/MyEdit.h"
#include "dbcontrols/EditLookupComboBox.h"
#include "dbcontrols/MyDBEdit.h"
#include "dbcontrols/MyDBGrid.h"
#include "dbcontrols/MyDBLookupComboBox.h"
#include "gallery/GalleryForm.h"
#include "gallery/SampleDatabase.h"
#include "tests/support/TestMain.h"

#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

class TestGallery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sampleOnFirstRunOnly()
    {
        const QString path = SampleDatabase::DefaultPath();
        QVERIFY(
            path.startsWith(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/nebulift/")));
        QVERIFY(!QFileInfo::exists(path));
        SampleDatabase::Ensure(path);
        QVERIFY(QFileInfo::exists(path));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("delete from cities where name = 'Imola'")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        // A second run keeps the user's changes.
        SampleDatabase::Ensure(path);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("select count(*) from cities")) && query.next());
            QCOMPARE(query.value(0).toInt(), 19);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }

    void windowShowsEveryControl()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("sample.sqlite"));
        SampleDatabase::Ensure(path);
        TGalleryForm form(path);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // One validating edit per character rule.
        QCOMPARE(form.findChildren<TMyEdit*>().size(), 9);
        QVERIFY(form.CitiesGrid->CanExport() && form.CitiesGrid->CanCustomize());
        // The grid reads rows as they are needed; all of them once asked.
        QAbstractItemModel* model = form.CitiesGrid->model();
        while (model->canFetchMore({}))
            model->fetchMore({});
        QCOMPARE(model->rowCount(), 20);
        QCOMPARE(form.ProvinceCombo->count(), 12);
        form.ProvinceCombo->setCurrentText(QStringLiteral("Torino"));
        QCOMPARE(form.ProvinceCodeLabel->text(), QStringLiteral("LoadCodiceFromTable: TO"));
        QCOMPARE(form.NameDBEdit->text(), QStringLiteral("Torino"));
        QCOMPARE(form.ProvinceDBLookup->currentText(), QStringLiteral("Torino"));
        QVERIFY(form.ProvinceLookupEdit->DBCombo() == form.ProvinceDBLookup);
    }
};

NEBULIFT_TEST_MAIN(TestGallery)
#include "tst_gallery.moc"
