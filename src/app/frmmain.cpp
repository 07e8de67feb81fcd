#include "frmmain.h"

#include "platform/dirlister.h"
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
#include <QCompleter>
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

    m_lblFolder = new QLabel(kFolderLabelText, this);
    place(m_lblFolder, "lblFolder", 60, 60, 1095, 255);

    m_cboFolder = new QComboBox(this);
    m_cboFolder->setEditable(true);
    m_cboFolder->setInsertPolicy(QComboBox::NoInsert);
    // Folders that differ only in case are different entries; completion and
    // Enter must not turn one into the other.
    m_cboFolder->completer()->setCaseSensitivity(Qt::CaseSensitive);
    m_cboFolder->setToolTip(kFolderTip);
    place(m_cboFolder, "cboFolder", 1140, 0, 7455, 315);
    m_lblFolder->setBuddy(m_cboFolder);

    m_cmdSelFolder = new QPushButton(kSelFolderText, this);
    m_cmdSelFolder->setToolTip(kSelFolderTip);
    m_cmdSelFolder->setAccessibleName(kSelFolderTip);
    place(m_cmdSelFolder, "cmdSelFolder", 8640, 0, 315, 315);

    m_files = new FileListModel(this);
    m_files->setTakenIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    m_lvFiles = new QTreeView(this);
    m_lvFiles->setModel(m_files);
    m_lvFiles->setRootIsDecorated(false);
    m_lvFiles->setUniformRowHeights(true);
    m_lvFiles->setItemsExpandable(false);
    m_lvFiles->setAllColumnsShowFocus(true);
    m_lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lvFiles->header()->setStretchLastSection(false);
    m_lvFiles->header()->setSectionsMovable(false);
    for (int column = 0; column < FileListModel::ColumnCount; ++column)
        m_lvFiles->setColumnWidth(column, px(kColumnWidths[column]));
    m_lvFiles->setToolTip(kFilesTip);
    m_lvFiles->setAccessibleName(kFilesTip);
    place(m_lvFiles, "lvFiles", 60, 360, 8895, 3375);

    m_pbStatus = new QProgressBar(this);
    m_pbStatus->setTextVisible(false);
    m_pbStatus->setRange(0, 100);
    m_pbStatus->setValue(0);
    m_pbStatus->setAccessibleName(kProgressName);
    place(m_pbStatus, "pbStatus", 60, 3780, 5655, 195);

    // No accessible name of its own: a screen reader reads the status text.
    m_lblStatus = new StatusLine(this);
    place(m_lblStatus, "lblStatus", 60, 3960, 5655, 195);

    m_cmdReload = new QPushButton(kReloadText, this);
    m_cmdReload->setToolTip(kReloadTip);
    place(m_cmdReload, "cmdReload", 5760, 3780, 1575, 375);

    m_cmdRename = new QPushButton(kRenameText, this);
    m_cmdRename->setToolTip(kRenameTip);
    place(m_cmdRename, "cmdRename", 7380, 3780, 1575, 375);

    // Lists the folder for the scan; it is not a widget and never shows.
    m_lstFiles = new DirectoryLister(this);
    m_lstFiles->setObjectName(QStringLiteral("lstFiles"));

    setTabOrder(m_cboFolder, m_cmdSelFolder);
    setTabOrder(m_cmdSelFolder, m_lvFiles);
    setTabOrder(m_lvFiles, m_cmdReload);
    setTabOrder(m_cmdReload, m_cmdRename);

    m_controls = {m_cboFolder, m_lvFiles, m_files, m_lblStatus, m_pbStatus,
                  m_lstFiles,  m_messages, m_pump, &m_state};

    connect(m_cmdReload, &QPushButton::clicked, this, &FrmMain::cmdReload_Click);
    connect(m_cmdRename, &QPushButton::clicked, this, &FrmMain::cmdRename_Click);
    connect(m_cmdSelFolder, &QPushButton::clicked, this, &FrmMain::cmdSelFolder_Click);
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
    restoreFolders(*m_cboFolder, *m_lblStatus, *m_store);
}

void FrmMain::Form_Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    if (!saveFolders(*m_cboFolder, *m_store))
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
        const QString folder = m_picker->fBrowseForFolder(this, kPickerPrompt);
        if (folder.isEmpty())
            return;
        m_cboFolder->setEditText(folder);
        AddRecentFolder(*m_cboFolder, m_cboFolder->currentText());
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
