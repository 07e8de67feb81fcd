#include "filelistview.h"

#include "scan/filelistmodel.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QToolTip>

FileListView::FileListView(QWidget *parent) : QTreeView(parent), m_teller(QAccessible::updateAccessibility)
{
    describeEmptiness();
}

void FileListView::setModel(QAbstractItemModel *model)
{
    QTreeView::setModel(model);
    m_files = dynamic_cast<FileListModel *>(model);
    if (!model)
        return;
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model, signal, this, &FileListView::describeEmptiness);
    connect(model, &QAbstractItemModel::modelReset, this, &FileListView::describeEmptiness);
    describeEmptiness();
}

void FileListView::describeEmptiness()
{
    const bool empty = !model() || model()->rowCount() == 0;
    const QString description = empty ? kEmptyListText : QString();
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}

QModelIndex FileListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    if (!current.isValid() || (cursorAction != MoveLeft && cursorAction != MoveRight))
        return QTreeView::moveCursor(cursorAction, modifiers);
    // A tree would scroll sideways here; the list has no levels to open.
    const int step = cursorAction == MoveRight ? 1 : -1;
    const int visual = header()->visualIndex(current.column()) + step;
    if (visual < 0 || visual >= header()->count())
        return current;
    const QModelIndex next = current.sibling(current.row(), header()->logicalIndex(visual));
    return next.isValid() ? next : current;
}

void FileListView::keyPressEvent(QKeyEvent *event)
{
    m_movingByKey = true;
    QTreeView::keyPressEvent(event);
    m_movingByKey = false;
}

void FileListView::focusInEvent(QFocusEvent *event)
{
    QTreeView::focusInEvent(event);
    if (m_files)
        m_files->setArrivalCell(currentIndex());
    // The widget tells of its own focus after this event, which would take
    // a screen reader from the cell to the list as a whole: the cell is told
    // again once that is done.
    QMetaObject::invokeMethod(this, &FileListView::tellFocusedCell, Qt::QueuedConnection);
    // The tip shows once the focus has settled: a tip shown while focus
    // events are still on their way is hidden by the next of them.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        QMetaObject::invokeMethod(this, [this] { showRowTip(currentIndex()); }, Qt::QueuedConnection);
}

void FileListView::tellFocusedCell()
{
    const QModelIndex current = currentIndex();
    if (!hasFocus() || !current.isValid())
        return;
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(this);
    QAccessibleTableInterface *table = list ? list->tableInterface() : nullptr;
    QAccessibleInterface *cell = table ? table->cellAt(current.row(), current.column()) : nullptr;
    if (!cell)
        return;
    QAccessibleEvent focus(cell, QAccessible::Focus);
    m_teller(&focus);
}

void FileListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // Set before the focus moves, so that the cell is read as described.
    if (m_files)
        m_files->setArrivalCell(current.row() == previous.row() ? QModelIndex() : current);
    QTreeView::currentChanged(current, previous);
    if (m_movingByKey)
        showRowTip(current);
}

void FileListView::showRowTip(const QModelIndex &index)
{
    if (!index.isValid() || !hasFocus())
        return;
    scrollTo(index);
    const QString tip = index.data(Qt::ToolTipRole).toString();
    const QRect cell = visualRect(index);
    if (tip.isEmpty() || !cell.isValid()) {
        QToolTip::hideText();
        return;
    }
    // Below the cell, so that the row itself stays in sight.
    QToolTip::showText(viewport()->mapToGlobal(cell.bottomLeft()), tip, viewport());
}

bool FileListView::viewportEvent(QEvent *event)
{
    // Where there is no row, the list tells what it is, as its frame does.
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        if (!indexAt(help->pos()).isValid()) {
            QToolTip::showText(help->globalPos(), toolTip(), viewport());
            return true;
        }
    }
    return QTreeView::viewportEvent(event);
}

void FileListView::paintEvent(QPaintEvent *event)
{
    QTreeView::paintEvent(event);
    // With a current row the focus is drawn on it; an empty list shows it
    // around its whole area.
    if (!hasFocus() || currentIndex().isValid())
        return;
    QPainter painter(viewport());
    QStyleOptionFocusRect option;
    option.initFrom(viewport());
    option.rect = viewport()->rect();
    option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    option.backgroundColor = palette().color(QPalette::Base);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}
