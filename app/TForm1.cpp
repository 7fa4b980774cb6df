#include "TForm1.h"
#include "ui_TForm1.h"

#include "Accessibility.h"
#include "ClassicLook.h"
#include "TApplication.h"

#include "ChannelReport.h"
#include "ScopeLink.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTextBlock>

#include <algorithm>

TForm1* Form1 = nullptr;

namespace {

// The stored position, moved just enough that the whole window lies on the
// screen's available area (at a scale factor above 1 the screen is smaller
// in the window's units); the window is never resized for it.
void keepWhollyOnScreen(QWidget* window)
{
    const QScreen* screen = QGuiApplication::screenAt(window->pos());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    const auto fit = [](int start, int length, int areaStart, int areaLength) {
        return std::max(areaStart, std::min(start, areaStart + areaLength - length));
    };
    window->move(fit(frame.x(), frame.width(), available.x(), available.width()),
        fit(frame.y(), frame.height(), available.y(), available.height()));
}

// Adds each line and a line break at the end of the text, wherever the
// user's cursor is. One insertion for all of them: the text box lays the
// text out once instead of once a line, and a failure while the text is
// built leaves the box as it was, with no edit left open.
void appendLines(QPlainTextEdit* memo, const TReportLines& lines)
{
    QString text;
    for (const std::string& line : lines)
        text += QString::fromLatin1(line.data(), qsizetype(line.size())) + u'\n';
    QTextCursor end(memo->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
}

// Each handler catches what the library throws and shows it in an error
// box itself: an exception must not pass through the Qt code that called
// the handler, which is built without exceptions. The window then goes on.
template <typename Handle> void showingFailures(Handle handle)
{
    try {
        handle();
    } catch (...) {
        TApplication::showCurrentFailure();
    }
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QScrollArea(parent)
{
    InstallAccessibleInterfaces();
    Ui::TForm1 form;
    form.setupUi(this);
    Memo1 = form.Memo1;
    Button1 = form.Button1;
    Button3 = form.Button3;
    Memo2 = form.Memo2;
    Button2 = form.Button2;
    Label1 = form.Label1;
    SetReadingOrder({Button1, Button3, Memo2, Button2, Label1, Memo1});
    PressOnEnter({Button1, Button3, Button2});

    ClassicLook::matchEditControls({Memo1, Memo2});
    Label1->adjustSize();
    keepWhollyOnScreen(this);
}

void TForm1::Button1Click()
{
    showingFailures([this] { ReadChannel(ScopeLink::ReadCh1); });
}

void TForm1::Button3Click()
{
    showingFailures([this] { ReadChannel(ScopeLink::ReadCh2); });
}

void TForm1::Button2Click()
{
    showingFailures([this] {
        Label1->setText(ScopeLink::DataReady() ? QStringLiteral("Yes") : QStringLiteral("No"));
        Label1->adjustSize(); // the label fits its caption; its left edge stays
        Announce(this, Label1->text());
    });
}

// Read first, then replace the report: while the library works, and when it
// fails, Memo1 still shows the previous report.
void TForm1::ReadChannel(void (*read)())
{
    read();
    Memo1->clear();
    appendLines(Memo1, FormatChannelReport(ScopeLink::CaptureRecord));
    Announce(this, Memo1->accessibleName() + QStringLiteral(": ") + Memo1->document()->firstBlock().text());
}
