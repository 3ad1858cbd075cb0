// The data layer's value rules on their own, without a database: value to text (what the
// fields' AsString, the grid's cells and the exported workbook show), stored values read as a
// field type, values written into a field type, and key comparison.

#include "data/ValueRules.h"
#include "tests/support/TestMain.h"

#include <limits>

// Table-driven Qt Test cases pin down the four ValueRules functions: Text, Normalize, Convert, and
// the key comparisons SameValue and MatchesKey. Each check is a pair of slots: the _data slot
// declares typed columns and adds named rows, and Qt Test then runs the slot of the same name once
// per row. That slot fetches the columns by name and compares the function's result with the
// expected one. TFieldType must be a declared metatype so it can serve as a column type and be
// fetched back.
Q_DECLARE_METATYPE(TFieldType)

class TestValueRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a stored value with the exact string Text must give for it.
    void text_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        // An invalid QVariant gives the empty string, not a word such as null.
        QTest::newRow("no value") << QVariant() << "";
        QTest::newRow("text") << QVariant("Città") << "Città";
        QTest::newRow("whole number") << QVariant(qint64(-2750000)) << "-2750000";
        QTest::newRow("true") << QVariant(true) << "True";
        QTest::newRow("false") << QVariant(false) << "False";
        QTest::newRow("date") << QVariant(QDate(2024, 2, 29)) << "2024-02-29";
        // Years below 1000 are zero-padded to four digits.
        QTest::newRow("date, year below 1000") << QVariant(QDate(753, 4, 21)) << "0753-04-21";
        // The 600 milliseconds are dropped, and a space, not a T, joins the date and the time.
        QTest::newRow("date-time")
            << QVariant(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 600))) << "2024-01-02 03:04:05";
        QTest::newRow("time") << QVariant(QTime(23, 59, 58)) << "23:59:58";
        // Double precision: 15 significant digits, all a double keeps and no binary noise.
        QTest::newRow("double, 15 digits") << QVariant(1234.56789012345) << "1234.56789012345";
        // In a double 0.1 + 0.2 is 0.30000000000000004; rounded to 15 significant digits it
        // becomes 0.3.
        QTest::newRow("double, noise dropped") << QVariant(0.1 + 0.2) << "0.3";
        // A whole double shows no trailing .0.
        QTest::newRow("double, whole") << QVariant(42.0) << "42";
        // Below 1e-4 the text switches to an exponent with at least two digits, as printf's %g
        // does.
        QTest::newRow("double, small") << QVariant(1.5e-7) << "1.5e-07";
        // The exponent 20 is at least the 15-digit precision, so this value is also written with
        // an exponent.
        QTest::newRow("double, large") << QVariant(1.23456789012345e20) << "1.23456789012345e+20";
        // Single precision: where the field and the grid used to differ (the field showed
        // 0.10000000149011612, the grid 0.100000001490116): 6 digits, all a float keeps.
        QTest::newRow("float") << QVariant(0.1f) << "0.1";
        // 1234.567f rounded to 6 significant digits is 1234.57.
        QTest::newRow("float, rounded") << QVariant(1234.567f) << "1234.57";
        QTest::newRow("float, whole") << QVariant(3.0f) << "3";
    }
    // The QFETCH names and types must match the columns declared in text_data, or the test fails
    // at run time.
    void text()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(ValueRules::Text(value), text);
    }

    // Stored values as the field type reads them; what does not convert stays as it was.
    void normalize_data()
    {
        QTest::addColumn<QVariant>("raw");
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<QVariant>("value");
        // An invalid value stays invalid whatever the field type.
        QTest::newRow("no value") << QVariant() << ftInteger << QVariant();
        QTest::newRow("whole from text") << QVariant("42") << ftLargeint << QVariant(qint64(42));
        // Text that is not a number comes back unchanged, not as 0 or as an invalid value.
        QTest::newRow("whole, not a number") << QVariant("x") << ftInteger << QVariant("x");
        QTest::newRow("float from text") << QVariant("1.5") << ftFloat << QVariant(1.5);
        // Any non-zero number reads as true.
        QTest::newRow("boolean from number") << QVariant(2) << ftBoolean << QVariant(true);
        // Surrounding spaces are trimmed before the letter is read, and the " f" row shows case is
        // ignored.
        QTest::newRow("boolean from t") << QVariant(" T ") << ftBoolean << QVariant(true);
        QTest::newRow("boolean from 0") << QVariant("0") << ftBoolean << QVariant(false);
        // Any text but the empty one, "0" and "false" is true to QVariant: "F" must not be.
        QTest::newRow("boolean from F") << QVariant("F") << ftBoolean << QVariant(false);
        QTest::newRow("boolean from f") << QVariant(" f") << ftBoolean << QVariant(false);
        QTest::newRow("boolean from FALSE") << QVariant("FALSE") << ftBoolean << QVariant(false);
        QTest::newRow("boolean from True") << QVariant("True") << ftBoolean << QVariant(true);
        // Normalize leaves an unknown word as text, where Convert refuses "maybe".
        QTest::newRow("boolean, other text") << QVariant("yes") << ftBoolean << QVariant("yes");
        QTest::newRow("date from text")
            << QVariant("0753-04-21") << ftDate << QVariant(QDate(753, 4, 21));
        // Only the date part of date-time text is kept.
        QTest::newRow("date from date-time text")
            << QVariant("2024-01-02 03:04:05") << ftDate << QVariant(QDate(2024, 1, 2));
        // A date widened to a date-time falls at midnight.
        QTest::newRow("date-time from date") << QVariant(QDate(2024, 1, 2)) << ftDateTime
                                             << QVariant(QDateTime(QDate(2024, 1, 2), QTime(0, 0)));
        QTest::newRow("time from text")
            << QVariant("12:30:15") << ftTime << QVariant(QTime(12, 30, 15));
        QTest::newRow("text from number") << QVariant(7) << ftString << QVariant("7");
    }
    void normalize()
    {
        QFETCH(QVariant, raw);
        QFETCH(TFieldType, type);
        QFETCH(QVariant, value);
        QCOMPARE(ValueRules::Normalize(raw, type), value);
    }

    // Values written into a field; an invalid expected value means "refused".
    void convert_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<bool>("converts");
        QTest::addColumn<QVariant>("result");
        // No value converts to no value; an empty optional is kept for refusal, which is a
        // different outcome from an invalid result.
        QTest::newRow("no value") << QVariant() << ftInteger << true << QVariant();
        QTest::newRow("trimmed text")
            << QVariant(" 12 ") << ftInteger << true << QVariant(qint64(12));
        // A double with no fraction is accepted as a whole number, but 3.5 is refused, not
        // truncated.
        QTest::newRow("whole double") << QVariant(3.0) << ftInteger << true << QVariant(qint64(3));
        QTest::newRow("fraction") << QVariant(3.5) << ftInteger << false << QVariant();
        // 2^40 is 1099511627776, above the 32-bit maximum of 2147483647, so ftInteger refuses it
        // and ftLargeint keeps it.
        QTest::newRow("beyond 32 bits")
            << QVariant(qint64(1) << 40) << ftInteger << false << QVariant();
        QTest::newRow("64 bits") << QVariant(qint64(1) << 40) << ftLargeint << true
                                 << QVariant(qint64(1) << 40);
        // true is accepted as the whole number 1.
        QTest::newRow("boolean as whole")
            << QVariant(true) << ftInteger << true << QVariant(qint64(1));
        // Only a dot is read as the decimal separator; "1,5" is refused.
        QTest::newRow("decimal comma") << QVariant("1,5") << ftFloat << false << QVariant();
        QTest::newRow("float text") << QVariant("1.5") << ftFloat << true << QVariant(1.5);
        QTest::newRow("boolean text") << QVariant("false") << ftBoolean << true << QVariant(false);
        QTest::newRow("boolean F") << QVariant("F") << ftBoolean << true << QVariant(false);
        QTest::newRow("boolean t") << QVariant("t") << ftBoolean << true << QVariant(true);
        QTest::newRow("not a boolean") << QVariant("maybe") << ftBoolean << false << QVariant();
        QTest::newRow("date text")
            << QVariant("2024-02-29") << ftDate << true << QVariant(QDate(2024, 2, 29));
        // 2024-02-29 converts because 2024 is a leap year, but February 30 never exists, so it is
        // refused.
        QTest::newRow("not a date") << QVariant("2024-02-30") << ftDate << false << QVariant();
        QTest::newRow("text from number") << QVariant(5) << ftString << true << QVariant("5");
    }
    void convert()
    {
        QFETCH(QVariant, value);
        QFETCH(TFieldType, type);
        QFETCH(bool, converts);
        QFETCH(QVariant, result);
        // An empty optional means the value was refused.
        const std::optional<QVariant> converted = ValueRules::Convert(value, type);
        QCOMPARE(converted.has_value(), converts);
        // The result is dereferenced only when conversion is expected, and the has_value check
        // above has already failed the row otherwise.
        if (converts)
            QCOMPARE(*converted, result);
    }

    // Several pairs appear in both orders, so SameValue must give the same answer whichever
    // argument comes first.
    void sameValue_data()
    {
        QTest::addColumn<QVariant>("a");
        QTest::addColumn<QVariant>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("text and whole number") << QVariant("7") << QVariant(qint64(7)) << true;
        QTest::newRow("whole number and text") << QVariant(7) << QVariant("7") << true;
        // An int and a double with the same value are equal as numbers.
        QTest::newRow("whole and double") << QVariant(7) << QVariant(7.0) << true;
        QTest::newRow("different numbers") << QVariant(7) << QVariant(8) << false;
        // Two texts compare as text, so "7" and "07" differ.
        QTest::newRow("different texts") << QVariant("7") << QVariant("07") << false;
        // A number against a text compares as text: "07" is not the key 7.
        QTest::newRow("text with a leading zero and whole number")
            << QVariant("07") << QVariant(qint64(7)) << false;
        QTest::newRow("whole number and text with a leading zero")
            << QVariant(7) << QVariant("07") << false;
        // By the rule above, the text of 7.5 is not "7.50", so they differ.
        QTest::newRow("double and text") << QVariant(7.5) << QVariant("7.50") << false;
        // Two missing values are never the same, unlike MatchesKey, where a missing key matches a
        // missing value.
        QTest::newRow("no value") << QVariant() << QVariant() << false;
    }
    void sameValue()
    {
        QFETCH(QVariant, a);
        QFETCH(QVariant, b);
        QFETCH(bool, same);
        QCOMPARE(ValueRules::SameValue(a, b), same);
    }

    // Besides the value and key, each row gives the field type, the case flag and the partial flag
    // that MatchesKey takes.
    void matchesKey_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("key");
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<bool>("caseInsensitive");
        QTest::addColumn<bool>("partial");
        QTest::addColumn<bool>("matches");
        // A missing key matches a missing value for any field type, here even a date.
        QTest::newRow("no key, no value")
            << QVariant() << QVariant() << ftDate << false << false << true;
        // A missing key never matches a present value.
        QTest::newRow("no key, a value")
            << QVariant(1) << QVariant() << ftInteger << false << false << false;
        // A number field reads the text key "850000" as the number 850000.
        QTest::newRow("number by value") << QVariant(qint64(850000)) << QVariant("850000")
                                         << ftInteger << false << false << true;
        QTest::newRow("text, case counts")
            << QVariant("Roma") << QVariant("roma") << ftString << false << false << false;
        QTest::newRow("text, any case")
            << QVariant("Roma") << QVariant("roma") << ftString << true << false << true;
        QTest::newRow("partial") << QVariant("Rovigo") << QVariant("Rov") << ftString << false
                                 << true << true;
        // For a partial match a number field compares as text, so 850000 matches the key "85".
        QTest::newRow("partial number as text")
            << QVariant(qint64(850000)) << QVariant("85") << ftInteger << false << true << true;
        // Across types: a text field compares texts, a number field reads the key as a number.
        QTest::newRow("text field, number key")
            << QVariant("07") << QVariant(7) << ftString << false << false << false;
        QTest::newRow("text field, same text")
            << QVariant("07") << QVariant("07") << ftString << false << false << true;
        // Here "07" is read as the number 7 and matches, whereas SameValue finds "07" and 7
        // different.
        QTest::newRow("number field, key with a leading zero")
            << QVariant(qint64(7)) << QVariant("07") << ftInteger << false << false << true;
    }
    void matchesKey()
    {
        QFETCH(QVariant, value);
        QFETCH(QVariant, key);
        QFETCH(TFieldType, type);
        QFETCH(bool, caseInsensitive);
        QFETCH(bool, partial);
        QFETCH(bool, matches);
        // The bool column is turned into the Qt::CaseSensitivity that MatchesKey takes.
        const Qt::CaseSensitivity cs = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
        QCOMPARE(ValueRules::MatchesKey(value, key, type, cs, partial), matches);
    }
};

// The macro supplies main for this test class, and the moc include after it is needed because a
// Q_OBJECT class is defined in this .cpp file.
NEBULIFT_TEST_CORE_MAIN(TestValueRules)
#include "tst_valuerules.moc"
