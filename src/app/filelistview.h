#pragma once

#include "texts/texts.h"

#include <QTreeView>

#include <functional>

class QAccessibleEvent;

class FileListModel;

// The file list as a keyboard user works it: Left and Right move between the
// cells of a row, a row reached by a key shows its tooltip (its full name
// and why it will not be renamed) beside it, and the list shows the focus
// also when it has no row to show it on. Where the pointer rests on no row,
// the list's own tooltip shows.
// To a screen reader, the focus coming into the list is on the cell in hand,
// which is read with its row; the row's reason is read once as the focus
// comes to the row, not again on each cell along it; an empty list says so.
class FileListView : public QTreeView
{
public:
    explicit FileListView(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    // Where the view's own accessibility events go: to assistive
    // technology, or to a test that listens in place of it.
    using Teller = std::function<void(QAccessibleEvent *event)>;
    void setTeller(Teller teller) { m_teller = std::move(teller); }

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void paintEvent(QPaintEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void showRowTip(const QModelIndex &index);
    // Tells assistive technology the cell in hand has the focus.
    void tellFocusedCell();
    void describeEmptiness();

    FileListModel *m_files = nullptr;
    Teller m_teller;

    bool m_movingByKey = false;
};
