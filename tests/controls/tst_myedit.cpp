// The validating edit: key filtering, the case rule, validation, leaving with invalid data,
// the customise gesture, rule changes and loading from forms.

#include "controls/MyBitBtn.h"
#include "controls/MyComboBox.h"
#include "controls/MyEdit.h"
#include "tests/controls/ControlsTest.h"
#include "tests/support/TestMain.h"
#include "ui_EditForm.h"

#include <QBuffer>
#include <QDate>
#include <QInputMethodEvent>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QUiLoader>
#include <QVBoxLayout>

namespace {

// A shown, active window with the edit under test and one more control to move to.
struct EditWindow
{
    // window is declared first because edit and other are created as its children in their
    // initialisers, which run in declaration order.
    QWidget window;
    TMyEdit* edit = new TMyEdit(&window);
    QLineEdit* other = new QLineEdit(&window);

    EditWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(edit);
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        // Focus is only requested here; tests that depend on it wait until the window is active
        // and the edit really holds it.
        edit->setFocus();
    }
};

// Builds the library's widgets the way a plugin would.
class Loader : public QUiLoader
{
public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override
    {
        // Only TMyEdit is built here; every other class in the form goes to QUiLoader's own
        // factory.
        if (className == u"TMyEdit") {
            auto* edit = new TMyEdit(parent);
            // The object name is set so findChild can find the control by its name in the form.
            edit->setObjectName(name);
            return edit;
        }
        return QUiLoader::createWidget(className, parent, name);
    }
};

QStringList OwnProperties(const QMetaObject& meta)
{
    QStringList names;
    // propertyOffset is the index of the first property declared by this class, so inherited ones
    // are skipped and the list keeps declaration order.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        names << QString::fromLatin1(meta.property(i).name());
    return names;
}

} // namespace

