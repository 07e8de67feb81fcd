#pragma once

#include "app/frmmain.h"
#include "platform/settingsstore.h"

#include "scriptedpicker.h"
#include "scriptedservices.h"

#include <QApplication>
#include <QComboBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The real window, shown offscreen, over a settings file in a temporary
// folder, with scripted message boxes, folder picker and event pump.
struct WindowFixture
{
    QTemporaryDir dir;
    SettingsStore store{dir.filePath("settings.ini")};
    ScriptedMessages messages;
    ScriptedPicker picker;
    ProbePump pump;
    std::unique_ptr<FrmMain> window;

    // Opens the window; `realBoxes` leaves the message boxes to the window.
    void open(bool realBoxes = false) { open(pump, realBoxes); }
    // The same with another event pump in place of the probe.
    void open(EventPump &eventPump, bool realBoxes = false)
    {
        FrmMainServices services{realBoxes ? nullptr : &messages, &picker, &store, &eventPump};
        window = std::make_unique<FrmMain>(services);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Lists `folder` as the user does: typed into the box, then Reload List.
    void listFolder(const QString &folder) const
    {
        folderBox()->setEditText(folder);
        QTest::mouseClick(child<QWidget>("cmdReload"), Qt::LeftButton);
    }

    template <typename T>
    T *child(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }
    QComboBox *folderBox() const { return child<QComboBox>("cboFolder"); }

    QStringList recentList() const
    {
        QStringList out;
        for (int i = 0; i < folderBox()->count(); ++i)
            out << folderBox()->itemText(i);
        return out;
    }

    // What the settings file holds on disk, section/key to value, as
    // QSettings reads it.
    QSettings::SettingsMap savedOnDisk() const
    {
        QSettings::SettingsMap map;
        const QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
        for (const QString &key : settings.allKeys())
            map.insert(key, settings.value(key));
        return map;
    }
};
