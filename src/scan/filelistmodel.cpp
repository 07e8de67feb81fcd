#include "filelistmodel.h"

#include "platform/detachedthread.h"
#include "platform/nativename.h"

#include "platform/visibletext.h"

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <utility>
#include <numeric>

namespace {

// More rows changed than this are redrawn as a whole.
constexpr size_t kManyChanges = 1000;

const QString kHeaders[FileListModel::ColumnCount] = {kSourceNameHeader, kDateTimeHeader, kNewNameHeader};

} // namespace

bool newNameLess(const FileRow &a, const FileRow &b)
{
    // The kinds are declared in the order of their texts: "" < "<ALREADY…" <
    // "<NO…" < "TESTLog …"; new names of the same layout order as their stamps.
    if (a.kind != b.kind)
        return a.kind < b.kind;
    return a.kind == RowKind::Recognised && a.stamp < b.stamp;
}

void FileListModel::clear()
{
    beginResetModel();
    // Hundreds of thousands of rows take a while to free: a thread of their
    // own does it, and the window goes on. Nothing else holds them.
    auto old = std::make_shared<std::tuple<std::vector<FileRow>, std::vector<std::optional<qlp::fs::FileState>>,
                                           QHash<quint32, RowNote>, std::unordered_map<quint32, qlp::fs::Name>>>(
        std::exchange(m_rows, {}), std::exchange(m_scanned, {}), std::exchange(m_notes, {}),
        std::exchange(m_oddNames, {}));
    if (!startDetachedThread([old]() mutable { old.reset(); }))
        old.reset();
    m_staged.clear();
    m_lastStaged = false;
    m_lastRow = -1;
    endResetModel();
}

qlp::fs::Name FileListModel::nativeName(const FileRow &row) const
{
    const auto odd = m_oddNames.find(row.file);
    return odd != m_oddNames.end() ? odd->second : toNativeName(row.text);
}

void FileListModel::addRow(const QString &text, qlp::fs::Listing::NameView native)
{
    FileRow row;
    row.text = text;
    row.file = quint32(m_scanned.size());
    m_scanned.emplace_back();
    // A plain ASCII name always comes back from its text: the common case
    // costs no conversion.
    using Unit = std::make_unsigned_t<qlp::fs::Name::value_type>;
    const bool ascii = std::all_of(native.begin(), native.end(), [](auto unit) { return Unit(unit) < 0x80; });
    if (!ascii && toNativeName(text).native() != native)
        m_oddNames.emplace(row.file, qlp::fs::Name::string_type(native));
    m_staged.push_back(std::move(row));
    m_lastStaged = true;
    m_lastRow = -1;
}

FileRow *FileListModel::lastRow()
{
    if (m_lastStaged)
        return &m_staged.back();
    if (m_lastRow >= 0)
        return &m_rows[size_t(m_lastRow)];
    return nullptr;
}

