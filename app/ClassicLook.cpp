#include "ClassicLook.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPlainTextEdit>

#if defined(Q_OS_WIN) && QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <qpa/qplatformfontdatabase.h>
#endif

namespace {

const QString classicFamily = QStringLiteral("MS Sans Serif");

// Windows has the classic face, and Tahoma, a scalable face that every
// Windows has, as wide at 10 pixels as the classic face to a pixel on the
// form's lines. Elsewhere Debian's fonts-wine ships a metric twin of the
// classic face (see findClassicFace) and DejaVu Sans Condensed scales.
#ifdef Q_OS_WIN
const QString scalableFamily = QStringLiteral("Tahoma");
#else
const QString scalableFamily = QStringLiteral("DejaVu Sans Condensed");
#endif

// The classic face is a bitmap face: it has its 8-point strike only at the
// form's own scale. At any other device pixel ratio, and where the classic
// face is missing, the form uses a scalable face at 10 pixels whose widths
// stay within the classic face's, so that no line wraps that does not wrap
// at scale 1.
bool atFormScale()
{
    return qGuiApp->devicePixelRatio() == 1.0;
}

#ifdef Q_OS_WIN
// Qt 6 made the font database's functions static.
bool classicFaceInstalled()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return QFontDatabase().hasFamily(classicFamily);
#else
    return QFontDatabase::hasFamily(classicFamily);
#endif
}
#endif

// A text box as the classic edit control draws it: a margin of 1 pixel
// inside its border, and tab stops every 32 dialog units, which is 8 average
// character widths. The average is taken from the glyphs, as the classic
// width of "x": the bitmap face's own table gives a wrong average.
void matchEditControl(QPlainTextEdit* textBox)
{
    textBox->document()->setDocumentMargin(1);
    textBox->setTabStopDistance(8 * textBox->fontMetrics().horizontalAdvance(u'x'));
}

#ifdef Q_OS_WIN
// Qt 5 lists a bitmap face's strikes by their line height (13, 16, 20
// pixels), snaps a request to the nearest of them and hands that to Windows
// as a character height: 11 pixels become 13, and Windows picks the strike
// whose characters are 13 pixels high, the 16-pixel line. Listed as scalable
// as well, the face is asked for at the requested 11 pixels, which is the
// 13-pixel strike, the form's.
bool findClassicFace()
{
    if (!atFormScale() || !classicFaceInstalled())
        return false;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QSupportedWritingSystems latin;
    latin.setSupported(QFontDatabase::Latin);
    QPlatformFontDatabase::registerFont(classicFamily, QString(), QString(), QFont::Normal, QFont::StyleNormal,
        QFont::Unstretched, false, true, 0, false, latin, nullptr);
#endif
    return true;
}
#else
// The classic face's twin in Debian's fonts-wine is a bitmap face whose
// 13-pixel strike is the 8-point face (ascent 11, descent 2). It lies outside
// fontconfig's folders, and fontconfig rejects bitmap faces, so it is loaded
// here; whether it loaded says whether the face is there, which spares
// asking fontconfig for the family.
bool findClassicFace()
{
    return atFormScale()
        && QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf")) != -1;
}
#endif

} // namespace

// The application's face, not the window's: every widget is then made with
// it, and lays its text out once, where a face given to the window after
// its widgets would have each of them lay its text out again. Without these
// faces, Qt's own fallback is used.
void ClassicLook::setFace()
{
    QFont face = QApplication::font();
    if (findClassicFace()) {
        face.setFamily(classicFamily);
        face.setPixelSize(11);
    } else {
        face.setFamily(scalableFamily);
        face.setPixelSize(10);
    }
    QApplication::setFont(face);
}

void ClassicLook::matchEditControls(std::initializer_list<QPlainTextEdit*> textBoxes)
{
    for (QPlainTextEdit* textBox : textBoxes)
        matchEditControl(textBox);
}
