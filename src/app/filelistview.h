#pragma once

#include <QTreeView>

// The file list as a keyboard user works it: Left and Right move between the
// cells of a row (a screen reader reads the cell and its row's reason), a
// row reached by a key shows its tooltip (its full name and why it will not
// be renamed) beside it, and the list shows the focus also when it has no
// row to show it on.
class FileListView : public QTreeView
{
public:
    explicit FileListView(QWidget *parent = nullptr) : QTreeView(parent) {}

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showRowTip(const QModelIndex &index);

    bool m_movingByKey = false;
};
