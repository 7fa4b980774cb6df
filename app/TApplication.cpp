#include "TApplication.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QMessageBox>

#include <exception>

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // The name, not the display name: Qt would append a display name to the
    // window's own title.
    setApplicationName(titleFromFileName(applicationFilePath()));
    setWindowIcon(QIcon(QStringLiteral(":/quorval-demo.xpm")));
    findClassicFace();
}

// The form's face is "MS Sans Serif" at 8 points, 11 pixels high without its
// internal leading. Windows has it. Elsewhere Debian's fonts-wine ships a
// metric twin: a bitmap face whose 13-pixel strike is the 8-point face
// (ascent 11, descent 2). It lies outside fontconfig's folders, and
// fontconfig rejects bitmap faces, so it is loaded here. A bitmap face cannot
// scale, so at any other device pixel ratio the form uses DejaVu Sans
// Condensed at 10 pixels, a scalable face whose widths stay within the
// classic face's: no line wraps that does not wrap at scale 1. Without these
// fonts, Qt's own fallback is used.
void TApplication::findClassicFace()
{
#ifndef Q_OS_WIN
    if (devicePixelRatio() == 1.0)
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf"));
#endif
}

QFont TApplication::classicFace(QFont formFace)
{
#ifndef Q_OS_WIN
    formFace.setPixelSize(11);
    if (qGuiApp->devicePixelRatio() != 1.0) {
        formFace.setFamily(QStringLiteral("DejaVu Sans Condensed"));
        formFace.setPixelSize(10);
    }
#endif
    return formFace;
}

QString TApplication::titleFromFileName(const QString& path)
{
    const QString name = QFileInfo(path).fileName().section(u'.', 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        showFailure(QString::fromLocal8Bit(failure.what()));
    } catch (...) {
        showFailure(QStringLiteral("An unexpected error occurred."));
    }
    return true;
}

void TApplication::showFailure(const QString& message)
{
    QMessageBox::critical(activeWindow(), applicationName(), message);
}
