// The separators come from the user's own locale. The program puts itself under a German
// locale (LC_ALL=de_DE.UTF-8), where both differ from the C locale's, so it tests the same
// thing whether CTest or a person starts it.

#include "controls/EditRules.h"
#include "controls/Strcaps.h"
#include "tests/support/TestMain.h"

#include <cstdlib>

namespace {

// Qt reads the user's locale from these variables when it first needs it, which is after
// main() has begun; the glibc locale need not be installed for that.
const bool GermanLocaleSet = [] {
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    ::setenv("LANG", "de_DE.UTF-8", 1);
    return true;
}();

} // namespace

class TestSystemLocale : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void separatorsComeFromTheSystemLocale()
    {
        QVERIFY(GermanLocaleSet);
        QVERIFY2(
            TStringCaps::UserLocale().name() == QStringLiteral("de_DE"),
            qPrintable(QStringLiteral("the user's locale is %1, not de_DE: LC_ALL=%2, LANG=%3")
                           .arg(TStringCaps::UserLocale().name(), qEnvironmentVariable("LC_ALL"),
                                qEnvironmentVariable("LANG"))));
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
