#pragma once

#include <QApplication>
#include <QFont>

// The application object. Where Qt's defaults differ from what the program
// promises, this layer makes up the difference: the application's title comes
// from the program file's name, the window's classic face is found where the
// system does not list it, and a failure raised in an event handler is shown
// in a message box, after which the window goes on working.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // "quorval-demo" for ".../quorval-demo": the file name without its
    // folder, cut before its first full stop, all but the first character
    // in lower case.
    static QString titleFromFileName(const QString& path);

    // The form's face (its .ui gives "MS Sans Serif", 8 points) as this
    // system can show it; see TApplication.cpp.
    static QFont classicFace(QFont formFace);

private:
    void findClassicFace();
    void showFailure(const QString& message);
};
