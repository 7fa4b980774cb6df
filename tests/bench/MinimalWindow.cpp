// The floor for start-up time and memory: the least Qt Widgets program with
// one window of the demo's size and title.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(382, 403);
    window.setWindowTitle(QStringLiteral("Quorval.DLL demo"));
    window.show();
    return application.exec();
}
