// The case rules and the date typing aid on plain texts.

#include "controls/Strcaps.h"
#include "tests/controls/ControlsTest.h"
#include "tests/support/TestMain.h"

#include <QDate>

namespace {

// Plays a control's part for each key: takes over the text when the aid has written it,
// inserts the key over the selection when it comes back, drops it when refused.
void TypeDate(QString& text, int& selStart, int& selEnd, const QString& keys, DateAgeType age)
{
    // Each key goes through the aid on its own, so a date typed as "1203" is built one character
    // at a time against the text the earlier keys left.
    for (QChar key : keys) {
        // The aid answers in three ways. The key itself means the caller must insert it. QChar(1)
        // means the aid already wrote the text and the positions, as dateAidReportsItsWork shows.
        // Anything else must be QChar(0), a refusal.
        const QChar result = TStringCaps::CharDateProcess(key, text, selStart, selEnd, age);
        if (result == key) {
            // Inserting over the selection works as a line edit does: with selStart 0 and selEnd
            // 10 over "12/03/2012", a returned '7' replaces all ten characters.
            text.replace(selStart, selEnd - selStart, key);
            // The selection collapses to a caret just after the inserted character, so the next
            // key is judged at the right place.
            selEnd = ++selStart;
        } else if (result != QChar(1)) {
            // A refusal leaves text and positions as they were; only the beep counted by the
            // caller records it.
            QCOMPARE(result, QChar(0));
        }
    }
}

} // namespace

