// A whole read in the window on the simulated scope (a click on "Read CH1"
// until Memo1 holds the report) against setPlainText of the same 25 lines
// into a bare QPlainTextEdit of the same size. Offscreen platform.
#include "TApplication.h"
#include "TForm1.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include <benchmark/benchmark.h>

namespace {

TForm1* form = nullptr;

void ReadInWindow(benchmark::State& state)
{
    for ([[maybe_unused]] auto _ : state)
        form->Button1->click();
}
BENCHMARK(ReadInWindow);

void SetPlainText(benchmark::State& state)
{
    form->Button1->click();
    const QString report = form->Memo1->toPlainText();
    QPlainTextEdit memo;
    memo.setGeometry(form->Memo1->geometry());
    memo.show();
    for ([[maybe_unused]] auto _ : state)
        memo.setPlainText(report);
}
BENCHMARK(SetPlainText);

} // namespace

int main(int argc, char* argv[])
{
    benchmark::Initialize(&argc, argv);
    int toolkitArgc = 1;
    TApplication application(toolkitArgc, argv); // cppcheck-suppress unreadVariable ; it runs Qt
    TForm1 window;
    window.show();
    form = &window;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    form = nullptr;
    return 0;
}
