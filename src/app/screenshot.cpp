// Opens the window on a folder, scans it, puts the keyboard focus on the
// second row and saves a picture of the window. Settings go to a throwaway
// file so that the user's own stay untouched.
#include "frmmain.h"

#include "platform/settingsstore.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTreeView>
#include <QTemporaryDir>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 3) {
        QTextStream(stderr) << "usage: qlp_screenshot FOLDER OUTPUT.png\n";
        return 2;
    }
    QTemporaryDir scratch;
    SettingsStore store(scratch.filePath(QStringLiteral("settings.ini")));
    FrmMain window({.store = &store});
    window.show();
    auto *folder = window.findChild<QComboBox *>(QStringLiteral("cboFolder"));
    folder->setEditText(QString::fromLocal8Bit(argv[1]));
    window.findChild<QPushButton *>(QStringLiteral("cmdReload"))->click();
    window.activateWindow();
    QApplication::processEvents();
    auto *list = window.findChild<QTreeView *>(QStringLiteral("lvFiles"));
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(list->model()->index(1, 0));
    QApplication::processEvents();
    if (!window.grab().save(QString::fromLocal8Bit(argv[2]))) {
        QTextStream(stderr) << "cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
