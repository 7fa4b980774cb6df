// A second floor for start-up time and memory: the demo's six controls, at
// their places, with their texts and in the program's face (ClassicLook, as
// the program sets it), built in code with no form description, icon,
// accessibility set-up or link library. Against it, the demo's own layer
// shows; against MinimalWindow, what text controls cost in Qt.
#include "ClassicLook.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    ClassicLook::setFace();
    QWidget window;
    window.resize(382, 403);
    window.setWindowTitle(QStringLiteral("Quorval.DLL demo"));
    auto* label = new QLabel(QStringLiteral("- - -"), &window);
    label->move(116, 296);
    (new QPlainTextEdit(&window))->setGeometry(196, 8, 181, 389);
    (new QPushButton(QStringLiteral("Read CH1"), &window))->setGeometry(4, 8, 85, 25);
    (new QPushButton(QStringLiteral("Read CH2"), &window))->setGeometry(104, 8, 85, 25);
    auto* help = new QPlainTextEdit(
        QStringLiteral("This demonstration program reads the \nsettings and the data from the PC \n"
                       "oscilloscopes MVR240, MVR640, \nT2746 or MVRX2800.\n"),
        &window);
    help->setGeometry(4, 52, 185, 229);
    (new QPushButton(QStringLiteral("Data Ready?"), &window))->setGeometry(12, 292, 93, 29);
    window.show();
    return application.exec();
}