// Every slot runs under the Italian locale set in init, so the date separator is "/" unless a row
// sets another locale.
class TestStrcaps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The override makes results independent of the machine's locale: Italian gives "/" for dates
    // and "," for decimals, as the "it" row of separatorsFollowTheLocale checks.
    void init() { TStringCaps::SetLocaleOverride(QLocale(QLocale::Italian, QLocale::Italy)); }
    // std::nullopt drops the override, so the next test falls back to the user's locale.
    void cleanup() { TStringCaps::SetLocaleOverride(std::nullopt); }

    void enumerationValues()
    {
        // Forms and older data hold these numbers.
        QCOMPARE(int(chDefault), 0);
        QCOMPARE(int(chOneCap), 3);
        QCOMPARE(int(chEMail), 8);
        // The age enum starts at dtCurrent as 0. dt1900, dt2000 and dtNone are all used below, but
        // only dt2000 is pinned here.
        QCOMPARE(int(dtCurrent), 0);
        QCOMPARE(int(dt2000), 3);
    }

    void filters_data()
    {
        QTest::addColumn<TStringCaps::CharFilterType>("rule");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        // Rules that are not case rules pass letters through untouched, so mixed text comes back
        // exactly as typed.
        for (CharFilterType rule : {chDefault, chDate, chNumber, chDecimal, chEMail})
            QTest::addRow("unchanged %d", int(rule)) << rule << "mario rossi"
                                                     << "mario rossi";
        // Each case rule must cope with an empty string and return it empty.
        for (CharFilterType rule : {chFirstCap, chFirstCapCong, chOneCap, chAllCaps})
            QTest::addRow("empty %d", int(rule)) << rule << ""
                                                 << "";

        // chFirstCap raises each word's first letter and lowers the rest. Words spelled only with
        // letters such as c, i and x ("ccc", "iii", "xx") come out all in capitals, while "uu" and
        // "aaron" get only a first capital.
        const auto cap = chFirstCap;
        QTest::newRow("cap words") << cap << "mario rossi"
                                   << "Mario Rossi";
        QTest::newRow("cap lowers rest") << cap << "MARIO"
                                         << "Mario";
        QTest::newRow("cap apostrophe") << cap << "o'neil"
                                        << "O'Neil";
        QTest::newRow("cap doubled") << cap << "ccc"
                                     << "CCC";
        QTest::newRow("cap roman") << cap << "iii"
                                   << "III";
        QTest::newRow("cap xx") << cap << "xx"
                                << "XX";
        QTest::newRow("cap uu") << cap << "uu"
                                << "Uu";
        QTest::newRow("cap aaron") << cap << "aaron"
                                   << "Aaron";
        QTest::newRow("cap accent ends nothing") << cap << "perché no"
                                                 << "Perché No";
        // ü is not taken as a letter, so case handling restarts after it; this row pins the exact
        // result, "MüLLer".
        QTest::newRow("cap latin1 not a letter") << cap << "müller"
                                                 << "MüLLer";
        // An accented first letter is left as it is, yet the next word still gets its capital.
        QTest::newRow("cap accent at start") << cap << "è vero"
                                             << "è Vero";
        // A hyphen, a digit and a period each end a word, so the letter after them is raised: "2a"
        // becomes "2A" and "s.maria" becomes "S.Maria".
        QTest::newRow("cap hyphen digit period") << cap << "anna-maria 2a s.maria"
                                                 << "Anna-Maria 2A S.Maria";
        // Above U+00FF letters are letters, but their case is never changed.
        QTest::newRow("cap greek") << cap << "αb"
                                   << "αb";

        // chFirstCapCong works like chFirstCap but keeps short joining words such as "della",
        // "di", "e", "gli" and "dei" in lower case, except as the first word of the text.
        const auto cong = chFirstCapCong;
        QTest::newRow("cong title") << cong << "storia della città di roma"
                                    << "Storia della Città di Roma";
        QTest::newRow("cong first word kept") << cong << "il nome"
                                              << "Il Nome";
        QTest::newRow("cong several") << cong << "casa e gli amici"
                                      << "Casa e gli Amici";
        QTest::newRow("cong one word") << cong << "casa"
                                       << "Casa";
        // A one-letter word ending in a period is raised like any other word, so "d." becomes
        // "D.".
        QTest::newRow("cong period word") << cong << "casa d."
                                          << "Casa D.";
        // The elided form is matched up to the apostrophe: "Dell'Acqua" turns into "dell'Acqua",
        // while "Acqua" keeps its capital.
        QTest::newRow("cong elided") << cong << "Casa Dell'Acqua"
                                     << "Casa dell'Acqua";
        QTest::newRow("cong leading run") << cong << "La Casa"
                                          << "La Casa";
        QTest::newRow("cong after period") << cong << "S.Maria"
                                           << "S.Maria";
        // Capital input is lowered first, then the joining word stays lower: "VIA DEI MILLE"
        // becomes "Via dei Mille".
        QTest::newRow("cong upper input") << cong << "VIA DEI MILLE"
                                          << "Via dei Mille";
        // A trailing blank is kept, as the length check in filters demands.
        QTest::newRow("cong trailing blank") << cong << "roma "
                                             << "Roma ";

        // chOneCap raises only the very first character and leaves the rest as typed, so "nGC"
        // becomes "NGC".
        QTest::newRow("one nebula") << chOneCap << "nebula"
                                    << "Nebula";
        QTest::newRow("one rest kept") << chOneCap << "nGC 224"
                                       << "NGC 224";
        // As in chFirstCap, an accented first letter is not raised.
        QTest::newRow("one accent") << chOneCap << "élan"
                                    << "élan";

        // chAllCaps raises the plain letters but leaves è and α as they are.
        QTest::newRow("all") << chAllCaps << "abc-è"
                             << "ABC-è";
        QTest::newRow("all greek") << chAllCaps << "m31 α"
                                   << "M31 α";
    }

    void filters()
    {
        QFETCH(TStringCaps::CharFilterType, rule);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QString result = TStringCaps::Filter(input, rule);
        QCOMPARE(result, expected);
        // The rules only change case, so every result keeps the input's length; a rule that added
        // or dropped characters fails here even if the text matched.
        QCOMPARE(result.size(), input.size());
    }

    void dateTyping_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("selStart");
        QTest::addColumn<int>("selEnd");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<TStringCaps::DateAgeType>("age");
        QTest::addColumn<QString>("expected");
        // beeps is the number of keys the aid is expected to refuse, one beep for each.
        QTest::addColumn<int>("beeps");

        // Under dt2000 one day digit stays alone, since "1" may still become 10 to 19.
        QTest::newRow("1") << "" << 0 << 0 << "1" << dt2000 << "1" << 0;
        // A second day digit closes the day, and the aid appends the separator.
        QTest::newRow("12") << "" << 0 << 0 << "12" << dt2000 << "12/" << 0;
        QTest::newRow("120") << "" << 0 << 0 << "120" << dt2000 << "12/0" << 0;
        // Once the month has two digits, the aid appends the separator and the century "20", so
        // "1203" yields "12/03/20" and the year needs only two more digits.
        QTest::newRow("1203") << "" << 0 << 0 << "1203" << dt2000 << "12/03/20" << 0;
        QTest::newRow("12031") << "" << 0 << 0 << "12031" << dt2000 << "12/03/201" << 0;
        QTest::newRow("120312") << "" << 0 << 0 << "120312" << dt2000 << "12/03/2012" << 0;
        // The year already has four digits, so the seventh key is refused with one beep.
        QTest::newRow("fifth year digit")
            << "" << 0 << 0 << "1203123" << dt2000 << "12/03/2012" << 1;
        // dt1900 writes "19" as the century instead.
        QTest::newRow("dt1900") << "" << 0 << 0 << "1203" << dt1900 << "12/03/19" << 0;
        // No day from 40 to 99 exists, so a first digit of 4 closes the day at once.
        QTest::newRow("big first digit") << "" << 0 << 0 << "4" << dt2000 << "4/" << 0;
        // "35" is past 31, so the 5 is refused and the day stays "3".
        QTest::newRow("day 35") << "" << 0 << 0 << "35" << dt2000 << "3" << 1;
        QTest::newRow("day 31") << "" << 0 << 0 << "31" << dt2000 << "31/" << 0;
        // A month digit above 1 cannot take a second digit, so "5" closes the month and the
        // century follows.
        QTest::newRow("big month digit") << "12/" << 3 << 3 << "5" << dt2000 << "12/5/20" << 0;
        // "15" is past 12, and the 5 is refused.
        QTest::newRow("month 15") << "12/1" << 4 << 4 << "5" << dt2000 << "12/1" << 1;
        QTest::newRow("month 12") << "12/1" << 4 << 4 << "2" << dt2000 << "12/12/20" << 0;
        // The edges of day and month: 31 and 12 are the last ones taken.
        QTest::newRow("day 32") << "" << 0 << 0 << "32" << dt2000 << "3" << 1;
        QTest::newRow("day 30") << "" << 0 << 0 << "30" << dt2000 << "30/" << 0;
        QTest::newRow("month 13") << "12/1" << 4 << 4 << "3" << dt2000 << "12/1" << 1;
        QTest::newRow("month 10") << "12/1" << 4 << 4 << "0" << dt2000 << "12/10/20" << 0;
        // A digit typed in front of the day or the month digit already there.
        QTest::newRow("3 before day 2")
            << "2/03/2012" << 0 << 0 << "3" << dt2000 << "2/03/2012" << 1;
        // Typed at position 0, "3" before "1" makes 31, a valid day; before "2" it would make 32
        // and is refused.
        QTest::newRow("3 before day 1")
            << "1/03/2012" << 0 << 0 << "3" << dt2000 << "31/03/2012" << 0;
        // "2" before "5" would make month 25 and is refused. "1" before "3" (month 13) is refused
        // likewise, while "1" before "2" gives 12 and is taken.
        QTest::newRow("2 before month 5")
            << "12/5/2012" << 3 << 3 << "2" << dt2000 << "12/5/2012" << 1;
        QTest::newRow("1 before month 3")
            << "12/3/2012" << 3 << 3 << "1" << dt2000 << "12/3/2012" << 1;
        QTest::newRow("1 before month 2")
            << "12/2/2012" << 3 << 3 << "1" << dt2000 << "12/12/2012" << 0;
        // A leading zero is allowed: "0" before "5" gives month 05.
        QTest::newRow("0 before month 5")
            << "12/5/2012" << 3 << 3 << "0" << dt2000 << "12/05/2012" << 0;
        // A separator with no day before it is refused.
        QTest::newRow("separator first") << "" << 0 << 0 << "/" << dt2000 << "" << 1;
        // Two separators in a row are refused, and so is a third separator once day and month are
        // closed.
        QTest::newRow("separator twice") << "1/" << 2 << 2 << "/" << dt2000 << "1/" << 1;
        QTest::newRow("third separator") << "1/1/20" << 6 << 6 << "/" << dt2000 << "1/1/20" << 1;
        QTest::newRow("letter") << "12" << 2 << 2 << "a" << dt2000 << "12" << 1;
        // dtNone appends only the separator after the month, with no century.
        QTest::newRow("dtNone") << "12/0" << 4 << 4 << "3" << dtNone << "12/03/" << 0;
        // A typed separator after one day digit is accepted and closes the day.
        QTest::newRow("separator inserted") << "1" << 1 << 1 << "/" << dt2000 << "1/" << 0;
        // A separator after a one-digit month closes it and, as with digits, appends the century.
        QTest::newRow("separator completes") << "1/1" << 3 << 3 << "/" << dt2000 << "1/1/20" << 0;
        // The selection covers the whole text, so "7" replaces it all; being above 3, it closes
        // the day at once.
        QTest::newRow("whole text selected")
            << "12/03/2012" << 0 << 10 << "7" << dt2000 << "7/" << 0;
        // A digit typed inside the text follows the same day rules: "2" after "1" makes day 12.
        QTest::newRow("digit inside text")
            << "1/03/2012" << 1 << 1 << "2" << dt2000 << "12/03/2012" << 0;
        // "4" in front of "2" would make day 42 and is refused.
        QTest::newRow("day before digit")
            << "2/03/2012" << 0 << 0 << "4" << dt2000 << "2/03/2012" << 1;
        // The aid hands a backspace back unchanged, and TypeDate inserts whatever comes back,
        // hence the literal \b in the expected text.
        QTest::newRow("backspace") << "12/" << 3 << 3 << "\b" << dt2000 << "12/\b" << 0;
        // A pasted text longer than any date, or positions past its end, must stay harmless.
        QTest::newRow("long pasted digits")
            << QString(40, u'1') << 40 << 40 << "5" << dt2000 << QString(40, u'1') << 1;
        // Text that is not a date is not blocked: the 5 is taken and a separator follows it, as
        // after a lone day digit above 3.
        QTest::newRow("long pasted words") << "nebulosa di orione e dintorni" << 29 << 29 << "5"
                                           << dt2000 << "nebulosa di orione e dintorni5/" << 0;
        // Positions beyond the end act as the end of "12/03", so the "/" closes the month and the
        // century follows.
        QTest::newRow("positions past end")
            << "12/03" << 50 << 80 << "/" << dt2000 << "12/03/20" << 0;
    }

    void dateTyping()
    {
        QFETCH(QString, start);
        QFETCH(int, selStart);
        QFETCH(int, selEnd);
        QFETCH(QString, keys);
        QFETCH(TStringCaps::DateAgeType, age);
        QFETCH(QString, expected);
        QFETCH(int, beeps);

        // The counter is set up before typing, so every beep from this row's keys is counted.
        BeepCounter beepCounter;
        QString text = start;
        // TypeDate updates text, selStart and selEnd in place.
        TypeDate(text, selStart, selEnd, keys, age);
        QCOMPARE(text, expected);
        QCOMPARE(beepCounter.count(), beeps);
    }

    void dateAidReportsItsWork()
    {
        QString text = QStringLiteral("12/0");
        int selStart = 4;
        int selEnd = 4;
        // A '3' that closes the month is written by the aid itself, so it returns QChar(1) rather
        // than the key.
        QCOMPARE(TStringCaps::CharDateProcess(u'3', text, selStart, selEnd, dtCurrent), QChar(1));
        // dtCurrent takes the century from today's year; integer division by 100 keeps its leading
        // digits, so the expectation follows the calendar.
        const QString century = QString::number(QDate::currentDate().year() / 100);
        QCOMPARE(text, QStringLiteral("12/03/") + century);
        // After writing, both positions sit at the new end of the text, ready for the first year
        // digit.
        QCOMPARE(selStart, text.size());
        QCOMPARE(selEnd, text.size());

        // A refusal leaves text and positions alone.
        BeepCounter beepCounter;
        // 'x' is refused: the answer is QChar(0) with exactly one beep.
        QCOMPARE(TStringCaps::CharDateProcess(u'x', text, selStart, selEnd, dtCurrent), QChar(0));
        QCOMPARE(text, QStringLiteral("12/03/") + century);
        QCOMPARE(beepCounter.count(), 1);
    }

    void separatorsFollowTheLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QChar>("date");
        QTest::addColumn<QChar>("decimal");
        QTest::newRow("it") << QLocale(QLocale::Italian, QLocale::Italy) << QChar(u'/')
                            << QChar(u',');
        QTest::newRow("de") << QLocale(QLocale::German, QLocale::Germany) << QChar(u'.')
                            << QChar(u',');
        QTest::newRow("us") << QLocale(QLocale::English, QLocale::UnitedStates) << QChar(u'/')
                            << QChar(u'.');
        // Korean uses "." for both dates and decimals, so the two separators need not differ.
        QTest::newRow("ko") << QLocale(QLocale::Korean, QLocale::SouthKorea) << QChar(u'.')
                            << QChar(u'.');
        // The C locale writes the month as a name; its dates are typed with "/".
        QTest::newRow("C") << QLocale::c() << QChar(u'/') << QChar(u'.');
    }

    void separatorsFollowTheLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QChar, date);
        QFETCH(QChar, decimal);
        // The row's locale replaces the Italian one from init; cleanup drops it afterwards.
        TStringCaps::SetLocaleOverride(locale);
        QCOMPARE(TStringCaps::DateSeparator(), date);
        QCOMPARE(TStringCaps::DecimalSeparator(), decimal);

        QString text;
        int selStart = 0;
        int selEnd = 0;
        // The aid must append this locale's separator after both the day and the month, so under
        // German the expectation is "12.03.20".
        TypeDate(text, selStart, selEnd, QStringLiteral("1203"), dt2000);
        QCOMPARE(text, QStringList({u"12"_qs, u"03"_qs, u"20"_qs}).join(date));
    }
};

NEBULIFT_TEST_MAIN(TestStrcaps)
#include "tst_strcaps.moc"
