#include "TApplication.h"
#include "TForm1.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Without a display, Qt fails to load its platform plugin and aborts,
// advising to reinstall the program: where no variable names a display or a
// platform, the program says so itself before Qt tries.
bool noDisplayNamed()
{
#ifdef Q_OS_LINUX
    const auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return !value || !*value;
    };
    return unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("QT_QPA_PLATFORM");
#else
    return false;
#endif
}

} // namespace

int main(int, char* argv[])
{
    if (noDisplayNamed()) {
        std::fprintf(stderr,
            "%s: no display to show the window on (DISPLAY is not set); run it in a desktop session, "
            "or over ssh -X\n",
            argv[0]);
        return 1;
    }
    TApplication::scaleWithScreen();
    // The program takes no command line: Qt is handed only the program's name.
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    TApplication application(toolkitArgc, toolkitArgv);

    TForm1 form;
    Form1 = &form;
    form.show();
    const int exitCode = application.exec();
    Form1 = nullptr; // the window ends with main
    return exitCode;
}
