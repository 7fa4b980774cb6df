// The window in-process, on Qt's offscreen platform, against the test double:
// - its report against the same snprintf("%d") reference as the channel
//   report's test; the classic face's 13-pixel lines and 40-pixel tab stops,
//   skipped and said so where fonts-wine is missing; the Windows icon: the
//   window's picture at 32 pixels, resampled at 16 and 48;
// - what it tells a screen reader: the accessible names and roles, the frame,
//   the data-ready label's text, character positions and controller, the tree
//   in reading order, Enter and keypad Enter on each button (pressed once, the
//   focus kept) and in each text box (a line break, no button pressed), and
//   the notification after each answer and report but not after a failed read;
// - failures: each button's handler, called directly with no Qt event around
//   it, shows the library's thrown exception or fault in its own error box and
//   lets nothing out; a failure that no handler caught still gets a box from
//   the application's last resort.
#include "TForm1.h"
#include "ReferenceReport.h"
#include "ScopeDouble.h"
#include "TApplication.h"
#include "quorval-demo.xpm"

#include <QAccessible>
#include <QFontInfo>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The help Memo2 must show from the start, compared character for character: every line but the
// blank ones ends in a space before its break, and the text ends with an empty line, so a changed
// space or break fails the start-up test and the edit test below.
const QString helpText = QStringLiteral("This demonstration program reads the \n"
                                        "settings and the data from the PC \n"
                                        "oscilloscopes MVR240, MVR640, \n"
                                        "T2746 or MVRX2800.\n"
                                        "\n"
                                        "Oscilloscope software must be \n"
                                        "running and \"Run\" or \"Single\" button \n"
                                        "pressed and trace displayed on the \n"
                                        "screen.\n"
                                        "\n"
                                        "Quorval.DLL acts as a link between \n"
                                        "the scope software and this \n"
                                        "demonstration software.\n"
                                        "\n"
                                        "Quorval.DLL must be located in the \n"
                                        "same folder as this program or in \n"
                                        "Windows' SYSTEM32 folder.\n"
                                        "\n");

// The text Memo1 must hold after a read that wrote `capture`: the reference
// report's 25 lines, each followed by a line break.
QString reportText(const std::vector<std::int32_t>& capture)
{
    // The capture's 32-bit words are copied over the start of the record in memory order, so the
    // record's fields take them in the order they are laid out; the capture must not hold more
    // bytes than the record does.
    auto record = std::make_unique<TCaptureRecord>();
    std::memcpy(record.get(), capture.data(), capture.size() * sizeof capture[0]);
    QString text;
    // Each line gets its own break, the last one included, so a report's break count equals its
    // line count; that is what secondReadReplacesTheFirst counts.
    for (const std::string& line : SnprintfReport(*record))
        text += QString::fromStdString(line) + u'\n';
    return text;
}

// Runs `action`, which must raise a modal message box; records the box and
// closes it, as the user would.
struct MessageBoxSeen {
    // The box's title, text and icon as last seen; they stay empty and NoIcon when no box
    // appeared.
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Stays false if `action` returned without ever showing a modal message box.
    bool shown = false;
};

// The timer fires only while an event loop runs, which here is the box's own modal loop inside
// `action`. A handler that shows no box gives the timer no turn, and `shown` comes back false. If
// several boxes appear, the last one seen is the one returned.
MessageBoxSeen closeMessageBoxDuring(const std::function<void()>& action)
{
    MessageBoxSeen seen;
    // Local: it stops when this function returns, so the lambda's reference to `seen` never
    // outlives it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Any other modal dialog fails the cast and is left open.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = {box->windowTitle(), box->text(), box->icon(), true};
            // Closing ends the box's modal loop, so the handler that raised the box goes on and
            // `action` can return.
            box->close();
        }
    });
    poll.start(10);
    action();
    return seen;
}

