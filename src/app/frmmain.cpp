#include "frmmain.h"

#include "filelistview.h"

#include "platform/accessiblepace.h"
#include "platform/dirlister.h"
#include "platform/focusmark.h"
#include "platform/latekeys.h"
#include "platform/eventpump.h"
#include "platform/folderpicker.h"
#include "platform/messageservice.h"
#include "platform/settingsstore.h"
#include "platform/statusline.h"
#include "rename/renamerun.h"
#include "scan/filelistmodel.h"
#include "scan/folderscan.h"
#include "settings/recentfolders.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeView>

namespace {

constexpr int kClientWidth = 8985;
constexpr int kClientHeight = 4170;
constexpr int kColumnWidths[FileListModel::ColumnCount] = {2000, 2800, 3700};
const QString kFontFamily = QStringLiteral("Tahoma");
// Where Tahoma is missing: a face with Arial's metrics, narrower than
// Tahoma, so every caption keeps within the controls drawn for Tahoma.
const QString kFallbackFontFamily = QStringLiteral("Liberation Sans");
constexpr qreal kFontPoints = 8.25;

// A plain top-level widget is exposed as a pane ("filler"); the window is
// exposed as a frame named by its caption.
QAccessibleInterface *windowAccessible(const QString &, QObject *object)
{
    auto *window = dynamic_cast<FrmMain *>(object);
    return window ? new QAccessibleWidget(window, QAccessible::Window) : nullptr;
}

} // namespace

int FrmMain::px(int twips)
{
    return qRound(twips / 15.0);
}

FrmMain::FrmMain(const FrmMainServices &services, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmMain"));
    if (!services.messages)
        m_ownMessages = std::make_unique<QtMessageService>(this);
    if (!services.picker)
        m_ownPicker = std::make_unique<QtFolderPicker>();
    if (!services.store)
        m_ownStore = std::make_unique<SettingsStore>();
    if (!services.pump)
        m_ownPump = std::make_unique<EventPump>();
    m_messages = services.messages ? services.messages : m_ownMessages.get();
    m_picker = services.picker ? services.picker : m_ownPicker.get();
    m_store = services.store ? services.store : m_ownStore.get();
    m_pump = services.pump ? services.pump : m_ownPump.get();

    static const bool accessibleInstalled = (QAccessible::installFactory(windowAccessible), true);
    AccessiblePace::install();
    // Watching input from the start: the window system's clock is tied to
    // ours before the first message box needs it.
    LateKeys::instance();
    Q_UNUSED(accessibleInstalled);
    setWindowTitle(kWindowCaption);
    setWindowIcon(QIcon(QStringLiteral(":/icons/quorbel-log-parser.png")));
    applyFont();
    setFixedSize(px(kClientWidth), px(kClientHeight));
    buildControls();
    centreOnScreen();
    Form_Load();
}

FrmMain::~FrmMain() = default;

void FrmMain::applyFont()
{
    setFont(windowFont());
}

QFont FrmMain::windowFont()
{
    // The layout was drawn for Tahoma.
    const QStringList installed = QFontDatabase::families();
    QFont font = installed.contains(kFontFamily)           ? QFont(kFontFamily)
                 : installed.contains(kFallbackFontFamily) ? QFont(kFallbackFontFamily)
                                                           : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(kFontPoints);
    return font;
}

