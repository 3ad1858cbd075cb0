/*
 * Tests the folder-name dialog in two ways: by calling its methods directly, and through its own
 * modal loop, where WhenModal supplies the user's keys once the dialog is up. Each test builds a
 * TFolderNameForm on a local QString. It checks that the string is written only when the dialog
 * closes accepted, with the text exactly as typed, and stays empty on cancel. The OK button's
 * enabled state follows the edit's text after the first change. With a TConfig in scope, the
 * position one form is moved to is where the next form of the same name opens.
 */
#include "dialogs/FolderName.h"
#include "settings/Config.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/TestMain.h"

#include <QTest>

class TestFolderName : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // OK starts enabled on an empty field and is disabled only once an edit leaves the text empty.
    // Typing A then Backspace brings the text back to empty and disables it, and setText enables
    // it again, so the check follows any text change, not only key presses.
    void okFollowsTheText()
    {
        QString name;
        // The form takes the QString by reference and writes the chosen name into it on close.
        // FormShow prepares the controls without entering a modal loop, so the test carries on at
        // once.
        TFolderNameForm form(nullptr, name);
        form.FormShow();
        QVERIFY(form.FolderEdit->text().isEmpty());
        QVERIFY(form.OkButton->isEnabled()); // an empty name may still be confirmed at first
        QTest::keyClick(form.FolderEdit, Qt::Key_A);
        QVERIFY(form.OkButton->isEnabled());
        QTest::keyClick(form.FolderEdit, Qt::Key_Backspace);
        QVERIFY(!form.OkButton->isEnabled());
        form.FolderEdit->setText(QStringLiteral("x"));
        QVERIFY(form.OkButton->isEnabled());
    }

    // Accepted hands back the text untrimmed, even when it is empty. Rejected leaves the name
    // empty even though M42 was typed.
    void result_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("expected");
        QTest::newRow("OK") << "M42" << int(QDialog::Accepted) << "M42";
        QTest::newRow("OK keeps blanks") << "  M 42 " << int(QDialog::Accepted) << "  M 42 ";
        QTest::newRow("OK with nothing typed") << "" << int(QDialog::Accepted) << "";
        QTest::newRow("Cancel") << "M42" << int(QDialog::Rejected) << "";
    }

    void result()
    {
        QFETCH(QString, typed);
        QFETCH(int, result);
        QFETCH(QString, expected);
        QString name;
        TFolderNameForm form(nullptr, name);
        form.FormShow();
        form.FolderEdit->setText(typed);
        // done() closes the dialog with the given result, as OK or Cancel would, and the name is
        // already written when it returns.
        form.done(result);
        QCOMPARE(name, expected);
    }

    // Keys as a user presses them in the modal dialog: Enter on an emptied field does nothing,
    // Enter on a name confirms it, Esc cancels.
    void keys_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("escapeAfterEnter");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Enter confirms")
            << "NGC 7000" << false << int(QDialog::Accepted) << "NGC 7000";
        // Typing x then Backspace empties the field, which disables OK, so the Return that follows
        // must leave the dialog visible. The driver then presses Esc, and the result is Rejected
        // with no name.
        QTest::newRow("Enter on emptied field") << "" << true << int(QDialog::Rejected) << "";
    }

    void keys()
    {
        QFETCH(QString, typed);
        QFETCH(bool, escapeAfterEnter);
        QFETCH(int, result);
        QFETCH(QString, expected);
        QString name;
        TFolderNameForm form(nullptr, name);
        // Runs once the form is modal inside exec() below. The lambda captures the row data by
        // copy because it runs later, from within the dialog's event loop.
        WhenModal<TFolderNameForm>([typed, escapeAfterEnter](TFolderNameForm* shown) {
            // An empty row still types one character first, since only an edit that empties the
            // field disables OK; an untouched empty field would let Return confirm.
            QTest::keyClicks(shown->FolderEdit, typed.isEmpty() ? QStringLiteral("x") : typed);
            if (typed.isEmpty())
                QTest::keyClick(shown->FolderEdit, Qt::Key_Backspace);
            QTest::keyClick(shown->FolderEdit, Qt::Key_Return);
            if (escapeAfterEnter) {
                // A failing QVERIFY here returns only from the lambda, not from keys().
                QVERIFY(shown->isVisible());
                QTest::keyClick(shown->FolderEdit, Qt::Key_Escape);
            }
        });
        QCOMPARE(form.exec(), result);
        QCOMPARE(name, expected);
    }

    // Enter on a focused Cancel cancels: it must never create the typed folder.
    void enterOnCancelCancels()
    {
        QString name;
        TFolderNameForm form(nullptr, name);
        WhenModal<TFolderNameForm>([](TFolderNameForm* shown) {
            QTest::keyClicks(shown->FolderEdit, QStringLiteral("abc"));
            // Focus moves to Cancel before Return, so the key reaches that button rather than the
            // edit. The typed abc must not come back in name.
            shown->CancelButton->setFocus();
            QTest::keyClick(shown->CancelButton, Qt::Key_Return);
        });
        QCOMPARE(form.exec(), int(QDialog::Rejected));
        QCOMPARE(name, QString());
    }

    void positionIsKept()
    {
        // A TConfig in scope holds the stored positions; the first form is expected at 100,100.
        TConfig config;
        QString name;
        {
            // This form is destroyed at the end of the block after reject(). The position it was
            // moved to must be where the next form opens.
            TFolderNameForm form(nullptr, name);
            form.show();
            QCOMPARE(form.objectName(), QStringLiteral("FolderNameForm"));
            QCOMPARE(form.pos(), QPoint(100, 100));
            form.move(120, 130);
            form.reject();
        }
        TFolderNameForm again(nullptr, name);
        again.show();
        QCOMPARE(again.pos(), QPoint(120, 130));
        again.reject();
    }
};

NEBULIFT_TEST_MAIN(TestFolderName)
#include "tst_foldername.moc"
