// The gallery: its sample database on first run, and its window with every control bound.

#include "controls/EditRules.h"
#include "controls/Feedback.h"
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
#include <QMetaEnum>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTemporaryDir>

class TestGallery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sampleOnFirstRunOnly()
    {
        // The default path lies under XDG_DATA_HOME, and the file must not exist before Ensure
        // creates it.
        const QString path = SampleDatabase::DefaultPath();
        QVERIFY(
            path.startsWith(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/nebulift/")));
        QVERIFY(!QFileInfo::exists(path));
        SampleDatabase::Ensure(path);
        QVERIFY(QFileInfo::exists(path));
        {
            // A separate connection named check. The block ends its QSqlDatabase before
            // removeDatabase is called on that name.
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
        // Calling fetchMore until canFetchMore is false loads every row, 20 in a fresh sample.
        while (model->canFetchMore({}))
            model->fetchMore({});
        QCOMPARE(model->rowCount(), 20);
        QCOMPARE(form.ProvinceCombo->count(), 12);
        // Choosing Torino in the province combo updates the code label, the data-bound edit and
        // the lookup combo together.
        form.ProvinceCombo->setCurrentText(QStringLiteral("Torino"));
        QCOMPARE(form.ProvinceCodeLabel->text(), QStringLiteral("LoadCodiceFromTable: TO"));
        QCOMPARE(form.NameDBEdit->text(), QStringLiteral("Torino"));
        QCOMPARE(form.ProvinceDBLookup->currentText(), QStringLiteral("Torino"));
        QVERIFY(form.ProvinceLookupEdit->DBCombo() == form.ProvinceDBLookup);

        // Each sample already suits its rule: leaving an edit as it came never beeps.
        int beeps = 0;
        Feedback::SetBeepObserver([&beeps] { ++beeps; });
        // Focus changes need an active window. Each edit gains focus and then loses it to the
        // grid, and leaving is when its rule is checked.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        for (TMyEdit* edit : form.findChildren<TMyEdit*>()) {
            QVERIFY2(!edit->text().isEmpty() && edit->ValidData(), qPrintable(edit->objectName()));
            edit->setFocus();
            QTRY_VERIFY(edit->hasFocus());
            form.CitiesGrid->setFocus();
            QTRY_VERIFY(form.CitiesGrid->hasFocus());
        }
        Feedback::SetBeepObserver({});
        QCOMPARE(beeps, 0);
    }

    // The samples follow their rules in the user's own separators and date order: case rules
    // leave them as they are, and the controls' check takes them.
    void samplesFollowTheirRules_data()
    {
        QTest::addColumn<QString>("locale");
        for (const char* name : {"it_IT", "en_US", "de_DE", "ja_JP", "C"})
            QTest::newRow(name) << name;
    }
    void samplesFollowTheirRules()
    {
        QFETCH(QString, locale);
        // The override makes the rules use this locale rather than the system's until it is reset
        // below.
        TStringCaps::SetLocaleOverride(QLocale(locale));
        // Walks every value of CharFilterType, so a rule with no sample or a sample its rule
        // refuses fails here.
        const QMetaEnum rules = QMetaEnum::fromType<TStringCaps::CharFilterType>();
        for (int i = 0; i < rules.keyCount(); ++i) {
            const auto rule = CharFilterType(rules.value(i));
            const QString text = TGalleryForm::SampleText(rule);
            QVERIFY2(!text.isEmpty(), rules.key(i));
            QVERIFY2(EditRules::ValidText(text, rule, {}, {}), qPrintable(text));
            // Filtering a sample returns it unchanged, so case rules never rewrite it.
            QCOMPARE(TStringCaps::Filter(text, rule), text);
        }
        // These two samples are the same in every locale row.
        QCOMPARE(TGalleryForm::SampleText(chFirstCapCong), QStringLiteral("Via del Po"));
        QCOMPARE(TGalleryForm::SampleText(chAllCaps), QStringLiteral("TO"));
        TStringCaps::SetLocaleOverride(std::nullopt);
    }

    // An edit left with a text its rule refuses takes the focus back, beeps, and says why in
    // the status bar.
    void refusedTextIsExplained()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("sample.sqlite"));
        SampleDatabase::Ensure(path);
        TGalleryForm form(path);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* date = form.findChild<TMyEdit*>(QStringLiteral("EditchDate"));
        QVERIFY(date);
        int beeps = 0;
        Feedback::SetBeepObserver([&beeps] { ++beeps; });
        date->setFocus();
        QTRY_VERIFY(date->hasFocus());
        // chDate refuses 2, so moving focus away must send it back to the date edit.
        date->setText(QStringLiteral("2"));
        form.NameDBEdit->setFocus();
        QTRY_VERIFY(date->hasFocus());
        Feedback::SetBeepObserver({});
        QCOMPARE(beeps, 1);
        const QString status = form.statusBar()->currentMessage();
        // The status message quotes the text and names the rule, and it includes the rule's
        // sample.
        QVERIFY2(status.startsWith(QStringLiteral("\"2\" does not suit chDate")) &&
                     status.contains(TGalleryForm::SampleText(chDate)),
                 qPrintable(status));
    }
};

NEBULIFT_TEST_MAIN(TestGallery)
#include "tst_gallery.moc"
