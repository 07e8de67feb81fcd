#pragma once

#include "filerow.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPersistentModelIndex>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// The rows of the file list, in display order. Rows are added to a staging
// area and shown in one step by publish(), at most once per repaint, so a
// folder of 100,000 files costs one merge per frame rather than one insert
// per file. Once sorted, the list stays ascending by "New File Name" (plain
// code-point order; equal names keep the order they were added in).
class FileListModel : public QAbstractTableModel
{
public:
    enum Column { SourceNameColumn, DateTimeColumn, NewNameColumn, ColumnCount };

    explicit FileListModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}

    void clear();
    // Room for this many rows, taken at once rather than by doubling.
    void reserve(int rows)
    {
        m_rows.reserve(size_t(rows));
        m_scanned.reserve(size_t(rows));
    }
    // Adds a row with empty cells, staged until the next publish().
    void addRow(const QString &text, qlp::fs::Listing::NameView native = {});
    // Fills the row added last; in a sorted list it then moves to its place.
    // The first recognised row switches the list to its sorted order, which
    // it then keeps.
    void fillLastRow(const RowFilling &filling);
    // The row's file name as the file system knows it.
    qlp::fs::Name nativeName(const FileRow &row) const;
    // How the row's file looked when its stamp was read, if it was.
    const std::optional<qlp::fs::FileState> &scanned(const FileRow &row) const { return m_scanned[row.file]; }
    // Marks the rows whose new name a file of the folder already has, or an
    // earlier row of the list gets first; their renames would fail.
    void markTakenNames();
    // Shown in "New File Name" beside a name that is taken, and what it
    // says to a screen reader.
    void setTakenIcon(const QVariant &icon, const QString &spoken)
    {
        m_takenIcon = icon;
        m_takenIconText = spoken;
    }
    // A screen reader reads a cell's description each time the focus comes
    // to it. The row's reason is the description of its first cell and of
    // the cell the focus came to from elsewhere (`cell`, or none while the
    // focus moves along its row), so it is read once with the row.
    void setArrivalCell(const QModelIndex &cell) { m_arrival = cell; }
    // Shows the staged rows; returns the display position of the row added
    // last, or -1 when there is none.
    int publish();

    // Shown and staged rows together.
    int count() const { return int(m_rows.size() + m_staged.size()); }
    // A shown row, by display position.
    const FileRow &at(int row) const { return m_rows[size_t(row)]; }
    void setTag(int row, bool tag) { m_rows[size_t(row)].tag = tag; }

    // The folder the rows were listed from, as typed and as opened.
    QString folder() const { return m_folder; }
    const std::shared_ptr<qlp::fs::Folder> &folderHandle() const { return m_folderHandle; }
    void setFolder(const QString &folder, std::shared_ptr<qlp::fs::Folder> handle = {})
    {
        m_folder = folder;
        m_folderHandle = std::move(handle);
    }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void setSorted();
    void moveLastIntoPlace();
    FileRow *lastRow();
    void applyOrder(const std::vector<int> &order);

    std::vector<FileRow> m_rows;
    std::vector<FileRow> m_staged;
    bool m_sorted = false;
    bool m_lastStaged = false;
    int m_lastRow = -1; // display position of the row added last, once shown
    QVariant m_takenIcon;
    QString m_takenIconText;
    QPersistentModelIndex m_arrival;
    // What a few rows have more to say, by the order rows were added (a
    // name's text can be shared by names that are no UTF-8): kept beside the
    // rows so that every row stays small to move and sort.
    QHash<quint32, RowNote> m_notes;
    QString m_folder;
    std::shared_ptr<qlp::fs::Folder> m_folderHandle;
    // What the rename needs of each file besides its row, by the order rows
    // were added: kept apart, as only the rename reads it.
    std::vector<std::optional<qlp::fs::FileState>> m_scanned;
    // The few names whose text does not give back the system's own name
    // (bytes that are no UTF-8), by the same index.
    std::unordered_map<quint32, qlp::fs::Name> m_oddNames;
};

// Ascending order of the "New File Name" column, without building its text.
bool newNameLess(const FileRow &a, const FileRow &b);