// Qt gives null for an object with no accessible interface; callers that may meet one check for
// it.
QAccessibleInterface* accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// The end offset is exclusive, so this asks for characters 0 up to the count: all of the text.
QString wholeText(QAccessibleTextInterface* text)
{
    return text->text(0, text->characterCount());
}

} // namespace

// QTest runs each private slot in declaration order, with init before it and cleanup after it, so
// every test gets a fresh form and a reset double.
class TForm1Test : public QObject {
    Q_OBJECT

private:
    // Owned here and destroyed in cleanup, so no test sees another's text, focus or size.
    std::unique_ptr<TForm1> form;

    // A real mouse press and release at the button's centre, delivered through Qt's events; it can
    // move the focus to the button, which QPushButton::click() does not.
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

private slots:
    void init()
    {
        // Done before the form exists, so each test's call counts start at zero;
        // eachButtonCallsItsOwnHandlerOnce expects exactly one call after one click.
        ScopeDouble::Reset();
        form = std::make_unique<TForm1>();
        form->show();
        // Focus and key tests need the window active; the wait fails the test if it never becomes
        // active.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }

    void cleanup() { form.reset(); }

    // Checks the state straight after construction; the window's position (291, 112) and the
    // label's left edge of 116 are fixed values the form must keep.
    void startsWithTheFormsTextsAndFocusInMemo1()
    {
        QCOMPARE(form->windowTitle(), QStringLiteral("Quorval.DLL demo"));
        QCOMPARE(form->Memo1->toPlainText(), QString());
        QCOMPARE(form->Memo2->toPlainText(), helpText);
        QCOMPARE(form->Label1->text(), QStringLiteral("- - -"));
        QCOMPARE(form->Button1->text(), QStringLiteral("Read CH1"));
        QCOMPARE(form->Button3->text(), QStringLiteral("Read CH2"));
        QCOMPARE(form->Button2->text(), QStringLiteral("Data Ready?"));
        QCOMPARE(QApplication::focusWidget(), form->Memo1);
        QCOMPARE(form->pos(), QPoint(291, 112));
        QCOMPARE(form->Label1->x(), 116);
        QVERIFY(!form->windowIcon().isNull());
    }

    // Five Tabs from Memo1 visit every control once and come back to Memo1. Memo1 must pass Tab on
    // rather than type it, which the final check confirms.
    void tabMovesTheFocusRoundInFormOrder()
    {
        const QList<QWidget*> order = {form->Button1, form->Button3, form->Memo2, form->Button2, form->Memo1};
        for (const QWidget* next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        QCOMPARE(form->Memo1->toPlainText(), QString()); // Tab typed no character
    }

    // The counts add up over the whole test, so the final total of two reads also shows that Data
    // Ready? started no read.
    void eachButtonCallsItsOwnHandlerOnce()
    {
        click(form->Button1);
        QCOMPARE(ScopeDouble::Calls().readCh1, 1);
        click(form->Button3);
        QCOMPARE(ScopeDouble::Calls().readCh2, 1);
        QCOMPARE(ScopeDouble::Calls().dataReady, 0); // a read never asks DataReady
        click(form->Button2);
        // A snapshot of the counts, taken after all three clicks.
        const ScopeDouble::CallCounts calls = ScopeDouble::Calls();
        QCOMPARE(calls.dataReady, 1);
        QCOMPARE(calls.readCh1 + calls.readCh2, 2);
    }

    // The report must equal the reference line for line, with nothing before or after it.
    void readShowsExactlyTheReport()
    {
        click(form->Button1);
        QCOMPARE(form->Memo1->toPlainText(), reportText(ScopeDouble::DefaultCapture(1)));
    }

    // A second read of the same channel must replace the text, not append to it (still 25 breaks).
    // A read of the other channel then leaves only that channel's report.
    void secondReadReplacesTheFirst()
    {
        click(form->Button1);
        click(form->Button1);
        QCOMPARE(form->Memo1->toPlainText().count(u'\n'), 25);
        click(form->Button3);
        QCOMPARE(form->Memo1->toPlainText(), reportText(ScopeDouble::DefaultCapture(2)));
    }

    // A read throws away whatever was typed into the report, while edits to the help survive it.
    void typedTextGoesWithTheNextReadAndHelpEditsStay()
    {
        click(form->Button1);
        form->Memo1->setFocus();
        QTest::keyClicks(form->Memo1, QStringLiteral("typed"));
        QTest::keyClick(form->Memo1, Qt::Key_Return);
        form->Memo2->setFocus();
        QTest::keyClicks(form->Memo2, QStringLiteral("note"));
        const QString editedHelp = form->Memo2->toPlainText();
        QVERIFY(editedHelp != helpText);

        click(form->Button1); // the same values as before
        QCOMPARE(form->Memo1->toPlainText(), reportText(ScopeDouble::DefaultCapture(1)));
        QCOMPARE(form->Memo2->toPlainText(), editedHelp);
    }

    // Typed where the caret starts, at the beginning of the text: in the
    // empty Memo1 the lines are all its text, in Memo2 they go before the help.
    void enterInATextBoxIsALineBreakAndPressesNoButton()
    {
        // `before` is empty for Memo1 and the help text for Memo2. Both Return and keypad Enter
        // must insert a break there rather than reach a button.
        for (QPlainTextEdit* memo : {form->Memo1, form->Memo2}) {
            const QString before = memo->toPlainText();
            memo->setFocus();
            QTest::keyClicks(memo, QStringLiteral("a"));
            QTest::keyClick(memo, Qt::Key_Return);
            QTest::keyClicks(memo, QStringLiteral("b"));
            QTest::keyClick(memo, Qt::Key_Enter, Qt::KeypadModifier);
            QTest::keyClicks(memo, QStringLiteral("c"));
            QCOMPARE(memo->toPlainText(), QStringLiteral("a\nb\nc") + before);
        }
        // No handler of any of the three buttons ran.
        const ScopeDouble::CallCounts calls = ScopeDouble::Calls();
        QCOMPARE(calls.readCh1 + calls.readCh2 + calls.dataReady, 0);
    }

    // Each row gives the button's object name, the key with its modifiers, and how many of each
    // library call one press must cause.
    void enterPressesTheFocusedButtonOnce_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("readCh1");
        QTest::addColumn<int>("readCh2");
        QTest::addColumn<int>("dataReady");
        // Held as an int because the columns are ints; it is cast back to Qt's flag type when
        // used.
        const int keypad = Qt::KeypadModifier;
        QTest::newRow("Read CH1, Enter") << "Button1" << int(Qt::Key_Return) << 0 << 1 << 0 << 0;
        QTest::newRow("Read CH1, keypad Enter") << "Button1" << int(Qt::Key_Enter) << keypad << 1 << 0 << 0;
        QTest::newRow("Read CH2, Enter") << "Button3" << int(Qt::Key_Return) << 0 << 0 << 1 << 0;
        QTest::newRow("Read CH2, keypad Enter") << "Button3" << int(Qt::Key_Enter) << keypad << 0 << 1 << 0;
        QTest::newRow("Data Ready?, Enter") << "Button2" << int(Qt::Key_Return) << 0 << 0 << 0 << 1;
        QTest::newRow("Data Ready?, keypad Enter") << "Button2" << int(Qt::Key_Enter) << keypad << 0 << 0 << 1;
    }

    void enterPressesTheFocusedButtonOnce()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, readCh1);
        QFETCH(int, readCh2);
        QFETCH(int, dataReady);
        // Found by object name, so the rows depend on the buttons being named "Button1", "Button3"
        // and "Button2".
        auto* pressed = form->findChild<QPushButton*>(button);
        pressed->setFocus();
        QTest::keyClick(pressed, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Held down, the key repeats; the button is pressed once, as by Space.
        QKeyEvent repeated(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), QString(), true);
        QApplication::sendEvent(pressed, &repeated);