class TestMyEdit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every test runs with an Italian locale set on TStringCaps, and cleanup removes it, so no
    // result depends on the machine's locale.
    void init() { TStringCaps::SetLocaleOverride(QLocale(QLocale::Italian, QLocale::Italy)); }
    void cleanup() { TStringCaps::SetLocaleOverride(std::nullopt); }

    void typedKeys_data()
    {
        QTest::addColumn<TStringCaps::CharFilterType>("rule");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("beeps");

        // In these rows only chDate beeps for a refused key; the other rules drop keys or pass
        // them silently.
        QTest::newRow("number swallows silently") << chNumber << "a-. 1x2"
                                                  << "12" << 0;
        QTest::newRow("decimal comma") << chDecimal << "3,5"
                                       << "3,5" << 0;
        QTest::newRow("decimal point refused") << chDecimal << "3.5"
                                               << "35" << 0;
        // Under dt2000 the aid writes the slashes and the century 20 before the typed year, so
        // 120312 ends as 12/03/2012.
        QTest::newRow("date aid") << chDate << "120312"
                                  << "12/03/2012" << 0;
        QTest::newRow("date letter beeps") << chDate << "1a"
                                           << "1" << 1;
        // The 3 is taken as the first digit of the day, but 5 would make day 35, so it is refused
        // with a beep.
        QTest::newRow("date bad day") << chDate << "35"
                                      << "3" << 1;
        // chDefault and chEMail pass everything, including spaces and è, which TypeText sends as a
        // text-only key event.
        QTest::newRow("default") << chDefault << "a-. è"
                                 << "a-. è" << 0;
        QTest::newRow("one cap") << chOneCap << "m42"
                                 << "M42" << 0;
        QTest::newRow("first cap") << chFirstCap << "mario rossi"
                                   << "Mario Rossi" << 0;
        // In this row di stays lower-case while the other words are capitalised.
        QTest::newRow("cong") << chFirstCapCong << "casa di roma"
                              << "Casa di Roma" << 0;
        // chAllCaps upper-cases the ASCII letters here but leaves è as typed.
        QTest::newRow("all caps") << chAllCaps << "ngc-è"
                                  << "NGC-è" << 0;
        QTest::newRow("email anything") << chEMail << "a b@c"
                                        << "a b@c" << 0;
    }

    void typedKeys()
    {
        QFETCH(TStringCaps::CharFilterType, rule);
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        QFETCH(int, beeps);

        EditWindow w;
        w.edit->SetCharFilter(rule);
        w.edit->SetDateAge(dt2000);
        // Created after the window and the rule, so only beeps from typing are counted.
        BeepCounter beepCounter;
        TypeText(w.edit, keys);
        QCOMPARE(w.edit->text(), expected);
        QCOMPARE(beepCounter.count(), beeps);
    }

    void composedCharactersMeetTheRule_data()
    {
        QTest::addColumn<TStringCaps::CharFilterType>("rule");
        QTest::addColumn<QString>("expected");
        QTest::newRow("number") << chNumber << "12";
        QTest::newRow("default") << chDefault << "1è2";
    }

    void composedCharactersMeetTheRule()
    {
        // An input method (dead keys, compose) delivers its characters in one commit.
        QFETCH(TStringCaps::CharFilterType, rule);
        QFETCH(QString, expected);
        EditWindow w;
        w.edit->SetCharFilter(rule);
        QInputMethodEvent event;
        // The commit goes through the same rule as typed keys: under chNumber the è in the middle
        // is dropped, under chDefault all three characters stay.
        event.setCommitString(QStringLiteral("1è2"));
        QApplication::sendEvent(w.edit, &event);
        QCOMPARE(w.edit->text(), expected);
    }

    // chNumber must still let through the keys that carry no digit, such as Backspace, Home,
    // Delete and Return.
    void numberKeepsEditingKeys()
    {
        EditWindow w;
        w.edit->SetCharFilter(chNumber);
        QTest::keyClicks(w.edit, QStringLiteral("123"));
        QTest::keyClick(w.edit, Qt::Key_Backspace);
        QCOMPARE(w.edit->text(), QStringLiteral("12"));
        QTest::keyClick(w.edit, Qt::Key_Home);
        QTest::keyClick(w.edit, Qt::Key_Delete);
        QCOMPARE(w.edit->text(), QStringLiteral("2"));
        QSignalSpy returns(w.edit, &QLineEdit::returnPressed);
        QTest::keyClick(w.edit, Qt::Key_Return);
        QCOMPARE(returns.count(), 1);
    }

    void dateOverWholeSelection()
    {
        EditWindow w;
        w.edit->SetCharFilter(chDate);
        // setText is not filtered, so the full date is already there; typing 7 replaces the whole
        // selection, and the aid closes the day as 7/ with the cursor at 2 after the slash.
        w.edit->setText(QStringLiteral("12/03/2012"));
        w.edit->selectAll();
        QTest::keyClicks(w.edit, QStringLiteral("7"));
        QCOMPARE(w.edit->text(), QStringLiteral("7/"));
        QCOMPARE(w.edit->cursorPosition(), 2);
        QVERIFY(!w.edit->hasSelectedText());
    }

    // In the edit the case rule runs on key release, unlike the combo: the press shows m, the
    // release rewrites it to M with the cursor kept, giving exactly two textChanged signals.
    void caseRuleOnKeyRelease()
    {
        EditWindow w;
        w.edit->SetCharFilter(chOneCap);
        QSignalSpy changes(w.edit, &QLineEdit::textChanged);
        QTest::keyPress(w.edit, Qt::Key_M, Qt::NoModifier);
        QCOMPARE(w.edit->text(), QStringLiteral("m"));
        QTest::keyRelease(w.edit, Qt::Key_M, Qt::NoModifier);
        QCOMPARE(w.edit->text(), QStringLiteral("M"));
        QCOMPARE(w.edit->cursorPosition(), 1);
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changes.at(0).at(0).toString(), QStringLiteral("m"));
        QCOMPARE(changes.at(1).at(0).toString(), QStringLiteral("M"));

        // Text set by the program waits for the next key release in the edit.
        w.edit->setText(QStringLiteral("nightly"));
        w.edit->setCursorPosition(3);
        QCOMPARE(w.edit->text(), QStringLiteral("nightly"));
        // A bare Shift key has no text, but its release is enough to apply the rule, and the
        // cursor stays at 3.
        QTest::keyClick(w.edit, Qt::Key_Shift);
        QCOMPARE(w.edit->text(), QStringLiteral("Nightly"));
        QCOMPARE(w.edit->cursorPosition(), 3);
    }

    void validData_data()
    {
        QTest::addColumn<TStringCaps::CharFilterType>("rule");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("min");
        QTest::addColumn<QVariant>("max");
        QTest::addColumn<bool>("valid");

        // A null QVariant means no bound on that side.
        const QVariant none;
        // An empty text is valid under each of these rules even with bounds 1 and 2; addRow names
        // each row by the rule's number.
        for (CharFilterType rule : {chDate, chNumber, chDecimal, chEMail})
            QTest::addRow("empty %d", int(rule))
                << rule << "" << QVariant(1) << QVariant(2) << true;
        QTest::newRow("default") << chDefault << "anything, @." << none << none << true;
        QTest::newRow("one cap") << chOneCap << "x" << none << none << true;

        QTest::newRow("number") << chNumber << "12" << QVariant(1) << QVariant(999) << true;
        QTest::newRow("number below") << chNumber << "0" << QVariant(1) << QVariant(999) << false;
        QTest::newRow("number above")
            << chNumber << "1000" << QVariant(1) << QVariant(999) << false;
        // Numbers must fit a 32-bit int: both limits pass and 2147483648, one past the top, fails.
        QTest::newRow("number max int") << chNumber << "2147483647" << none << none << true;
        QTest::newRow("number min int") << chNumber << "-2147483648" << none << none << true;
        QTest::newRow("number beyond") << chNumber << "2147483648" << none << none << false;
        QTest::newRow("number pasted text") << chNumber << "12a" << none << none << false;
        // A minimum of 2 to the 40th leaves 5 invalid, while a minimum given as the text 3 is
        // still compared as a number, so 5 passes.
        QTest::newRow("number bound beyond 32 bits")
            << chNumber << "5" << QVariant(qint64(1) << 40) << none << false;
        QTest::newRow("number bound as text")
            << chNumber << "5" << QVariant(u"3"_qs) << none << true;

        // Decimals use the comma; 3,5 equals the maximum 3.5 and passes, so the bounds are
        // inclusive.
        QTest::newRow("decimal") << chDecimal << "3,5" << none << QVariant(3.5) << true;
        QTest::newRow("decimal above") << chDecimal << "3,6" << none << QVariant(3.5) << false;
        QTest::newRow("decimal below") << chDecimal << "-1" << QVariant(0) << none << false;
        QTest::newRow("decimal point") << chDecimal << "3.5" << none << none << false;
        // 0.1 as a double lies above 0.1f; both sides are compared in single precision.
        QTest::newRow("decimal single precision")
            << chDecimal << "0,1" << none << QVariant(double(0.1f)) << true;

        // Dates need a four-digit year and a day that exists; bounds are QDates and inclusive, as
        // the within row ends exactly on its maximum.
        QTest::newRow("date") << chDate << "31/12/2012" << none << none << true;
        QTest::newRow("date short year") << chDate << "31/12/12" << none << none << false;
        QTest::newRow("date no such day") << chDate << "31/02/2012" << none << none << false;
        QTest::newRow("date not a date") << chDate << "31/12/20xx" << none << none << false;
        QTest::newRow("date within") << chDate << "31/12/2012" << QVariant(QDate(2012, 1, 1))
                                     << QVariant(QDate(2012, 12, 31)) << true;
        QTest::newRow("date before min")
            << chDate << "31/12/2012" << QVariant(QDate(2013, 1, 1)) << none << false;
        QTest::newRow("date after max")
            << chDate << "31/12/2012" << none << QVariant(QDate(2012, 6, 1)) << false;

        // In these rows an address passes only with one @, some text before it, a part after it
        // that neither starts nor ends with a dot, and no comma anywhere.
        QTest::newRow("email") << chEMail << "a@b.c" << none << none << true;
        QTest::newRow("email starts with @") << chEMail << "@b.c" << none << none << false;
        QTest::newRow("email ends with @") << chEMail << "ab.c@" << none << none << false;
        QTest::newRow("email no @") << chEMail << "ab.c" << none << none << false;
        QTest::newRow("email two @") << chEMail << "a@b@c.d" << none << none << false;
        QTest::newRow("email dot after @") << chEMail << "a@.c" << none << none << false;
        QTest::newRow("email ends with dot") << chEMail << "a@b.c." << none << none << false;
        QTest::newRow("email comma") << chEMail << "a,x@b.c" << none << none << false;
    }

    void validData()
    {
        QFETCH(TStringCaps::CharFilterType, rule);
        QFETCH(QString, text);
        QFETCH(QVariant, min);
        QFETCH(QVariant, max);
        QFETCH(bool, valid);

        TMyEdit edit;
        edit.SetCharFilter(rule);
        edit.SetMinValue(min);
        edit.SetMaxValue(max);
        edit.setText(text); // the program's text is not filtered, only validated
        QCOMPARE(edit.ValidData(), valid);
    }

    void leavingWithInvalidData_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // Eleven nines are beyond the 32-bit range, so the text is invalid under chNumber even
        // without bounds.
        QTest::newRow("invalid") << "99999999999" << false;
        QTest::newRow("valid") << "99" << true;
    }

    void leavingWithInvalidData()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);

        EditWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QTRY_VERIFY(w.edit->hasFocus());
        w.edit->SetCharFilter(chNumber);
        // The text is set after the rule, so the rule does not clear it.
        w.edit->setText(text);
        BeepCounter beepCounter;
        QSignalSpy exits(w.edit, &TMyEdit::OnExit);

        w.other->setFocus(Qt::TabFocusReason);
        QCOMPARE(exits.count(), 1);
        // The beep has already sounded when setFocus returns; the second check, after the wait,
        // shows that the focus coming back adds no further beep.
        QCOMPARE(beepCounter.count(), valid ? 0 : 1);
        QTest::qWait(20);
        // After the wait the focus is back in the edit only for invalid data.
        QCOMPARE(w.edit->hasFocus(), !valid);
        QCOMPARE(w.edit->text(), text); // left as typed
        QCOMPARE(beepCounter.count(), valid ? 0 : 1);
    }

    // Two controls holding invalid text set by the program: leaving the first takes the focus
    // back once, and the two never pull it between them.
    void twoInvalidEditsDoNotFightForTheFocus()
    {
        QWidget window;
        auto* first = new TMyEdit(&window);
        auto* second = new TMyEdit(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(first);
        layout->addWidget(second);
        // Each text is set after its rule and is above the maximum of 10, so both edits hold
        // invalid data.
        for (TMyEdit* edit : {first, second}) {
            edit->SetCharFilter(chNumber);
            edit->SetMaxValue(10);
            edit->setText(QStringLiteral("99"));
        }
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        first->setFocus();
        QTRY_VERIFY(first->hasFocus());

        BeepCounter beepCounter;
        // Within 200 ms only one beep is heard and first ends with the focus, so second losing the
        // focus on the way back does not start another round.
        second->setFocus(Qt::TabFocusReason);
        QTest::qWait(200);
        QCOMPARE(beepCounter.count(), 1);
        QVERIFY(first->hasFocus());
    }

    // Activating another window takes the focus out of the edit's window, but it is not an exit:
    // invalid text causes no beep.
    void switchingWindowsIsNotLeaving()
    {
        EditWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QTRY_VERIFY(w.edit->hasFocus());
        w.edit->SetCharFilter(chNumber);
        w.edit->setText(QStringLiteral("99999999999"));
        BeepCounter beepCounter;
        QWidget otherWindow;
        otherWindow.show();
        otherWindow.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&otherWindow));
        QCOMPARE(beepCounter.count(), 0);
    }

    // Uses the shared rows, including ctrl-only and shift-only, which the combo does not run.
    void customiseGesture_data() { AddCustomiseGestureRows(); }

    void customiseGesture()
    {
        QFETCH(bool, canCustomize);
        QFETCH(bool, connected);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, customised);

        EditWindow w;
        w.edit->SetCanCustomize(canCustomize);
        int raised = 0;
        if (connected) {
            connect(w.edit, &TMyEdit::OnCustomizeEdit, this, [&](QObject* sender, TMyEdit* edt) {
                QCOMPARE(sender, w.edit);
                QCOMPARE(edt, w.edit);
                ++raised;
            });
        }
        w.edit->setText(QStringLiteral("hello world"));
        // The cursor is at the end, 11, so a Shift press at x = 4 would select most of the text.
        w.edit->setCursorPosition(11);
        // A plain press with Shift selects up to the click; the gesture leaves the edit alone.
        QTest::mouseClick(w.edit, Qt::LeftButton, modifiers, QPoint(4, w.edit->height() / 2));
        QCOMPARE(raised, customised ? 1 : 0);
        // A selection appears only when Shift is held and the gesture is not handled; a Ctrl-only
        // click selects nothing.
        QCOMPARE(w.edit->hasSelectedText(), !customised && modifiers.testFlag(Qt::ShiftModifier));
    }

    void setCharFilter()
    {
        TMyEdit edit;
        QCOMPARE(edit.CharFilter(), chDefault);
        QCOMPARE(edit.DateAge(), dtCurrent);
        QVERIFY(!edit.CanCustomize());
        QVERIFY(edit.MinValue().isNull());

        edit.setText(QStringLiteral("abc"));
        edit.SetMinValue(1);
        // Setting the rule the edit already has leaves the text, the bounds and DateAge alone.
        edit.SetCharFilter(chDefault); // the same rule: nothing changes
        QCOMPARE(edit.text(), QStringLiteral("abc"));
        QCOMPARE(edit.MinValue(), QVariant(1));
        QCOMPARE(edit.DateAge(), dtCurrent);

        // A different rule clears the text and both bounds; DateAge reads dtCurrent after the
        // change to chDate.
        edit.SetCharFilter(chDate);
        QCOMPARE(edit.text(), QString());
        QCOMPARE(edit.DateAge(), dtCurrent);
        QVERIFY(edit.MinValue().isNull());

        edit.setText(QStringLiteral("01/01/2000"));
        edit.SetDateAge(dt1900);
        edit.SetMinValue(QDate(2000, 1, 1));
        edit.SetMaxValue(QDate(2010, 1, 1));
        // Moving from chDate to chNumber resets the dt1900 age to dtNone and clears both date
        // bounds.
        edit.SetCharFilter(chNumber);
        QCOMPARE(edit.text(), QString());
        QCOMPARE(edit.DateAge(), dtNone);
        QVERIFY(edit.MinValue().isNull());
        QVERIFY(edit.MaxValue().isNull());
    }

    void propertiesForForms()
    {
        // Forms store them after the inherited ones, in this order.
        QCOMPARE(OwnProperties(TMyEdit::staticMetaObject),
                 QStringList({u"CharFilter"_qs, u"DateAge"_qs, u"CanCustomize"_qs}));
        QCOMPARE(OwnProperties(TMyComboBox::staticMetaObject),
                 QStringList({u"CharFilter"_qs, u"DateAge"_qs, u"Required"_qs, u"ExactListValue"_qs,
                              u"ErrorMessage"_qs, u"CanCustomize"_qs}));
        QCOMPARE(OwnProperties(TMyBitBtn::staticMetaObject), QStringList({u"CanCustomize"_qs}));

        // Designer offers the rules by name.
        const QMetaObject& meta = TMyEdit::staticMetaObject;
        const QMetaProperty charFilter = meta.property(meta.indexOfProperty("CharFilter"));
        QVERIFY(charFilter.isEnumType());
        const QMetaEnum rules = charFilter.enumerator();
        // There are nine rules, and a key is accepted with or without the TStringCaps:: scope;
        // chNumber is 6 and chEMail 8.
        QCOMPARE(rules.keyCount(), 9);
        QCOMPARE(rules.keyToValue("chNumber"), 6);
        QCOMPARE(rules.keyToValue("TStringCaps::chEMail"), 8);
        const QMetaProperty dateAge = meta.property(meta.indexOfProperty("DateAge"));
        QVERIFY(dateAge.isEnumType());
        // dt2000 is 3 as a number.
        QCOMPARE(dateAge.enumerator().keyToValue("dt2000"), 3);
    }

    void formCompiledByUic()
    {
        QWidget form;
        Ui::EditForm ui;
        // setupUi applies the stored properties in the order the form lists them.
        ui.setupUi(&form);
        // The rule comes after the stored text and empties it.
        QCOMPARE(ui.HoursEdit->text(), QString());
        // HoursEdit has chNumber with dtNone, as a new rule leaves them; its maxLength of 5
        // survives because the rule does not touch it.
        QCOMPARE(ui.HoursEdit->CharFilter(), chNumber);
        QCOMPARE(ui.HoursEdit->DateAge(), dtNone);
        QCOMPARE(ui.HoursEdit->maxLength(), 5);
        QCOMPARE(ui.CountEdit->text(), QStringLiteral("40"));
        // The date edit keeps its stored dt1900, so the age is applied after the rule.
        QCOMPARE(ui.DateEdit->DateAge(), dt1900);
        QVERIFY(ui.DateEdit->CanCustomize());
        QCOMPARE(ui.CBCode->CharFilter(), chAllCaps);
        QVERIFY(ui.CBCode->Required());
        QVERIFY(!ui.CBCode->ExactListValue());
        QCOMPARE(ui.CBCode->ErrorMessage(), QStringLiteral("Codice errato"));
        QVERIFY(ui.OkButton->CanCustomize());
    }

    void formLoadedAtRunTime()
    {
        QFile file(QStringLiteral(NEBULIFT_EDIT_FORM));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Read at run time, the form applies its stored properties in the same order as uic, so
        // HoursEdit ends empty here too.
        Loader loader;
        std::unique_ptr<QWidget> form(loader.load(&file));
        QVERIFY2(form, qPrintable(loader.errorString()));
        auto* hours = form->findChild<TMyEdit*>(QStringLiteral("HoursEdit"));
        QVERIFY(hours);
        QCOMPARE(hours->text(), QString());
        QCOMPARE(hours->CharFilter(), chNumber);
        QCOMPARE(hours->maxLength(), 5);
        QCOMPARE(form->findChild<TMyEdit*>(QStringLiteral("CountEdit"))->text(), u"40"_qs);
    }
};

NEBULIFT_TEST_MAIN(TestMyEdit)
#include "tst_myedit.moc"
