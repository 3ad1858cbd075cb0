/*
 * Tests the folder browser dialog against a temporary folder that init() builds before each test
 * function and cleanup() removes. Tests drive the form either directly (FormShow, FillDirList, the
 * button and double-click handlers, done) or through exec(), with WhenModal pressing keys. They
 * check CurDir, the path edit, the listed subfolders, and the QString the form writes back only on
 * accept. Feedback answers message boxes with OK and reports what it showed and each beep, so
 * errors and refusals are checked without a user. When a new folder is made, the nested
 * TFolderNameForm is answered through WhenModal.
 */
#include "controls/Feedback.h"
#include "dialogs/FolderName.h"
#include "dialogs/SelDirectory.h"
#include "settings/Config.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using TestSupport::ImageFolder;

namespace {

// Collects the list's texts as a set, so tests compare which folders are shown but not their
// order; repeated names would collapse into one.
QSet<QString> Listed(const TSelDirectoryForm& form)
{
    QSet<QString> names;
    for (int i = 0; i < form.DirList->count(); ++i)
        names.insert(form.DirList->item(i)->text());
    return names;
}

// Makes the one item named exactly name current, which also selects it. A missing or repeated name
// fails the test, but QVERIFY2 returns only from this helper, so the caller carries on.
void Select(TSelDirectoryForm& form, const QString& name)
{
    const QList<QListWidgetItem*> items = form.DirList->findItems(name, Qt::MatchExactly);
    QVERIFY2(items.size() == 1, qPrintable(name));
    form.DirList->setCurrentItem(items.first());
    QVERIFY(items.first()->isSelected());
}

} // namespace

class TestSelDirectory : public QObject
{
    Q_OBJECT

private:
    // A folder with what a user's disk holds: folders to choose, and files, hidden entries, a
    // pipe and a link that must be judged by what they are.
    std::unique_ptr<ImageFolder> m_root;
    // Path of m_root, kept so cleanup() can restore ReadOnly's permissions before the folder is
    // removed.
    QString m_base;

private Q_SLOTS:
    void init()
    {
        // Each test function starts from a fresh folder; the previous one was released by
        // cleanup().
        m_root = std::make_unique<ImageFolder>();
        m_base = m_root->path();
        m_root->addFolder(QStringLiteral("M31"));
        m_root->addFolder(QStringLiteral("M31/Flats"));
        m_root->addFolder(QStringLiteral("Archive"));
        // A folder named like an image file, which must be listed because it is a folder.
        m_root->addFolder(QStringLiteral("image.fit"));
        // A hidden folder, which must not be listed.
        m_root->addFolder(QStringLiteral(".thumbnails"));
        m_root->addFolder(QStringLiteral("ReadOnly"));
        m_root->addFile(QStringLiteral("M42_0001.fit"));
        m_root->addFile(QStringLiteral(".hidden.fit"));
        // 0555 makes ReadOnly non-writable but still listable and enterable. cleanup() sets it
        // back to 0755 so the folder can be deleted.
        QVERIFY(::chmod(QFile::encodeName(m_base + QStringLiteral("/ReadOnly")).constData(),
                        0555) == 0);
        // A named pipe, neither file nor folder, which must stay out of the list.
        QVERIFY(::mkfifo(QFile::encodeName(m_base + QStringLiteral("/pipe")).constData(), 0600) ==
                0);
        // A symbolic link to M31, expected in the list as Link.
        QVERIFY(QFile::link(m_base + QStringLiteral("/M31"), m_base + QStringLiteral("/Link")));
        // Message boxes are answered OK without being shown, and the ones raised are kept for
        // ShownMessages().
        Feedback::SetMessageAnswer(QMessageBox::Ok);
    }

    void cleanup()
    {
        // Restores real message boxes so no answer carries into the next test.
        Feedback::SetMessageAnswer(std::nullopt);
        ::chmod(QFile::encodeName(m_base + QStringLiteral("/ReadOnly")).constData(), 0755);
        m_root.reset();
    }

