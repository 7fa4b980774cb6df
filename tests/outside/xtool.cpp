// What a user's desktop does to a program from outside, on an X display:
//   xtool close WINDOW  sends WM_DELETE_WINDOW, as a window manager does when
//                       the user closes the window
//   xtool shot FILE [WINDOW]
//                       saves the whole screen, or only the window, as a PNG
//                       picture
#include <QImage> // before Xlib, whose macros clash with Qt

#include "CloseWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int saveShot(Display* display, Window window, const char* file)
{
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    XImage* shot
        = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!shot)
        return 1;
    QImage image(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
            image.setPixel(x, y, unsigned(XGetPixel(shot, x, y)) | 0xFF000000u);
    XDestroyImage(shot);
    return image.save(QString::fromLocal8Bit(file), "PNG") ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: xtool close WINDOW | xtool shot FILE [WINDOW]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "xtool: cannot open the display\n");
        return 1;
    }
    int status = 2;
    if (std::strcmp(argv[1], "close") == 0) {
        closeWindow(display, Window(std::strtoul(argv[2], nullptr, 0)));
        status = 0;
    } else if (std::strcmp(argv[1], "shot") == 0)
        status = saveShot(
            display, argc == 4 ? Window(std::strtoul(argv[3], nullptr, 0)) : DefaultRootWindow(display), argv[2]);
    XCloseDisplay(display);
    return status;
}
