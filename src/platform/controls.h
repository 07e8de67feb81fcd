#pragma once

class DirectoryLister;
class EventPump;
class FileListModel;
class MessageService;
class QAbstractItemView;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class StatusLine;

// Whether an operation is under way, and whether the window asked it to stop
// at the next safe point (after the file in hand).
struct OperationState
{
    bool busy = false;
    bool stopRequested = false;
};

// The window's controls, its one store of them, and the services the
// operations work with. The window owns the real ones; tests build the same
// from widgets that are never shown.
struct Controls
{
    QComboBox *cboFolder = nullptr;
    QAbstractItemView *lvFiles = nullptr; // the view over `files`
    FileListModel *files = nullptr;
    StatusLine *lblStatus = nullptr;
    QProgressBar *pbStatus = nullptr;
    DirectoryLister *lstFiles = nullptr;
    MessageService *messages = nullptr;
    EventPump *pump = nullptr;
    OperationState *state = nullptr;
    // The rest of the window, which no operation works on.
    QLabel *lblFolder = nullptr;
    QPushButton *cmdSelFolder = nullptr;
    QPushButton *cmdReload = nullptr;
    QPushButton *cmdRename = nullptr;
};
