// The gallery as a developer first meets it, on a real X server of 1024x768 with a real window
// manager: the window fits the screen, Tab walks out of the grid, the lookup edit follows the
// record, and a connection that fails says why.

#include "data/DataSet.h"
#include "dbcontrols/EditLookupComboBox.h"
#include "dbcontrols/MyDBGrid.h"
#include "dbcontrols/MyDBLookupComboBox.h"
#include "gallery/GalleryForm.h"
#include "gallery/SampleDatabase.h"
#include "tests/support/TestMain.h"
#include "tests/support/XServer.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TestSupport::XServer* g_x = nullptr;
const QRect Screen(0, 0, 1024, 768);

QPushButton* Button(QWidget* form, const QString& text)
{
    for (QPushButton* button : form->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// A port on loopback that nothing listens on: one the system just handed out and took back.
int ClosedPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = probe >= 0 &&
                       ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (probe >= 0)
        ::close(probe);
    return bound ? ntohs(address.sin_port) : 1;
}

} // namespace

class TestGalleryWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    std::unique_ptr<TGalleryForm> m_form;

    TDataSet* Cities() const { return m_form->CitiesGrid->DataSet(); }

    // The province name the lookup edit shows for the current city.
    QString ProvinceText() const { return m_form->ProvinceLookupEdit->currentText(); }

    void ShowForm()
    {
        m_form.reset();
        const QString path = m_folder.filePath(QStringLiteral("sample.sqlite"));
        QFile::remove(path);
        SampleDatabase::Ensure(path);
        m_form = std::make_unique<TGalleryForm>(path);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    }

    // Types `text` over whatever the lookup edit shows, as a user who selected it all.
    void TypeProvince(const QString& text)
    {
        TEditLookupComboBox* edit = m_form->ProvinceLookupEdit;
        edit->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(edit->hasFocus());
        edit->lineEdit()->selectAll();
        QTest::keyClicks(edit->lineEdit(), text);
    }

    void FocusGridCell(int row, int column)
    {
        TMyDBGrid* grid = m_form->CitiesGrid;
        grid->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(grid->hasFocus());
        grid->setCurrentIndex(grid->model()->index(row, column));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(g_x->isRunning(), qPrintable(g_x->errorString())); }
    void init() { ShowForm(); }
    void cleanup() { m_form.reset(); }

    // Every control, every button and the whole frame, close box included, on a 1024x768
    // screen, without scrolling.
    void fitsSmallScreen()
    {
        QRect frame;
        QVERIFY(QTest::qWaitFor(
            [&] {
                frame = g_x->frameGeometry(m_form->winId());
                return frame.isValid() && frame.height() > m_form->height();
            },
            10000));
        QVERIFY2(Screen.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                                        .arg(frame.x())
                                                        .arg(frame.y())
                                                        .arg(frame.width())
                                                        .arg(frame.height())));
        auto* scroll = qobject_cast<QScrollArea*>(m_form->centralWidget());
        QVERIFY(scroll);
        // Everything in view at once: the scroll area is there for smaller screens only.
        const QSize content = scroll->widget()->sizeHint();
        QVERIFY2(!scroll->verticalScrollBar()->isVisible() &&
                     !scroll->horizontalScrollBar()->isVisible(),
                 qPrintable(QStringLiteral("content %1x%2 in a view of %3x%4")
                                .arg(content.width())
                                .arg(content.height())
                                .arg(scroll->viewport()->width())
                                .arg(scroll->viewport()->height())));
        for (const QString& text : {QStringLiteral("Save record"), QStringLiteral("Cancel changes"),
                                    QStringLiteral("Connect with TMyADOConnection")}) {
            QPushButton* button = Button(m_form.get(), text);
            QVERIFY2(button, qPrintable(text));
            scroll->ensureWidgetVisible(button);
            QTRY_VERIFY2(button->visibleRegion() == QRegion(button->rect()), qPrintable(text));
            const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
            QVERIFY2(Screen.contains(global), qPrintable(text));
        }
    }

    void tabLeavesGrid_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<int>("columnAfter"); // -1: the focus left the grid
        const int none = Qt::NoModifier;
        QTest::newRow("tab inside a row") << 2 << int(Qt::Key_Tab) << none << false << 3;
        QTest::newRow("tab from the last cell") << 5 << int(Qt::Key_Tab) << none << false << -1;
        QTest::newRow("shift+tab from the first cell")
            << 0 << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << false << -1;
        QTest::newRow("shift+tab inside a row")
            << 3 << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << false << 2;
        QTest::newRow("ctrl+tab inside a row")
            << 2 << int(Qt::Key_Tab) << int(Qt::ControlModifier) << false << -1;
        QTest::newRow("ctrl+tab while editing")
            << 2 << int(Qt::Key_Tab) << int(Qt::ControlModifier) << true << -1;
        QTest::newRow("arrow right") << 2 << int(Qt::Key_Right) << none << false << 3;
        QTest::newRow("arrow right at the end") << 5 << int(Qt::Key_Right) << none << false << 5;
        // A record being edited keeps Tab in the grid: the next cell is on the next row.
        QTest::newRow("tab from the last cell while editing")
            << 5 << int(Qt::Key_Tab) << none << true << 0;
    }
    void tabLeavesGrid()
    {
        QFETCH(int, column);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, editing);
        QFETCH(int, columnAfter);
        TMyDBGrid* grid = m_form->CitiesGrid;
        FocusGridCell(1, column);
        if (editing)
            Cities()->Edit();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                        Qt::KeyboardModifiers(modifiers));
        if (columnAfter < 0) {
            QTRY_VERIFY(!grid->hasFocus());
            QVERIFY(QApplication::focusWidget() &&
                    m_form->isAncestorOf(QApplication::focusWidget()));
        } else {
            QVERIFY(grid->hasFocus());
            QCOMPARE(grid->currentIndex().column(), columnAfter);
        }
    }

    // Tab walks the whole grid row and then on to the next control, however often it is
    // pressed there.
    void tabWalksOutOfGrid()
    {
        TMyDBGrid* grid = m_form->CitiesGrid;
        FocusGridCell(0, 0);
        for (int i = 0; i < grid->FieldCount() && grid->hasFocus(); ++i)
            QTest::keyClick(grid, Qt::Key_Tab);
        QTRY_VERIFY(!grid->hasFocus());
        QCOMPARE(Cities()->RecNo(), 1);
    }

    // The lookup edit shows the province of the current city after every move, also when a
    // match typed on another record was pending.
    void lookupFollowsCursor()
    {
        TEditLookupComboBox* edit = m_form->ProvinceLookupEdit;
        Cities()->First();
        QCOMPARE(ProvinceText(), QStringLiteral("Torino"));
        Cities()->SetRecNo(4);
        QCOMPARE(ProvinceText(), QStringLiteral("Aosta"));
        TypeProvince(QStringLiteral("ven"));
        QCOMPARE(ProvinceText(), QStringLiteral("Venezia"));
        QVERIFY(m_form->ProvinceDBLookup->ValueFound);
        Cities()->Next();
        QCOMPARE(ProvinceText(), QStringLiteral("Milano"));
        // The match typed on the last record is no longer armed: leaving writes nothing.
        QVERIFY(!m_form->ProvinceDBLookup->ValueFound);
        QTest::keyClick(edit, Qt::Key_Tab);
        QTRY_VERIFY(!edit->hasFocus());
        QCOMPARE(Cities()->State(), dsBrowse);
        QCOMPARE(Cities()->FieldByName(QStringLiteral("province"))->AsString(),
                 QStringLiteral("MI"));
    }

    // After "Cancel changes" the edit shows the province the record holds again.
    void lookupAfterCancel()
    {
        TEditLookupComboBox* edit = m_form->ProvinceLookupEdit;
        Cities()->SetRecNo(2);
        QCOMPARE(ProvinceText(), QStringLiteral("Torino"));
        TypeProvince(QStringLiteral("ven"));
        QTest::keyClick(edit, Qt::Key_Tab);
        QTRY_VERIFY(!edit->hasFocus());
        QCOMPARE(Cities()->State(), dsEdit);
        QCOMPARE(Cities()->FieldByName(QStringLiteral("province"))->AsString(),
                 QStringLiteral("VE"));
        QCOMPARE(ProvinceText(), QStringLiteral("Venezia"));
        QTest::mouseClick(Button(m_form.get(), QStringLiteral("Cancel changes")), Qt::LeftButton);
        QCOMPARE(Cities()->State(), dsBrowse);
        QCOMPARE(ProvinceText(), QStringLiteral("Torino"));
    }

    // A connection that fails names its cause in the gallery: the driver that is missing with
    // the Debian package that brings it, or the server's own answer.
    void connectionErrors_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("named");
        QString missing;
        for (const QString& driver : {QStringLiteral("QODBC"), QStringLiteral("QMYSQL")})
            if (missing.isEmpty() && !QSqlDatabase::isDriverAvailable(driver))
                missing = driver;
        const QString package = missing == u"QODBC" ? QStringLiteral("libqt6sql6-odbc")
                                                    : QStringLiteral("libqt6sql6-mysql");
        QTest::newRow("missing driver")
            << missing << "127.0.0.1:1"
            << QStringList{missing, QStringLiteral("not installed"), package};
        QTest::newRow("refused port")
            << "QPSQL" << QStringLiteral("127.0.0.1:%1").arg(ClosedPort())
            << QStringList{QStringLiteral("QPSQL"), QStringLiteral("refused")};
    }
    void connectionErrors()
    {
        QFETCH(QString, provider);
        QFETCH(QString, source);
        QFETCH(QStringList, named);
        QVERIFY2(!provider.isEmpty(),
                 "this check needs a Qt SQL driver that is not installed (QODBC or QMYSQL)");
        m_form->ProviderEdit->setText(provider);
        m_form->DataSourceEdit->setText(source);
        m_form->CatalogEdit->setText(QStringLiteral("sales"));
        m_form->UserEdit->setText(QStringLiteral("clerk"));
        m_form->PasswordEdit->setText(QStringLiteral("pw"));
        QTest::mouseClick(Button(m_form.get(), QStringLiteral("Save to the registry")),
                          Qt::LeftButton);
        QTest::mouseClick(Button(m_form.get(), QStringLiteral("Connect with TMyADOConnection")),
                          Qt::LeftButton);
        const QString text = m_form->ConnectionResult->text();
        for (const QString& part : named)
            QVERIFY2(text.contains(part, Qt::CaseInsensitive), qPrintable(text));
        QVERIFY2(text.startsWith(QStringLiteral("Not connected")), qPrintable(text));
        // However long the answer, the window still needs no scrolling.
        auto* scroll = qobject_cast<QScrollArea*>(m_form->centralWidget());
        QTest::qWait(100);
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
    }
};

int main(int argc, char* argv[])
{
    TestSupport::PrivateUserDirs userDirs;
    TestSupport::XServer x(QSize(1024, 768));
    g_x = &x;
    x.useForQt();
    QApplication app(argc, argv);
    TestGalleryWindow tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_gallery_window.moc"