    void listsOnlyVisibleFolders()
    {
        QString dir = m_base; // no trailing separator
        TSelDirectoryForm form(nullptr, dir);
        // The constructor keeps the path as given. FormShow adds the trailing separator, to CurDir
        // and the edit alike.
        QCOMPARE(form.CurDir, m_base);
        form.FormShow();

        QCOMPARE(form.CurDir, m_base + QLatin1Char('/'));
        QCOMPARE(form.DirEdit->text(), m_base + QLatin1Char('/'));
        // The cursor sits just before the final separator, with nothing selected.
        QCOMPARE(form.DirEdit->cursorPosition(), form.DirEdit->text().size() - 1);
        QVERIFY(!form.DirEdit->hasSelectedText());
        // Files, the pipe and hidden entries are left out; the link and the image-named folder are
        // listed.
        const QSet<QString> expected{QStringLiteral("M31"), QStringLiteral("Archive"),
                                     QStringLiteral("image.fit"), QStringLiteral("ReadOnly"),
                                     QStringLiteral("Link")};
        QCOMPARE(Listed(form), expected);
        QCOMPARE(dir, m_base); // nothing handed back before OK
    }

    void foldersInNaturalOrder()
    {
        // As people count, whatever order the file system keeps them in.
        ImageFolder nights;
        // Expected order ignores case and compares digit runs as numbers: darks, flats, Night 2,
        // night 9, night 10.
        for (const char* name : {"night 10", "Night 2", "darks", "night 9", "flats"})
            nights.addFolder(QString::fromLatin1(name));
        QString dir = nights.path();
        TSelDirectoryForm form(nullptr, dir);
        form.FormShow();
        QStringList shown;
        for (int i = 0; i < form.DirList->count(); ++i)
            shown << form.DirList->item(i)->text();
        QCOMPARE(shown, (QStringList{"darks", "flats", "Night 2", "night 9", "night 10"}));
    }

    // A folder that does not exist shows an empty list and raises no message, while the path still
    // gets its trailing separator.
    void missingFolderGivesEmptyList()
    {
        QString dir = m_base + QStringLiteral("/gone");
        TSelDirectoryForm form(nullptr, dir);
        form.FormShow();
        QCOMPARE(form.DirEdit->text(), m_base + QStringLiteral("/gone/"));
        QCOMPARE(form.DirList->count(), 0);
        QVERIFY(Feedback::ShownMessages().isEmpty());
    }

    void up_data()
    {
        // UpButtonClick drops the last path component. /a/b and /a/b/ both give /a/, / stays at /,
        // and an empty path is treated as the root.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("two levels") << "/a/b/"
                                    << "/a/";
        QTest::newRow("one level") << "/a/"
                                   << "/";
        QTest::newRow("no trailing separator") << "/a/b"
                                               << "/a/";
        QTest::newRow("root stays") << "/"
                                    << "/";
        QTest::newRow("empty is root") << ""
                                       << "/";
    }

