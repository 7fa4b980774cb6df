#include "TForm1.h"
#include "ui_TForm1.h"

#include "ChannelReport.h"
#include "ScopeLink.h"

TForm1* Form1 = nullptr;

namespace {

// A text box shows TAB characters at every 8 average character widths.
void useStandardTabStops(QPlainTextEdit* memo)
{
    memo->setTabStopDistance(8 * memo->fontMetrics().averageCharWidth());
}

// Adds each line and a line break at the end of the text, wherever the
// user's cursor is. One edit block for all of them: the text box lays the
// text out once instead of once a line.
void appendLines(QPlainTextEdit* memo, const TReportLines& lines)
{
    QTextCursor end(memo->document());
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    for (const std::string& line : lines)
        end.insertText(QString::fromLatin1(line.data(), qsizetype(line.size())) + u'\n');
    end.endEditBlock();
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QScrollArea(parent)
{
    Ui::TForm1 form;
    form.setupUi(this);
    Memo1 = form.Memo1;
    Button1 = form.Button1;
    Button3 = form.Button3;
    Memo2 = form.Memo2;
    Button2 = form.Button2;
    Label1 = form.Label1;

    // The window's font comes from its style sheet, applied when polished.
    ensurePolished();
    useStandardTabStops(Memo1);
    useStandardTabStops(Memo2);
    Label1->adjustSize();
}

void TForm1::Button1Click()
{
    ReadChannel(ScopeLink::ReadCh1);
}

void TForm1::Button3Click()
{
    ReadChannel(ScopeLink::ReadCh2);
}

void TForm1::Button2Click()
{
    Label1->setText(ScopeLink::DataReady() ? QStringLiteral("Yes") : QStringLiteral("No"));
    Label1->adjustSize(); // the label fits its caption; its left edge stays
}

// Read first, then replace the report: while the library works, and when it
// fails, Memo1 still shows the previous report.
void TForm1::ReadChannel(void (*read)())
{
    read();
    Memo1->clear();
    appendLines(Memo1, FormatChannelReport(ScopeLink::CaptureRecord));
}
