/*
 * Checks the About dialog's title, texts and icons, and that OK, Enter and Escape each end its
 * modal loop with Accepted. The dialog registers itself in the global AboutForm while it exists,
 * which contents checks, and closesWithOk checks that the global is cleared once the dialog is
 * destroyed.
 */
#include "app/About.h"
#include "tests/support/TestMain.h"

#include <QTest>
#include <QTimer>

class TestAbout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void contents()
    {
        TAboutForm form(nullptr);
        QCOMPARE(AboutForm, &form);
        QCOMPARE(form.windowTitle(), QStringLiteral("Program information"));
        QCOMPARE(form.ProductLabel->text(), QStringLiteral("Nebulift"));
        QCOMPARE(form.VersionLabel->text(), QStringLiteral("Version 1.2.1"));
        // The licence the packages grant, and no address that reaches nobody.
        QCOMPARE(form.CopyrightLabel->text(),
                 QStringLiteral("Copyright \u00a9 2026 The Nebulift developers"));
        QVERIFY(form.Label1->text().contains(QStringLiteral("MIT licence")));
        QVERIFY(!form.Label1->text().contains(u'@'));
        QVERIFY(!form.ProgramIcon->pixmap().isNull());
        QVERIFY(!NebuliftIcon().isNull());
        QVERIFY(!QIcon(QString::fromLatin1(ProgramIconPath)).pixmap(64).isNull());
    }

    void closesWithOk_data()
    {
        QTest::addColumn<int>("key"); // 0: click OK
        QTest::newRow("OK button") << 0;
        QTest::newRow("Enter") << int(Qt::Key_Return);
        // Escape is also expected to give Accepted, not Rejected.
        QTest::newRow("Esc") << int(Qt::Key_Escape);
    }

    void closesWithOk()
    {
        QFETCH(int, key);
        {
            TAboutForm form(nullptr);
            QTimer::singleShot(50, &form, [&form, key] {
                if (key == 0)
                    form.OkButton->click();
                else
                    QTest::keyClick(&form, Qt::Key(key));
            });
            // If the key did nothing, this ends the loop with -1, which fails the comparison
            // below.
            QTimer::singleShot(5000, &form, [&form] { form.done(-1); }); // never hang
            QCOMPARE(form.exec(), int(QDialog::Accepted));
        }
        // Checked after the block has closed, when the dialog has been destroyed.
        QCOMPARE(AboutForm, nullptr);
    }
};

NEBULIFT_TEST_MAIN(TestAbout)
#include "tst_about.moc"