    void up()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QString dir = from;
        TSelDirectoryForm form(nullptr, dir);
        // FillDirList is enough to prepare the form for UpButtonClick; these paths are not
        // expected to exist.
        form.FillDirList();
        form.UpButtonClick();
        QCOMPARE(form.CurDir, to);
        QCOMPARE(form.DirEdit->text(), to);
    }

    void upAtRootRefillsTheList()
    {
        QString dir = QStringLiteral("/");
        TSelDirectoryForm form(nullptr, dir);
        form.FormShow();
        // Clearing the list first shows that Up at the root, where the path does not change, still
        // fills the list again.
        form.DirList->clear();
        form.UpButtonClick();
        QCOMPARE(form.CurDir, QStringLiteral("/"));
        QVERIFY(form.DirList->count() > 0);
        // Relies on a tmp folder directly under the root.
        QVERIFY(Listed(form).contains(QStringLiteral("tmp")));
    }

    void doubleClickEntersTheSelectedFolder()
    {
        QString dir = m_base;
        TSelDirectoryForm form(nullptr, dir);
        form.FormShow();
        // With nothing selected, a double click leaves CurDir as it was.
        form.DirListDblClick(); // nothing selected: nothing happens
        QCOMPARE(form.CurDir, m_base + QLatin1Char('/'));

        Select(form, QStringLiteral("M31"));
        form.DirListDblClick();
        QCOMPARE(form.CurDir, m_base + QStringLiteral("/M31/"));
        // Entering M31 lists only its own subfolder, Flats.
        QCOMPARE(Listed(form), QSet<QString>{QStringLiteral("Flats")});
        form.UpButtonClick();
        QCOMPARE(form.CurDir, m_base + QLatin1Char('/'));
    }

    void closing_data()
    {
        // Accepting with nothing picked hands back the open folder with its separator. With M31
        // picked it hands back M31, so on OK a selection wins over the open folder. Cancel leaves
        // dir as passed.
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("expected"); // relative to the base, "<untouched>" for none
        QTest::newRow("OK, nothing selected") << int(QDialog::Accepted) << ""
                                              << "/";
        QTest::newRow("OK, subfolder selected") << int(QDialog::Accepted) << "M31"
                                                << "/M31/";
        QTest::newRow("Cancel") << int(QDialog::Rejected) << "M31"
                                << "<untouched>";
    }

    void closing()
    {
        QFETCH(int, result);
        QFETCH(QString, selected);
        QFETCH(QString, expected);
        QString dir = m_base;
        TSelDirectoryForm form(nullptr, dir);
        form.FormShow();
        if (!selected.isEmpty())
            Select(form, selected);
        form.done(result);
        // Expected values are relative to m_base.
        QCOMPARE(dir, expected == QLatin1String("<untouched>") ? m_base : m_base + expected);
    }

    // Through the dialog's own modal loop, as the main window uses it. Enter works as in a
    // file dialog: it opens the folder picked in the list, and on a folder already open
    // (nothing picked) it chooses that folder; Esc still cancels.
    void modalRun_data()
    {
        QTest::addColumn<QString>("closeWith"); // "Return", "Enter" (keypad), "OK", "Esc"
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("expected"); // relative to the base, "" for untouched
        QTest::newRow("second Return") << "Return" << int(QDialog::Accepted) << "/M31/";
        QTest::newRow("second keypad Enter") << "Enter" << int(QDialog::Accepted) << "/M31/";
        QTest::newRow("OK button") << "OK" << int(QDialog::Accepted) << "/M31/";
        QTest::newRow("Esc") << "Esc" << int(QDialog::Rejected) << "";
    }

    void modalRun()
    {
        QFETCH(QString, closeWith);
        QFETCH(int, result);
        QFETCH(QString, expected);
        QString dir = m_base;
        TSelDirectoryForm form(nullptr, dir);
        QString openedFolder;
        // The first Return opens the picked M31. If it closed the dialog instead, the lambda stops
        // early and the check on openedFolder fails.
        WhenModal<TSelDirectoryForm>([&](TSelDirectoryForm* shown) {
            Select(*shown, QStringLiteral("M31"));
            QTest::keyClick(shown->DirList, Qt::Key_Return);
            if (!shown->isVisible())
                return;
            openedFolder = shown->CurDir;
            // The fresh list has nothing picked, so the next Enter is about the open folder.
            QVERIFY(shown->DirList->selectedItems().isEmpty());
            if (closeWith == QLatin1String("Return"))
                QTest::keyClick(shown->DirList, Qt::Key_Return);
            else if (closeWith == QLatin1String("Enter"))
                QTest::keyClick(shown->DirList, Qt::Key_Enter, Qt::KeypadModifier);
            else if (closeWith == QLatin1String("Esc"))
                QTest::keyClick(shown->DirList, Qt::Key_Escape);
            else
                shown->OkButton->click();
        });
        // Every row must have opened M31 first, and only an accepted close writes dir.
        QCOMPARE(form.exec(), result);
        QCOMPARE(openedFolder, m_base + QStringLiteral("/M31/"));
        QCOMPARE(dir, m_base + expected);
    }

    // Picking a subfolder of the open one with the keys and pressing Enter opens it rather
    // than choosing it.
    void enterOpensThePickedFolder()
    {
        QString dir = m_base + QStringLiteral("/M31");
        TSelDirectoryForm form(nullptr, dir);
        form.FormShow();
        form.DirList->setFocus();
        // With the list focused, Down picks Flats, the only subfolder of M31.
        QTest::keyClick(form.DirList, Qt::Key_Down);
        QCOMPARE(form.DirList->selectedItems().size(), 1);
        QTest::keyClick(form.DirList, Qt::Key_Return);
        QCOMPARE(form.CurDir, m_base + QStringLiteral("/M31/Flats/"));
        // result() still holds Rejected, so the dialog was not accepted. dir keeps the text passed
        // in, without a separator.
        QCOMPARE(form.result(), int(QDialog::Rejected)); // still open: nothing chosen yet
        QCOMPARE(dir, m_base + QStringLiteral("/M31"));
    }

    // A path typed into the field: Enter goes there and OK chooses it, whether Enter was
    // pressed or not; a path that names no folder beeps and keeps the dialog where it was.
    void typedPath_data()
    {
        // Relative paths are taken from the folder shown and dots are resolved, so M31/Flats/../..
        // leads back to the base. A missing folder and a file are refused alike, whether Enter or
        // OK is used.
        QTest::addColumn<QString>("typed"); // "<base>" stands for the test's folder
        QTest::addColumn<bool>("pressEnter");
        QTest::addColumn<QString>("expected"); // relative to the base; "" for nothing chosen
        QTest::newRow("absolute, Enter") << "<base>/M31/Flats" << true << "/M31/Flats/";
        QTest::newRow("absolute, OK only") << "<base>/M31/Flats/" << false << "/M31/Flats/";
        QTest::newRow("relative to the folder shown") << "M31" << true << "/M31/";
        QTest::newRow("up by dots") << "M31/Flats/../.." << true << "/";
        QTest::newRow("missing, Enter") << "<base>/M31s" << true << "";
        QTest::newRow("missing, OK only") << "<base>/M31s" << false << "";
        QTest::newRow("a file") << "<base>/M42_0001.fit" << true << "";
    }

    void typedPath()
    {
        QFETCH(QString, typed);
        QFETCH(bool, pressEnter);
        QFETCH(QString, expected);
        // Rows write the base as a placeholder because the real folder is only known at run time.
        typed.replace(QStringLiteral("<base>"), m_base);
        int beeps = 0;
        Feedback::SetBeepObserver([&beeps] { ++beeps; });
        QString dir = m_base;
        TSelDirectoryForm form(nullptr, dir);
        form.show();
        // The key clicks need an active window so the edit really holds focus.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(form.DirEdit->focusPolicy() & Qt::TabFocus);
        form.DirEdit->setFocus();
        // Selecting everything lets the typed text replace the path already in the edit.
        form.DirEdit->selectAll();
        QTest::keyClicks(form.DirEdit, typed);
        if (pressEnter)
            QTest::keyClick(form.DirEdit, Qt::Key_Return);
        else
            form.OkButton->click();
        Feedback::SetBeepObserver({});

        // A refused path beeps once and leaves CurDir and dir unchanged. It keeps the typed text
        // in the edit, all selected, so the user can type over it.
        if (expected.isEmpty()) {
            QCOMPARE(beeps, 1);
            QVERIFY(form.isVisible());
            QCOMPARE(form.CurDir, m_base + u'/');
            QCOMPARE(form.DirEdit->text(), typed);
            QCOMPARE(form.DirEdit->selectedText(), typed);
            QCOMPARE(dir, m_base);
            form.reject();
            return;
        }
        QCOMPARE(beeps, 0);
        // Enter only moves to the folder and passes focus to the list; dir changes only once OK is
        // clicked.
        if (pressEnter) {
            // Still open, on the folder typed, with its subfolders listed.
            QCOMPARE(form.CurDir, m_base + expected);
            QCOMPARE(form.DirEdit->text(), form.CurDir);
            QVERIFY(form.DirList->hasFocus());
            QCOMPARE(dir, m_base);
            form.OkButton->click();
        }
        // OK, whether after Enter or straight after typing, closes the dialog and writes the
        // folder with its trailing separator.
        QVERIFY(!form.isVisible());
        QCOMPARE(dir, m_base + expected);
    }

    void newFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("fails");
        // The reason is the system's error text. An empty name points at the base folder itself,
        // which exists.
        QTest::addColumn<QString>("reason"); // the system's, shown after the folder
        QTest::newRow("new name") << "M45" << true << false << "";
        QTest::newRow("name taken") << "M31" << true << true << "File exists";
        QTest::newRow("name of a file") << "M42_0001.fit" << true << true << "File exists";
        QTest::newRow("empty name") << "" << true << true << "File exists";
        QTest::newRow("missing parent") << "a/b" << true << true << "No such file or directory";
        QTest::newRow("under a file") << "M42_0001.fit/new" << true << true << "Not a directory";
        QTest::newRow("cancelled") << "M45" << false << false << "";
    }

    void newFolder()
    {
        QFETCH(QString, name);
        QFETCH(bool, confirm);
        QFETCH(bool, fails);
        QFETCH(QString, reason);
        QString dir = m_base;
        TSelDirectoryForm form(nullptr, dir);
        form.FormShow();
        const QSet<QString> before = Listed(form);

        // Answers the name dialog that NewButtonClick opens. done(Accepted) closes it whatever
        // OK's enabled state is, so even an empty name reaches folder creation.
        WhenModal<TFolderNameForm>([name, confirm](TFolderNameForm* asked) {
            asked->FolderEdit->setText(name);
            if (confirm)
                asked->done(QDialog::Accepted);
            else
                asked->CancelButton->click();
        });
        form.NewButtonClick();

        const QList<Feedback::ShownMessage> shown = Feedback::ShownMessages();
        if (fails) {
            QCOMPARE(shown.size(), 1);
            // The error gives the path tried and then the system's reason, each on its own line.
            QCOMPARE(
                shown.first().text,
                QStringLiteral("Error creating directory\n%1/%2\n%3").arg(m_base, name, reason));
            QCOMPARE(shown.first().caption, QStringLiteral("Error"));
            QCOMPARE(shown.first().icon, QMessageBox::Critical);
        } else {
            QVERIFY(shown.isEmpty());
        }
        // A created folder is entered at once and, being new, lists nothing.
        if (confirm && !fails) {
            QVERIFY(QFileInfo(m_base + QLatin1Char('/') + name).isDir());
            QCOMPARE(form.CurDir, m_base + QLatin1Char('/') + name + QLatin1Char('/'));
            QCOMPARE(form.DirEdit->text(), form.CurDir);
            QCOMPARE(form.DirList->count(), 0);
        } else {
            QCOMPARE(form.CurDir, m_base + QLatin1Char('/'));
            QCOMPARE(Listed(form), before);
            // After a failure or a cancel, nothing named M45 may exist.
            QVERIFY(!QFileInfo::exists(m_base + QStringLiteral("/M45")));
        }
    }

    // The stored position belongs to the form's name, so a second browser opens where the
    // first one was closed.
    void positionIsKept()
    {
        // The config becomes the current one while it lives, and the form positions are stored in
        // it.
        TConfig config;
        QCOMPARE(TConfig::Current(), &config);
        QString dir = m_base;
        {
            TSelDirectoryForm form(nullptr, dir);
            form.show();
            QCOMPARE(form.objectName(), QStringLiteral("SelDirectoryForm"));
            QCOMPARE(form.pos(), QPoint(100, 100));
            form.move(140, 160);
            form.reject();
        }
        TSelDirectoryForm again(nullptr, dir);
        again.show();
        QCOMPARE(again.pos(), QPoint(140, 160));
        again.reject();
    }
};

NEBULIFT_TEST_MAIN(TestSelDirectory)
#include "tst_seldirectory.moc"
