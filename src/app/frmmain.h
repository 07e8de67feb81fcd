#pragma once

#include "platform/controls.h"
#include "texts/texts.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <memory>

class EventPump;
class FileListModel;
class FolderPicker;
class MessageService;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeView;
class SettingsStore;

// What the window works with besides its widgets. Any left empty is made by
// the window itself: message boxes over the window, the system's folder
// picker, the user's settings store, a pump once per frame.
struct FrmMainServices
{
    MessageService *messages = nullptr;
    FolderPicker *picker = nullptr;
    SettingsStore *store = nullptr;
    EventPump *pump = nullptr;
};

// The program's one window. Constructing it runs start-up (recent folders
// and last folder from the store); closing it runs shut-down (saves them).
class FrmMain : public QWidget
{
public:
    explicit FrmMain(const FrmMainServices &services = {}, QWidget *parent = nullptr);
    ~FrmMain() override;

    // Twips to device-independent pixels: 15 twips per pixel at 96 DPI.
    static int px(int twips);
    // Tahoma where it is installed, else a face that fits the same layout.
    static QFont windowFont();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void applyFont();
    void centreOnScreen();

    void Form_Load();
    void Form_Unload();
    void cmdReload_Click();
    void cmdRename_Click();
    void cmdSelFolder_Click();
    // Runs one operation unless another is under way; a close asked for
    // meanwhile is carried out once it has stopped.
    template <typename Operation>
    void runExclusive(Operation operation);

    std::unique_ptr<MessageService> m_ownMessages;
    std::unique_ptr<FolderPicker> m_ownPicker;
    std::unique_ptr<SettingsStore> m_ownStore;
    std::unique_ptr<EventPump> m_ownPump;
    MessageService *m_messages;
    FolderPicker *m_picker;
    SettingsStore *m_store;
    EventPump *m_pump;


    OperationState m_state;
    Controls m_controls;
    bool m_closePending = false;
    bool m_unloaded = false;
};
