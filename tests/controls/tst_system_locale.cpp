// The separators come from the user's own locale. CTest runs this program under a German
// locale (LC_ALL=de_DE.UTF-8), where both differ from the C locale's.

#include "EditRules.h"
#include "Strcaps.h"
#include "TestMain.h"

class TestSystemLocale : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void separatorsComeFromTheSystemLocale()
    {
        if (!qEnvironmentVariable("LC_ALL").startsWith(u"de_DE"))
            QSKIP("needs LC_ALL=de_DE.UTF-8, which CTest sets");
        QCOMPARE(TStringCaps::UserLocale().name(), QStringLiteral("de_DE"));
        QCOMPARE(TStringCaps::DateSeparator(), QChar(u'.'));
        QCOMPARE(TStringCaps::DecimalSeparator(), QChar(u','));

        QString text = QStringLiteral("12");
        int selStart = 2;
        int selEnd = 2;
        QCOMPARE(TStringCaps::CharDateProcess(u'.', text, selStart, selEnd, dtNone), QChar(u'.'));
        QVERIFY(EditRules::ValidText(QStringLiteral("31.12.2012"), chDate, {}, {}));
        QVERIFY(EditRules::ValidText(QStringLiteral("3,5"), chDecimal, {}, 3.5));
        QVERIFY(!EditRules::ValidText(QStringLiteral("3.5"), chDecimal, {}, {}));
    }
};

NEBULIFT_TEST_MAIN(TestSystemLocale)
#include "tst_system_locale.moc"
