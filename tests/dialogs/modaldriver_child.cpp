// Run by test_modaldriver, never on its own: each function here must FAIL, by the modal
// driver's watchdog, within seconds instead of hanging.

#include "tests/support/ModalDriver.h"
#include "tests/support/TestMain.h"

#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>

class ModalDriverChild : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An OK button wired to nothing: pressing it leaves the dialog open.
    void brokenOkButton()
    {
        QDialog dialog;
        auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
        (new QVBoxLayout(&dialog))->addWidget(ok);
        WhenModal<QDialog>([](QDialog* shown) { shown->findChild<QPushButton*>()->click(); }, 1500);
        dialog.exec();
    }

    // The code under test never opens the dialog the test waits for.
    void dialogNeverComesUp()
    {
        WhenModal<QDialog>([](QDialog* shown) { shown->accept(); }, 1000);
        QTest::qWait(3000);
    }
};

NEBULIFT_TEST_MAIN(ModalDriverChild)
#include "modaldriver_child.moc"
