#pragma once

#include <QApplication>

// The application object. Where Qt's defaults differ from what the program
// promises, this layer makes up the difference: the application's title comes
// from the program file's name, the classic face is the application's, found
// where the system does not offer it (ClassicLook), the window scales with
// the screen's resolution, and a failure is shown in a message box, after
// which the window goes on working.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);

    // Qt 6 scales windows with the screen's resolution by itself; Qt 5 only
    // when asked before the application object exists. Call it first.
    static void scaleWithScreen();

    // The last resort for a failure that no handler of ours caught: Qt's
    // own code, built without exceptions, does not support one passing
    // through it, so the window's handlers catch theirs (TForm1). One that
    // got here all the same is shown rather than ending the program.
    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the failure being handled, the exception of the enclosing catch
    // block, in an error box titled with the application's name.
    // Ctrl+C in the box copies its message.
    static void showCurrentFailure();

    // "quorval-demo" for ".../quorval-demo": the file name without its
    // folder, cut before its first full stop, all but the first character
    // in lower case.
    static QString titleFromFileName(const QString& path);
};