void FileListModel::markTakenNames()
{
    // New names are equal exactly when their stamps are, so names are
    // compared as stamps: no name is built and no text hashed per row. The
    // stamps go into sorted arrays, not hash tables: a folder of 100,000
    // logs fills them in a few milliseconds.
    using Keyed = std::pair<quint64, quint32>; // stamp, row
    std::vector<Keyed> files; // stamps spelt by files already named in the new form
    std::vector<Keyed> wanted; // stamps of the rows to rename
    std::vector<FileRow::Taken> before(m_rows.size());
    // Names are compared as the folder's file system compares them: on one
    // that ignores case, "TESTLOG ….TXT" holds the new name too.
    const Qt::CaseSensitivity cs =
        m_folderHandle && m_folderHandle->ignoresCase() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        FileRow &row = m_rows[i];
        before[i] = row.taken;
        row.taken = FileRow::Taken::No;
        if (const auto key = newNameKey(row.text, cs))
            files.emplace_back(*key, quint32(i));
        if (row.kind == RowKind::Recognised && row.tag)
            wanted.emplace_back(stampKey(row.stamp), quint32(i));
    }
    // The first file of a stamp is the one named; rows of one stamp stay in
    // display order, as the pairs compare by row after the stamp (and no
    // second buffer is taken, as a stable sort would).
    std::sort(files.begin(), files.end());
    std::sort(wanted.begin(), wanted.end());
    for (size_t w = 0; w < wanted.size();) {
        // The rows that want one stamp, first to last in display order.
        size_t end = w;
        while (end < wanted.size() && wanted[end].first == wanted[w].first)
            ++end;
        const auto file = std::lower_bound(files.begin(), files.end(), Keyed{wanted[w].first, 0});
        const bool byFile = file != files.end() && file->first == wanted[w].first;
        for (size_t k = byFile ? w : w + 1; k < end; ++k) {
            FileRow &row = m_rows[wanted[k].second];
            row.taken = !byFile ? FileRow::Taken::ByRow
                : m_rows[file->second].miss == StampMiss::Empty ? FileRow::Taken::ByEmptyFile
                                                                : FileRow::Taken::ByFile;
            m_notes[row.file].other = m_rows[byFile ? file->second : wanted[w].second].text;
        }
        w = end;
    }
    // Only the rows whose mark changed are redrawn: telling the view that
    // all of 100,000 rows changed cost it longer than the marking.
    std::vector<int> changed;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].taken != before[i])
            changed.push_back(int(i));
    }
    if (changed.size() > kManyChanges) {
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
        return;
    }
    for (const int row : changed)
        Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void FileListModel::fillLastRow(const RowFilling &filling)
{
    FileRow *row = lastRow();
    if (!row)
        return;
    row->kind = filling.kind;
    row->hasStamp = filling.stamp.has_value();
    row->stamp = filling.stamp.value_or(LogStamp{});
    row->tag = filling.tag;
    row->miss = filling.miss;
    if (!filling.note.spelt.isEmpty() || filling.note.systemCode)
        m_notes.insert(row->file, filling.note);
    m_scanned[row->file] = filling.scanned;
    if (!m_lastStaged) {
        Q_EMIT dataChanged(index(m_lastRow, 0), index(m_lastRow, ColumnCount - 1));
        if (m_sorted)
            moveLastIntoPlace();
    }
    if (filling.kind == RowKind::Recognised)
        setSorted();
}

void FileListModel::moveLastIntoPlace()
{
    // The row goes where it would have gone had it been added now: after
    // every row that sorts equal to it.
    const int from = m_lastRow;
    const int size = int(m_rows.size());
    const auto begin = m_rows.begin();
    const FileRow &row = m_rows[size_t(from)];
    int to = from; // insertion point in the numbering before the move
    if (from + 1 < size && !newNameLess(row, m_rows[size_t(from) + 1]))
        to = int(std::upper_bound(begin + from + 1, m_rows.end(), row, newNameLess) - begin);
    else if (from > 0 && newNameLess(row, m_rows[size_t(from) - 1]))
        to = int(std::upper_bound(begin, begin + from, row, newNameLess) - begin);
    if (to == from)
        return;
    beginMoveRows({}, from, from, {}, to);
    if (to < from) {
        std::rotate(begin + to, begin + from, begin + from + 1);
        m_lastRow = to;
    } else {
        std::rotate(begin + from, begin + from + 1, begin + to);
        m_lastRow = to - 1;
    }
    endMoveRows();
}

