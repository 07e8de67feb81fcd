#include "frmmain.h"

#include "platform/apptitle.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(kAppTitle);
    QApplication::setDesktopFileName(QStringLiteral("quorbel-log-parser"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quorbel-log-parser.png")));
    FrmMain window;
    window.show();
    return app.exec();
}