void FrmMain::buildControls()
{
    const auto place = [](QWidget *w, const char *name, int left, int top, int width, int height) {
        w->setObjectName(QLatin1String(name));
        w->setGeometry(px(left), px(top), px(width), px(height));
    };

    m_controls.lblFolder = new QLabel(kFolderLabelText, this);
    place(m_controls.lblFolder, "lblFolder", 60, 60, 1095, 255);

    m_controls.cboFolder = new QComboBox(this);
    m_controls.cboFolder->setEditable(true);
    m_controls.cboFolder->setInsertPolicy(QComboBox::NoInsert);
    // The box holds what the user typed: completion would turn a folder that
    // does not exist into one that does. Without a completer, Enter matches
    // recent folders case-sensitively, so folders differing only in case stay apart.
    m_controls.cboFolder->setCompleter(nullptr);
    m_controls.cboFolder->setToolTip(kFolderTip);
    place(m_controls.cboFolder, "cboFolder", 1140, 0, 7455, 315);
    m_controls.lblFolder->setBuddy(m_controls.cboFolder);

    m_controls.cmdSelFolder = new QPushButton(kSelFolderText, this);
    m_controls.cmdSelFolder->setToolTip(kSelFolderTip);
    m_controls.cmdSelFolder->setAccessibleName(kSelFolderTip);
    place(m_controls.cmdSelFolder, "cmdSelFolder", 8640, 0, 315, 315);

    m_controls.files = new FileListModel(this);
    m_controls.files->setTakenIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning), kTakenIconText);
    auto *tree = new FileListView(this);
    m_controls.lvFiles = tree;
    tree->setModel(m_controls.files);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setItemsExpandable(false);
    // The focus is drawn on the cell in hand, which Left and Right move.
    tree->setAllColumnsShowFocus(false);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionsMovable(false);
    for (int column = 0; column < FileListModel::ColumnCount; ++column)
        tree->setColumnWidth(column, px(kColumnWidths[column]));
    tree->setToolTip(kFilesTip);
    tree->setAccessibleName(kFilesTip);
    place(tree, "lvFiles", 60, 360, 8895, 3375);

    m_controls.pbStatus = new QProgressBar(this);
    m_controls.pbStatus->setTextVisible(false);
    m_controls.pbStatus->setRange(0, 100);
    m_controls.pbStatus->setValue(0);
    m_controls.pbStatus->setAccessibleName(kProgressName);
    place(m_controls.pbStatus, "pbStatus", 60, 3780, 5655, 195);

    // A status bar to a screen reader, named by its full text and announcing it.
    m_controls.lblStatus = new StatusLine(this);
    place(m_controls.lblStatus, "lblStatus", 60, 3960, 5655, 195);

    m_controls.cmdReload = new QPushButton(kReloadText, this);
    m_controls.cmdReload->setToolTip(kReloadTip);
    place(m_controls.cmdReload, "cmdReload", 5760, 3780, 1575, 375);

    m_controls.cmdRename = new QPushButton(kRenameText, this);
    m_controls.cmdRename->setToolTip(kRenameTip);
    place(m_controls.cmdRename, "cmdRename", 7380, 3780, 1575, 375);

    // Lists the folder for the scan; it is not a widget and never shows.
    m_controls.lstFiles = new DirectoryLister(this);
    m_controls.lstFiles->setObjectName(QStringLiteral("lstFiles"));

    // Enter presses the focused button, as Space does.
    for (QPushButton *button : {m_controls.cmdSelFolder, m_controls.cmdReload, m_controls.cmdRename})
        button->setAutoDefault(true);

    FocusMarkStyle *focusMark = FocusMarkStyle::instance();
    for (QWidget *control : std::initializer_list<QWidget *>{m_controls.cboFolder, m_controls.cmdSelFolder, tree,
                                                              m_controls.cmdReload, m_controls.cmdRename})
        control->setStyle(focusMark);

    setTabOrder(m_controls.cboFolder, m_controls.cmdSelFolder);
    setTabOrder(m_controls.cmdSelFolder, tree);
    setTabOrder(tree, m_controls.cmdReload);
    setTabOrder(m_controls.cmdReload, m_controls.cmdRename);

    m_controls.messages = m_messages;
    m_controls.pump = m_pump;
    m_controls.state = &m_state;

    connect(m_controls.cmdReload, &QPushButton::clicked, this, &FrmMain::cmdReload_Click);
    connect(m_controls.cmdRename, &QPushButton::clicked, this, &FrmMain::cmdRename_Click);
    connect(m_controls.cmdSelFolder, &QPushButton::clicked, this, &FrmMain::cmdSelFolder_Click);
}

void FrmMain::centreOnScreen()
{
    const QScreen *where = screen();
    if (!where)
        return;
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                    where->availableGeometry()));
}

void FrmMain::Form_Load()
{
    restoreFolders(*m_controls.cboFolder, *m_controls.lblStatus, *m_store);
}

void FrmMain::Form_Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    if (!saveFolders(*m_controls.cboFolder, *m_store))
        m_messages->show(MessageStyle::Warning, kSettingsNotSavedText);
}

template <typename Operation>
void FrmMain::runExclusive(Operation operation)
{
    // The buttons stay enabled while an operation pumps events; a click then
    // must not start a second operation over the same controls.
    if (m_state.busy || m_unloaded)
        return;
    m_state.busy = true;
    m_state.stopRequested = false;
    operation();
    m_state.busy = false;
    m_state.stopRequested = false;
    if (m_closePending)
        close();
}

void FrmMain::cmdReload_Click()
{
    runExclusive([this] { scanFolder(m_controls); });
}

void FrmMain::cmdRename_Click()
{
    runExclusive([this] { runRename(m_controls); });
}

void FrmMain::cmdSelFolder_Click()
{
    runExclusive([this] {
        const QString folder = m_picker->fBrowseForFolder(this, kPickerPrompt, m_controls.cboFolder->currentText());
        if (folder.isEmpty())
            return;
        m_controls.cboFolder->setEditText(folder);
        AddRecentFolder(*m_controls.cboFolder, m_controls.cboFolder->currentText());
    });
}

void FrmMain::closeEvent(QCloseEvent *event)
{
    if (m_state.busy) {
        // Closing now would pull the controls from under the operation: ask
        // it to stop after the file in hand and close once it has.
        m_state.stopRequested = true;
        m_closePending = true;
        event->ignore();
        return;
    }
    Form_Unload();
    event->accept();
}