void FileListModel::setSorted()
{
    if (m_sorted)
        return;
    m_sorted = true;
    std::vector<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    const auto less = [this](int a, int b) { return newNameLess(m_rows[size_t(a)], m_rows[size_t(b)]); };
    if (std::is_sorted(order.begin(), order.end(), less))
        return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::stable_sort(order.begin(), order.end(), less);
    applyOrder(order);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int FileListModel::publish()
{
    if (m_staged.empty())
        return m_lastRow;
    const size_t shown = m_rows.size();
    const size_t added = m_staged.size();
    const quint32 lastFile = quint32(m_scanned.size() - 1);
    // A sorted list takes the new rows in their order, then merges them in:
    // each row only moves past the new rows that go before it, and no
    // buffer the size of the list is taken per frame.
    if (m_sorted)
        std::stable_sort(m_staged.begin(), m_staged.end(), newNameLess);
    beginInsertRows({}, int(shown), int(shown + added - 1));
    m_rows.insert(m_rows.end(), std::make_move_iterator(m_staged.begin()), std::make_move_iterator(m_staged.end()));
    m_staged.clear();
    if (m_lastStaged) {
        for (size_t i = shown; i < m_rows.size(); ++i) {
            if (m_rows[i].file == lastFile)
                m_lastRow = int(i);
        }
    }
    m_lastStaged = false;
    endInsertRows();

    const auto begin = m_rows.begin();
    const auto middle = begin + qsizetype(shown);
    // The first shown row that a new one goes before; none: the new rows
    // belong at the end, where they are.
    const auto first = m_sorted && shown > 0 ? std::upper_bound(begin, middle, *middle, newNameLess) : middle;
    if (first == middle)
        return m_lastRow;

    // Where each row ends up: a shown row moves down by the new rows that
    // sort before it; a new row goes after the shown rows that sort equal
    // or before it, and after the new rows before it.
    const auto newPosition = [&](int row) {
        const auto at = begin + row;
        if (at < first)
            return row;
        if (at < middle)
            return row + int(std::lower_bound(middle, m_rows.end(), *at, newNameLess) - middle);
        return int(std::upper_bound(first, middle, *at, newNameLess) - begin) + int(at - middle);
    };
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex &old : from)
        to.append(index(newPosition(old.row()), old.column()));
    if (m_lastRow >= 0)
        m_lastRow = newPosition(m_lastRow);
    std::inplace_merge(first, middle, m_rows.end(), newNameLess);
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return m_lastRow;
}

// Rearranges the shown rows so that new position i holds old row order[i],
// carrying the view's selection and the last row's position along.
void FileListModel::applyOrder(const std::vector<int> &order)
{
    std::vector<int> newPosition(order.size());
    std::vector<FileRow> rows;
    rows.reserve(m_rows.capacity());
    for (size_t i = 0; i < order.size(); ++i) {
        newPosition[size_t(order[i])] = int(i);
        rows.push_back(std::move(m_rows[size_t(order[i])]));
    }
    m_rows = std::move(rows);
    if (m_lastRow >= 0)
        m_lastRow = newPosition[size_t(m_lastRow)];

    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex &old : from)
        to.append(index(newPosition[size_t(old.row())], old.column()));
    changePersistentIndexList(from, to);
}

int FileListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FileListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FileListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const FileRow &row = m_rows[size_t(index.row())];
    if (role == Qt::ToolTipRole)
        return plainToolTip(rowToolTip(row, m_notes.value(row.file)));
    const bool markedTaken = index.column() == NewNameColumn && row.taken != FileRow::Taken::No;
    if (role == Qt::DecorationRole && markedTaken)
        return m_takenIcon;
    // A screen reader tells a row by what its tooltip says, and the warning
    // icon by its words, read before the name it stands beside.
    if (role == Qt::AccessibleDescriptionRole)
        return index.column() == SourceNameColumn || index == m_arrival ? rowReason(row, m_notes.value(row.file))
                                                                         : QVariant();
    if (role == Qt::AccessibleTextRole)
        return markedTaken ? withIconText(m_takenIconText, rowCell2(row)) : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case SourceNameColumn:
        // A line break or escape in a name would break or hide part of the row.
        return visibleName(row.text);
    case DateTimeColumn:
        return rowCell1(row);
    case NewNameColumn:
        return rowCell2(row);
    }
    return {};
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    return kHeaders[section];
}
