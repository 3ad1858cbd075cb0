#include "app/Manual.h"
#include "controls/Feedback.h"
#include "tests/support/TestMain.h"

#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// Stands in for the desktop's PDF viewer: records what it was asked to open.
class ViewerStandIn : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

class TestManual : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { Feedback::SetMessageAnswer(std::nullopt); }

    // The build writes a real PDF beside the program, and it holds the manual's text.
    void builtBesideTheProgram()
    {
        const QString binDir = qEnvironmentVariable("NEBULIFT_BIN_DIR");
        QVERIFY2(!binDir.isEmpty(), "NEBULIFT_BIN_DIR is not set");
        const QString pdf = binDir + QStringLiteral("/Manual.pdf");
        QFile file(pdf);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(pdf));
        QVERIFY(file.read(5) == "%PDF-");

        QProcess pdftotext;
        pdftotext.start(QStringLiteral("pdftotext"),
                        {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY2(pdftotext.waitForFinished(60000), "pdftotext did not finish");
        QCOMPARE(pdftotext.exitCode(), 0); // also fails on a damaged PDF
        const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
        const QStringList expected{
            QStringLiteral("Nebulift user manual"),
            QStringLiteral("Select source directory"),
            QStringLiteral("M42 2012-09-22 21-05.zip"),
            QStringLiteral("nebulift FOLDER [HOURS [PREFIX]]"),
            QStringLiteral("Nothing to upload: the folder holds no matching files."),
            QStringLiteral("nebulift/HKEY_CURRENT_USER.reg"),
            QStringLiteral("nebulift/user.key"),
            QStringLiteral("host:port"),
            QStringLiteral("active mode"),
            QStringLiteral("files"), // no ligatures: the text can be searched as typed
        };
        for (const QString& phrase : expected)
            QVERIFY2(text.contains(phrase), qPrintable(phrase));
    }

    void path_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("manual");
        QTest::newRow("installed") << "/usr/local/bin/nebulift"
                                   << "/usr/local/bin/Manual.pdf";
        QTest::newRow("root") << "/nebulift"
                              << "/Manual.pdf";
        QTest::newRow("no folder") << "nebulift"
                                   << "Manual.pdf";
        QTest::newRow("blanks") << "/opt/my tools/nebulift"
                                << "/opt/my tools/Manual.pdf";
        QTest::newRow("drive") << "C:\\Tools\\Nebulift.exe"
                               << "C:\\Tools\\Manual.pdf";
    }

    void path()
    {
        QFETCH(QString, executable);
        QFETCH(QString, manual);
        QCOMPARE(ManualPath(executable), manual);
    }

    void missingManualIsReported()
    {
        QTemporaryDir dir;
        Feedback::SetMessageAnswer(QMessageBox::Ok);
        ViewerStandIn viewer;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &viewer, "open");
        OpenManual(nullptr, dir.path() + QStringLiteral("/nebulift"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        const QList<Feedback::ShownMessage> shown = Feedback::ShownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().text, QStringLiteral("File \"") + dir.path() +
                                         QStringLiteral("/Manual.pdf\" not found."));
        QCOMPARE(shown.first().caption, QStringLiteral("Error"));
        QCOMPARE(shown.first().icon, QMessageBox::Critical);
        QVERIFY(viewer.opened.isEmpty());
    }

    void presentManualIsOpened()
    {
        QTemporaryDir dir;
        QFile manual(dir.filePath(QStringLiteral("Manual.pdf")));
        QVERIFY(manual.open(QIODevice::WriteOnly));
        manual.write("%PDF-1.4\n");
        manual.close();
        Feedback::SetMessageAnswer(QMessageBox::Ok);
        ViewerStandIn viewer;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &viewer, "open");
        OpenManual(nullptr, dir.filePath(QStringLiteral("nebulift")));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        QVERIFY(Feedback::ShownMessages().isEmpty());
        QCOMPARE(viewer.opened, QList<QUrl>{QUrl::fromLocalFile(manual.fileName())});
    }

    // No launcher on the search path (no xdg-open): the user hears that nothing could open
    // the manual, and where it is.
    void noViewerIsReported()
    {
        QTemporaryDir dir;
        QTemporaryDir emptyPath;
        QFile manual(dir.filePath(QStringLiteral("Manual.pdf")));
        QVERIFY(manual.open(QIODevice::WriteOnly));
        manual.write("%PDF-1.4\n");
        manual.close();
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(emptyPath.path()));
        Feedback::SetMessageAnswer(QMessageBox::Ok);
        OpenManual(nullptr, dir.filePath(QStringLiteral("nebulift")));
        qputenv("PATH", path);

        const QList<Feedback::ShownMessage> shown = Feedback::ShownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().text,
                 QStringLiteral("No program to open PDF files was found. The manual is \"") +
                     manual.fileName() + QStringLiteral("\"."));
        QCOMPARE(shown.first().icon, QMessageBox::Warning);
    }
};

NEBULIFT_TEST_MAIN(TestManual)
#include "tst_manual.moc"
