#include "TApplication.h"

#include "ClassicLook.h"
#include "quorval-demo.xpm"

#include <QClipboard>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QShortcut>

#include <exception>

namespace {

// The message of the exception being handled.
QString messageOfCurrentFailure()
{
    try {
        throw;
    } catch (const std::exception& failure) {
        return QString::fromLocal8Bit(failure.what());
    } catch (...) {
        return QStringLiteral("An unexpected error occurred.");
    }
}

} // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // The name, not the display name: Qt would append a display name to the
    // window's own title.
    setApplicationName(titleFromFileName(applicationFilePath()));
    // From the picture compiled in: a file or resource would have Qt's image
    // reader load its format plugins to find which one reads it.
    setWindowIcon(QIcon(QPixmap(quorval_demo)));
    ClassicLook::setFace();
}

// Scale factors as they are, 1.5 at 144 dpi: rounded to whole numbers, the
// window would be as large at 144 dpi as at 192.
void TApplication::scaleWithScreen()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#endif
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
    } catch (...) {
        showCurrentFailure();
    }
    return true;
}

void TApplication::showCurrentFailure()
{
    QMessageBox box(
        QMessageBox::Critical, applicationName(), messageOfCurrentFailure(), QMessageBox::Ok, activeWindow());
    // Ctrl+C copies the message, as Windows' message boxes do, where Qt's
    // box does it itself.
#ifndef Q_OS_WIN
    const QShortcut copy(QKeySequence::Copy, &box, [&box] { QGuiApplication::clipboard()->setText(box.text()); });
#endif
    box.exec();
}
