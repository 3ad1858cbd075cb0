// The validating combo box: what it shares with the edit, and where it differs (case rule on
// every change, text kept on a new rule, the error box, the overridable UpdEdit).

#include "controls/MyComboBox.h"
#include "tests/controls/ControlsTest.h"
#include "tests/support/TestMain.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

// window is declared first because combo and other are created as its children in their
// initialisers, which run in declaration order; both are deleted with the window.
struct ComboWindow
{
    QWidget window;
    TMyComboBox* combo = new TMyComboBox(&window);
    QLineEdit* other = new QLineEdit(&window);

    ComboWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(combo);
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        combo->setFocus();
    }
};

// Counts each call the box makes to the virtual UpdEdit, then keeps the base behaviour.
class CountingCombo : public TMyComboBox
{
public:
    int updates = 0;
    void UpdEdit() override
    {
        ++updates;
        TMyComboBox::UpdEdit();
    }
};

} // namespace

class TestMyComboBox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every test runs with an Italian locale set on TStringCaps, so no result depends on the
    // machine's locale.
    void init() { TStringCaps::SetLocaleOverride(QLocale(QLocale::Italian, QLocale::Italy)); }
    // Drops the locale override and any preset message box answer, so the next test starts from
    // the defaults.
    void cleanup()
    {
        TStringCaps::SetLocaleOverride(std::nullopt);
        Feedback::SetMessageAnswer(std::nullopt);
    }

    void defaults()
    {
        TMyComboBox combo;
        QVERIFY(combo.isEditable());
        QCOMPARE(combo.CharFilter(), chDefault);
        QCOMPARE(combo.DateAge(), dtCurrent);
        QVERIFY(combo.ExactListValue());
        QVERIFY(!combo.Required());
        QVERIFY(combo.ErrorMessage().isEmpty());
        QVERIFY(!combo.CanCustomize());
    }

    void typedKeys()
    {
        ComboWindow w;
        // Under chNumber the letter and the minus are dropped without a beep, as in the edit.
        w.combo->SetCharFilter(chNumber);
        BeepCounter beepCounter;
        TypeText(w.combo, QStringLiteral("1a-2"));
        QCOMPARE(w.combo->currentText(), QStringLiteral("12"));
        QCOMPARE(beepCounter.count(), 0);

        w.combo->SetCharFilter(chDate);
        w.combo->SetDateAge(dt2000);
        // Clearing the text first matters because, in a combo box, changing the rule keeps the
        // text it had.
        w.combo->setEditText(QString());
        // Under dt2000 the aid writes the slashes and the century 20, so 1203 already reads
        // 12/03/20; the x is refused with the counter's only beep.
        TypeText(w.combo, QStringLiteral("1203x"));
        QCOMPARE(w.combo->currentText(), QStringLiteral("12/03/20"));
        QCOMPARE(beepCounter.count(), 1);

        // Enter keeps the text without adding it to the list.
        QTest::keyClick(w.combo, Qt::Key_Return);
        // count() is the number of list items, still zero after Enter.
        QCOMPARE(w.combo->count(), 0);
    }

    void caseRuleOnEveryChange()
    {
        ComboWindow w;
        w.combo->SetCharFilter(chOneCap);
        QStringList seen;
        connect(w.combo, &QComboBox::editTextChanged, this,
                [&](const QString& text) { seen << text; });

        // Applied while the key is still down, and to text set by the program too, after
        // the box's own change notification.
        QTest::keyPress(w.combo, Qt::Key_M);
        QCOMPARE(w.combo->currentText(), QStringLiteral("M"));
        // editTextChanged fires first with the raw m and then again with the rule's M, so a
        // listener sees two changes for one key.
        QCOMPARE(seen, QStringList({u"m"_qs, u"M"_qs}));
        QTest::keyRelease(w.combo, Qt::Key_M);

        seen.clear();
        w.combo->setEditText(QStringLiteral("nightly"));
        QCOMPARE(w.combo->currentText(), QStringLiteral("Nightly"));
        QCOMPARE(seen, QStringList({u"nightly"_qs, u"Nightly"_qs}));
    }

    // Unlike the edit, a new rule leaves the text as it is, but it still resets DateAge to dtNone
    // and clears both bounds.
    void newRuleKeepsText()
    {
        TMyComboBox combo;
        combo.setEditText(QStringLiteral("abc"));
        combo.SetMinValue(1);
        combo.SetMaxValue(5);
        combo.SetCharFilter(chAllCaps);
        QCOMPARE(combo.currentText(), QStringLiteral("abc")); // not re-filtered either
        QCOMPARE(combo.DateAge(), dtNone);
        QVERIFY(combo.MinValue().isNull());
        QVERIFY(combo.MaxValue().isNull());
    }

    void updEditIsOverridable()
    {
        CountingCombo combo;
        combo.setEditText(QStringLiteral("x"));
        // One setEditText call reaches the override exactly once, so a subclass can hook every
        // text change there.
        QCOMPARE(combo.updates, 1);
    }

    void leavingWithInvalidData_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("errorMessage");
        QTest::addColumn<int>("beeps");
        QTest::addColumn<int>("boxes");
        QTest::newRow("error box") << "abc"
                                   << "Codice errato" << 0 << 1;
        QTest::newRow("beep") << "abc"
                              << "" << 1 << 0;
        QTest::newRow("valid") << "a@b.c"
                               << "Codice errato" << 0 << 0;
    }

    void leavingWithInvalidData()
    {
        QFETCH(QString, text);
        QFETCH(QString, errorMessage);
        QFETCH(int, beeps);
        QFETCH(int, boxes);

        ComboWindow w;
        // Waits until the window is active and the combo holds the focus, so moving the focus away
        // is a real exit.
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QTRY_VERIFY(w.combo->hasFocus());
        w.combo->SetCharFilter(chEMail);
        w.combo->SetErrorMessage(errorMessage);
        w.combo->setEditText(text);
        // Sets the answer Ok for any message box raised while leaving; cleanup removes it again.
        Feedback::SetMessageAnswer(QMessageBox::Ok);
        BeepCounter beepCounter;
        QSignalSpy exits(w.combo, &TMyComboBox::OnExit);

        w.other->setFocus(Qt::TabFocusReason);
        // OnExit has fired by the time setFocus returns; the beep, the box and the return of the
        // focus are checked only after a 20 ms wait.
        QCOMPARE(exits.count(), 1);
        QTest::qWait(20);
        QCOMPARE(beepCounter.count(), beeps);
        const auto shown = Feedback::ShownMessages();
        QCOMPARE(shown.size(), boxes);
        if (boxes) {
            QCOMPARE(shown[0].text, errorMessage);
            QCOMPARE(shown[0].caption, QStringLiteral("Errore"));
        }
        // The focus comes back only when there was a beep or a box, that is, only for invalid
        // data, and the text is never corrected.
        QCOMPARE(w.combo->hasFocus(), beeps + boxes > 0);
        QCOMPARE(w.combo->currentText(), text);
    }

    // Unlike the shared rows, every case here presses Ctrl+Shift, so the ctrl-only and shift-only
    // cases are not run for the combo.
    void customiseGesture_data()
    {
        QTest::addColumn<bool>("canCustomize");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("customised");
        QTest::newRow("enabled and handled") << true << true << true;
        QTest::newRow("not enabled") << false << true << false;
        QTest::newRow("no handler") << true << false << false;
    }

    void customiseGesture()
    {
        QFETCH(bool, canCustomize);
        QFETCH(bool, connected);
        QFETCH(bool, customised);

        ComboWindow w;
        w.combo->SetCanCustomize(canCustomize);
        int raised = 0;
        if (connected) {
            connect(w.combo, &TMyComboBox::OnCustomizeComboBox, this,
                    [&](QObject* sender, TMyComboBox* box) {
                        QCOMPARE(sender, w.combo);
                        QCOMPARE(box, w.combo);
                        ++raised;
                    });
        }
        w.combo->setEditText(QStringLiteral("hello world"));
        QLineEdit* edit = w.combo->lineEdit();
        // With the cursor at the end (11, the length of hello world), a Shift click at x = 4 would
        // select from near the start to the end.
        edit->setCursorPosition(11);
        // The click lands on the text part, which is a child of the box.
        QTest::mouseClick(edit, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier,
                          QPoint(4, edit->height() / 2));
        QCOMPARE(raised, customised ? 1 : 0);
        // When the gesture is handled, the line edit is left without a selection; otherwise the
        // Shift click selects text.
        QCOMPARE(edit->hasSelectedText(), !customised);
    }
};

NEBULIFT_TEST_MAIN(TestMyComboBox)
#include "tst_mycombobox.moc"
