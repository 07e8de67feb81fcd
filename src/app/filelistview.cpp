#include "filelistview.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QToolTip>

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
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        showRowTip(currentIndex());
}

void FileListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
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