        const ScopeDouble::CallCounts calls = ScopeDouble::Calls();
        QCOMPARE(calls.readCh1, readCh1);
        QCOMPARE(calls.readCh2, readCh2);
        QCOMPARE(calls.dataReady, dataReady);
        // The focus must stay on the button after the press.
        QCOMPARE(QApplication::focusWidget(), pressed);
    }

    // Each control's accessible name and role. Label1's name is "Data ready", which differs from
    // the button's text "Data Ready?".
    void screenReaderSeesTheFrameAndTheControlsNames()
    {
        const struct {
            QWidget* widget;
            QAccessible::Role role;
            const char* name;
        } table[] = {
            {form.get(), QAccessible::Window, "Quorval.DLL demo"},
            {form->Button1, QAccessible::Button, "Read CH1"},
            {form->Button3, QAccessible::Button, "Read CH2"},
            {form->Memo2, QAccessible::EditableText, "Help"},
            {form->Button2, QAccessible::Button, "Data Ready?"},
            {form->Label1, QAccessible::StaticText, "Data ready"},
            {form->Memo1, QAccessible::EditableText, "Report"},
        };
        for (const auto& row : table) {
            const QAccessibleInterface* control = accessible(row.widget);
            QCOMPARE(control->text(QAccessible::Name), QString::fromLatin1(row.name));
            QCOMPARE(control->role(), row.role);
        }
        // The frame is the application's own top-level object.
        QVERIFY(accessible(qApp)->indexOfChild(accessible(form.get())) >= 0);
        // The frame's parent is the application's interface itself, not just one of its listed
        // children.
        QCOMPARE(accessible(form.get())->parent(), accessible(qApp));
    }

    // The label's parent widget is the client area that holds every control. The order of its
    // accessible children is the order a reader walks them, which is not the Tab order tested
    // above.
    void screenReaderWalksTheControlsInReadingOrder()
    {
        QAccessibleInterface* clientArea = accessible(form->Label1->parentWidget());
        QStringList names;
        for (int i = 0; i < clientArea->childCount(); ++i)
            names << clientArea->child(i)->text(QAccessible::Name);
        QCOMPARE(names, QStringList({"Read CH1", "Read CH2", "Help", "Data Ready?", "Data ready", "Report"}));
    }

    // The label's name stays fixed while its text and Value carry the answer. It is read-only and
    // controlled by Button2. It has no Label relation, so a reader does not take it as the caption
    // of another control.
    void dataReadyLabelHoldsTheAnswerAndNamesItsButton()
    {
        QAccessibleInterface* label = accessible(form->Label1);
        QAccessibleTextInterface* text = label->textInterface();
        QVERIFY(text != nullptr);
        QCOMPARE(wholeText(text), QStringLiteral("- - -"));

        ScopeDouble::SetReadyByte(1);
        click(form->Button2);
        QCOMPARE(label->text(QAccessible::Name), QStringLiteral("Data ready"));
        QCOMPARE(wholeText(text), QStringLiteral("Yes"));
        QCOMPARE(label->text(QAccessible::Value), QStringLiteral("Yes"));
        QVERIFY(label->state().readOnly);

        const auto controllers = label->relations(QAccessible::Controller);
        QCOMPARE(controllers.size(), 1);
        QCOMPARE(controllers.first().first->object(), form->Button2);
        QVERIFY(label->relations(QAccessible::Label).isEmpty());

        // Each character where the label draws it, left to right, and found
        // again at its own centre: a reader's review of the screen lays
        // words out by these.
        const QRect onScreen(form->Label1->mapToGlobal(QPoint(0, 0)), form->Label1->size());
        // The first character starts at the label's own left edge, and each next one starts one
        // pixel right of the previous character's right edge: no gaps, no overlaps.
        int left = onScreen.left();
        for (int offset = 0; offset < text->characterCount(); ++offset) {
            const QRect character = text->characterRect(offset);
            QVERIFY(!character.isEmpty());
            QVERIFY(onScreen.contains(character));
            QCOMPARE(character.left(), left);
            QCOMPARE(text->offsetAtPoint(character.center()), offset);
            left = character.right() + 1;
        }
        // "Yes" holds offsets 0 to 2, so offset 3 has an empty rectangle. A point just outside the
        // label's top-left corner maps to no character.
        QCOMPARE(text->characterRect(3), QRect());
        QCOMPARE(text->offsetAtPoint(onScreen.topLeft() - QPoint(1, 1)), -1);
    }

    // Qt sends no accessibility events on the offscreen platform, so this
    // checks the notification that the window shows to a screen reader;
    // tests/outside/screen_reader_test.sh hears Orca speak it.
    void answerAndReportAreAnnouncedAndTheFocusStays()
    {
        // Empty before anything was announced. A marker text if an object named "Announcement"
        // exists but is not a notification whose parent is the window.
        const auto announced = [&] {
            const QAccessibleInterface* notification = accessible(form->findChild<QObject*>("Announcement"));
            if (notification == nullptr)
                return QString();
            if (notification->role() != QAccessible::Notification || notification->parent() != accessible(form.get()))
                return QStringLiteral("(not a notification of the window)");
            return notification->text(QAccessible::Name);
        };
        // Nothing is announced before the first answer.
        QCOMPARE(announced(), QString());

        // Space and Return both press the focused button, and each announces that press's answer:
        // "Yes" for byte 1, then "No" for byte 0.
        form->Button2->setFocus();
        ScopeDouble::SetReadyByte(1);
        QTest::keyClick(form->Button2, Qt::Key_Space);
        QCOMPARE(announced(), QStringLiteral("Yes"));
        ScopeDouble::SetReadyByte(0);
        QTest::keyClick(form->Button2, Qt::Key_Return);
        QCOMPARE(announced(), QStringLiteral("No"));
        QCOMPARE(QApplication::focusWidget(), form->Button2);

        form->Button1->setFocus();
        QTest::keyClick(form->Button1, Qt::Key_Space);
        // A report is announced as "Report: " followed by its first line: the sample-rate caption,
        // a tab, and channel 1's rate.
        const QString report = QStringLiteral("Report: Sample rate [Hz]\t%1").arg(ScopeDouble::DefaultCapture(1)[0]);
        QCOMPARE(announced(), report);
        QCOMPARE(QApplication::focusWidget(), form->Button1);

        ScopeDouble::FailNextRead("The scope does not answer."); // no report arrives
        closeMessageBoxDuring([&] { click(form->Button3); });
        // The failed read leaves the last announcement in place.
        QCOMPARE(announced(), report);
    }

    // 0x80 and 0xFF check that the top bit alone, or every bit, also counts as "Yes"; only 0 is
    // "No".
    void dataReadyShowsYesForAnyNonZeroByte_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("caption");
        QTest::newRow("0") << 0x00 << "No";
        QTest::newRow("1") << 0x01 << "Yes";
        QTest::newRow("2") << 0x02 << "Yes";
        QTest::newRow("0x80") << 0x80 << "Yes";
        QTest::newRow("0xFF") << 0xFF << "Yes";
    }

    // A read comes first, so the check can show that Data Ready? leaves the report alone. The
    // label keeps its left edge at 116 and resizes to fit its text.
    void dataReadyShowsYesForAnyNonZeroByte()
    {
        QFETCH(int, answer);
        QFETCH(QString, caption);
        click(form->Button1);
        const QString report = form->Memo1->toPlainText();

        ScopeDouble::SetReadyByte(std::uint8_t(answer));
        click(form->Button2);
        QCOMPARE(form->Label1->text(), caption);
        QCOMPARE(form->Label1->x(), 116);
        QCOMPARE(form->Label1->width(), form->Label1->sizeHint().width());
        QCOMPARE(form->Memo1->toPlainText(), report);
    }

    // The programmatic click() leaves the focus in Memo2, so the check can show a read does not
    // take it. A later CH2 read keeps the "Yes" from before.
    void readLeavesTheLabelAndTheFocusAlone()
    {
        form->Memo2->setFocus();
        form->Button1->click();
        QCOMPARE(form->Label1->text(), QStringLiteral("- - -"));
        QCOMPARE(QApplication::focusWidget(), form->Memo2);

        ScopeDouble::SetReadyByte(1);
        click(form->Button2);
        click(form->Button3);
        QCOMPARE(form->Label1->text(), QStringLiteral("Yes"));
    }

    // The planned failure is used up by a single read. Its box is critical and titled with the
    // application's name, the old report and title stay, and the next read of CH2 succeeds.
    void failedReadShowsTheMessageAndTheWindowGoesOn()
    {
        click(form->Button1);
        const QString report = form->Memo1->toPlainText();

        ScopeDouble::FailNextRead("The scope does not answer.");
        const MessageBoxSeen seen = closeMessageBoxDuring([&] { click(form->Button3); });
        QVERIFY(seen.shown);
        QCOMPARE(seen.text, QStringLiteral("The scope does not answer."));
        QCOMPARE(seen.title, QApplication::applicationName());
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(form->Memo1->toPlainText(), report);
        QCOMPARE(form->windowTitle(), QStringLiteral("Quorval.DLL demo"));

        click(form->Button3);
        QCOMPARE(form->Memo1->toPlainText(), reportText(ScopeDouble::DefaultCapture(2)));
    }

    void faultInsideTheLibraryShowsTheMessageAndTheWindowGoesOn()
    {
        click(form->Button1);
        const QString report = form->Memo1->toPlainText();

        // The message must give a hexadecimal fault address, the double's module name and a write
        // to address 0.
        ScopeDouble::FaultNextCall(ScopeDouble::Fault::NullWrite, 5);
        MessageBoxSeen seen = closeMessageBoxDuring([&] { click(form->Button3); });
        QVERIFY(seen.shown);
        QVERIFY2(QRegularExpression(QStringLiteral("^Access violation in the scope link library at address 0x[0-9a-f]+ "
                                                   "in module libQuorvalDouble\\.so: write of address 0x0$"))
                     .match(seen.text)
                     .hasMatch(),
            qPrintable(seen.text));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(form->Memo1->toPlainText(), report);

        // A fault in Data Ready? leaves the label at its initial text and the report unchanged.
        // After that, both a read and a ready query work again.
        ScopeDouble::FaultNextCall(ScopeDouble::Fault::DivisionByZero);
        seen = closeMessageBoxDuring([&] { click(form->Button2); });
        QVERIFY(seen.text.startsWith(QStringLiteral("Division by zero in the scope link library at address 0x")));
        QCOMPARE(form->Label1->text(), QStringLiteral("- - -"));
        QCOMPARE(form->Memo1->toPlainText(), report);

        click(form->Button3);
        QCOMPARE(form->Memo1->toPlainText(), reportText(ScopeDouble::DefaultCapture(2)));
        ScopeDouble::SetReadyByte(1);
        click(form->Button2);
        QCOMPARE(form->Label1->text(), QStringLiteral("Yes"));
    }

    // Each handler shows the library's failure itself: called directly,
    // outside any event that the application's last resort would catch, it
    // shows the box and lets nothing out.
    void handlersShowTheLibrarysFailuresThemselves()
    {
        // Each case names a handler by member pointer, a plan that arms the double's next call,
        // and the start the box's message must have.
        const struct {
            const char* name;
            void (TForm1::*handler)();
            std::function<void()> plan;
            QString message;
        } cases[] = {
            {"Read CH1, a thrown exception", &TForm1::Button1Click,
                [] { ScopeDouble::FailNextRead("The scope does not answer."); }, "The scope does not answer."},
            {"Read CH2, a null write", &TForm1::Button3Click,
                [] { ScopeDouble::FaultNextCall(ScopeDouble::Fault::NullWrite); }, "Access violation"},
            {"Data Ready?, a division by zero", &TForm1::Button2Click,
                [] { ScopeDouble::FaultNextCall(ScopeDouble::Fault::DivisionByZero); }, "Division by zero"},
        };
        // The handler is called straight through its member pointer, with no Qt event around it;
        // anything it throws lands in catch(...) and sets `escaped`.
        for (const auto& c : cases) {
            c.plan();
            bool escaped = false;
            const MessageBoxSeen seen = closeMessageBoxDuring([&] {
                try {
                    (form.get()->*c.handler)();
                } catch (...) {
                    escaped = true;
                }
            });
            QVERIFY2(!escaped, c.name);
            QVERIFY2(seen.shown, c.name);
            QVERIFY2(seen.text.startsWith(c.message), qPrintable(QString::fromLatin1(c.name) + ": " + seen.text));
            QCOMPARE(seen.icon, QMessageBox::Critical);
        }
    }

    // The application's last resort: a failure that no handler caught.
    void failureOfAnyKindGetsAMessage()
    {
        // The thrown int carries no message of its own, yet a box with a generic text must still
        // appear.
        struct Thrower : QObject {
            bool event(QEvent*) override { throw 42; }
        } thrower;
        const MessageBoxSeen seen = closeMessageBoxDuring([&] {
            QEvent event(QEvent::User);
            QCoreApplication::sendEvent(&thrower, &event);
        });
        QVERIFY(seen.shown);
        QCOMPARE(seen.text, QStringLiteral("An unexpected error occurred."));
    }

    // Both text boxes must keep a document margin of exactly one pixel.
    void textBoxesHaveTheClassicMargin()
    {
        for (const QPlainTextEdit* memo : {form->Memo1, form->Memo2})
            QCOMPARE(memo->document()->documentMargin(), 1.0);
    }

    // The classic face's 8-point strike: 13 pixels a line and tab stops every
    // 40 pixels.
    void textBoxesHaveTheClassicLineHeightAndTabStops()
    {
        // QFontInfo reports the family actually resolved, not the one asked for, so a substituted
        // font leads to the skip.
        const QString family = QFontInfo(form->Memo1->font()).family();
        if (family != QStringLiteral("MS Sans Serif"))
            QSKIP(qPrintable(
                QStringLiteral("the classic face is not installed (fonts-wine); the text boxes use ") + family));
        for (const QPlainTextEdit* memo : {form->Memo1, form->Memo2}) {
            QCOMPARE(memo->fontMetrics().height(), 13);
            QCOMPARE(memo->tabStopDistance(), 40.0);
        }
    }

    // Shrinking the window must bring both scroll bars; QTRY waits for the layout to catch up.
    // Growing it again must hide them, while Memo1 and the 382×403 client area keep their geometry
    // throughout.
    void resizingMovesNothingAndScrollBarsReachTheControls()
    {
        const QRect memo1 = form->Memo1->geometry();
        form->resize(200, 150);
        QTRY_VERIFY(form->verticalScrollBar()->isVisible());
        QVERIFY(form->horizontalScrollBar()->isVisible());
        form->resize(800, 600);
        QTRY_VERIFY(!form->verticalScrollBar()->isVisible());
        QCOMPARE(form->Memo1->geometry(), memo1);
        QCOMPARE(form->Memo1->parentWidget()->size(), QSize(382, 403));
    }

    // The Windows icon (app/quorval-demo.ico, from scripts/make-icon) shows
    // the window's own picture, transparent where it is: at 32 pixels as it
    // is, and at 16 and 48 pixels the same picture resampled by area, so that
    // each pixel lies within what it covers of the picture: its opacity
    // between the least and the most opaque pixel there, its colour within
    // the colours of the opaque ones.
    void windowsIconIsTheWindowsPicture()
    {
        // Converted so that the picture and each icon frame compare pixel by pixel in one format.
        const QImage picture = QImage(quorval_demo).convertToFormat(QImage::Format_ARGB32);
        const auto channels = [](QRgb pixel) {
            return std::array<int, 4>{qAlpha(pixel), qRed(pixel), qGreen(pixel), qBlue(pixel)};
        };
        // `scale` is the picture's pixels per icon pixel. At 16 pixels it is 2, so icon pixel (3,
        // 0) covers picture columns 6 and 7 of row 0. At 48 it is 2/3, so icon pixel 1 covers
        // int(0.67) = 0 up to ceil(1.33) = 2, that is picture pixels 0 and 1. Colour bounds come
        // only from covered pixels with some opacity, and one count of slack is allowed either
        // way.
        const auto withinWhatItCovers = [&](const QImage& icon, int x, int y) {
            const double scale = double(picture.width()) / icon.width();
            std::array<int, 4> low{255, 255, 255, 255}, high{0, 0, 0, 0};
            for (int sy = int(y * scale); sy < int(std::ceil((y + 1) * scale)); ++sy)
                for (int sx = int(x * scale); sx < int(std::ceil((x + 1) * scale)); ++sx) {
                    const std::array<int, 4> covered = channels(picture.pixel(sx, sy));
                    for (size_t i = 0; i < (covered[0] > 0 ? 4 : 1); ++i) {
                        low[i] = std::min(low[i], covered[i]);
                        high[i] = std::max(high[i], covered[i]);
                    }
                }
            const std::array<int, 4> pixel = channels(icon.pixel(x, y));
            // A fully transparent icon pixel has only its opacity checked. An opaque one over a
            // fully transparent area fails, since its colour bounds stay at 255 low and 0 high.
            for (size_t i = 0; i < (pixel[0] > 0 ? 4 : 1); ++i)
                if (pixel[i] < low[i] - 1 || pixel[i] > high[i] + 1)
                    return false;
            return true;
        };
        // QUORVAL_APP_DIR comes from the build; the reader steps through every frame the icon file
        // holds.
        QImageReader reader(QStringLiteral(QUORVAL_APP_DIR "/quorval-demo.ico"));
        QList<int> sizes;
        do {
            const QImage icon = reader.read().convertToFormat(QImage::Format_ARGB32);
            QVERIFY2(!icon.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(icon.width(), icon.height());
            sizes.append(icon.width());
            // The frame the same size as the picture must match it exactly; every other size goes
            // through the coverage check.
            if (icon.width() == picture.width()) {
                QCOMPARE(icon, picture);
                continue;
            }
            for (int y = 0; y < icon.height(); ++y)
                for (int x = 0; x < icon.width(); ++x)
                    QVERIFY2(withinWhatItCovers(icon, x, y),
                        qPrintable(QStringLiteral("%1 px at %2,%3").arg(icon.width()).arg(x).arg(y)));
        } while (reader.jumpToNextImage());
        // The sizes are sorted and compared in full, so exactly one frame each of 16, 32 and 48
        // pixels is allowed, with no extras.
        std::sort(sizes.begin(), sizes.end());
        QCOMPARE(sizes, QList<int>({16, 32, 48}));
    }

    // The title is the file name up to its first full stop. An all-capital name becomes first
    // letter upper, the rest lower, while mixed case is kept. A name that starts with a full stop
    // gives an empty title.
    void applicationTitleComesFromTheFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/usr/bin/quorval-demo"
                               << "quorval-demo";
        QTest::newRow("extension") << "C:/Scope/Quorval.Demo.EXE"
                                   << "Quorval";
        QTest::newRow("capitals") << "PROJECT1.EXE"
                                  << "Project1";
        QTest::newRow("leading full stop") << "/opt/.hidden"
                                           << "";
    }

    void applicationTitleComesFromTheFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(TApplication::titleFromFileName(path), title);
    }
};

int main(int argc, char* argv[])
{
    // The program's own application object must exist before the test object and must stay alive
    // through qExec, so the tests run under the same Qt setup as the program.
    TApplication application(argc, argv); // cppcheck-suppress unreadVariable ; it runs the program's Qt
    TForm1Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "TForm1Test.moc"
