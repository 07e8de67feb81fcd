#include "frmmain.h"

#include "platform/apptitle.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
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
