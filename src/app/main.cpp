#include "frmmain.h"

#include "platform/apptitle.h"

#include <QApplication>
#include <QIcon>

#ifdef Q_OS_WIN
#include <windows.h>

// Under Wine, Qt's GDI font engine loses pixels of letters: Wine draws some
// glyphs a column left of, or a row above, the box its GetGlyphOutline
// reports, and Qt draws each glyph into an image of that box (Tahoma at
// 16 px loses the stems of "6", "L", "4"; at 11 px the top of "f"). Qt's own
// FreeType engine measures and draws alike. Windows itself keeps Qt's
// default engine; an explicit platform choice is left as it is.
static void preferWholeLettersUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll && GetProcAddress(ntdll, "wine_get_version") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
}
#endif

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    preferWholeLettersUnderWine();
#endif
    // The program has no command line: not even the toolkit's own options
    // (-style, -stylesheet, -platform, -reverse…) are taken from it, so the
    // toolkit sees the program's name alone. Its environment variables
    // (QT_QPA_PLATFORM, QT_SCALE_FACTOR…) still apply.
    int toolkitArgc = argc > 0 ? 1 : 0;
    char *toolkitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication app(toolkitArgc, toolkitArgv);
    QApplication::setApplicationName(kAppTitle);
    QApplication::setDesktopFileName(QStringLiteral("quorbel-log-parser"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quorbel-log-parser.png")));
    FrmMain window;
    window.show();
    return app.exec();
}
