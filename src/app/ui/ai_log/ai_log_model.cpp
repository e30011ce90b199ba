#include "ui/ai_log/ai_log_model.h"

#include <QSet>

#include <algorithm>

AiLogModel::AiLogModel(QObject *parent) : QAbstractListModel(parent)
{
    refresh();
}

int AiLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant AiLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= _rows.size())
        return {};
    const AiLogEntry &e = entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return e.title;
    case SeqRole:
        return e.seq;
    case KindRole:
        return int(e.kind);
    case SourceRole:
        return e.source;
    case TextRole:
        return e.text;
    default:
        return {};
    }
}

int AiLogModel::rowOf(qint64 seq) const
{
    for (size_t i = 0; i < _rows.size(); ++i)
        if (_rows[i]->seq == seq)
            return int(i);
    return -1;
}

void AiLogModel::setSourceFilter(const QString &source)
{
    if (source == _source)
        return;
    _source = source;
    refresh();
}

void AiLogModel::setShowTools(bool show)
{
    if (show == _tools)
        return;
    _tools = show;
    refresh();
}

bool AiLogModel::passes(const AiLogEntry &entry) const
{
    if (!_source.isEmpty() && entry.source != _source)
        return false;
    return _tools || (entry.kind != AiLogKind::tool && entry.kind != AiLogKind::toolResult);
}

void AiLogModel::refresh()
{
    // The journal keeps the relative order of the entries it holds: it
    // inserts new ones and drops old ones. Both lists are therefore
    // subsequences of one order: after the removed rows are gone, the rows
    // left are a subsequence of the new rows, and the rest are insertions.
    const QList<AiLogEntry> next = AiLog::instance()->entries();
    std::vector<const AiLogEntry *> rows;
    rows.reserve(size_t(next.size()));
    QSet<qint64> kept;
    kept.reserve(next.size());
    for (const AiLogEntry &e : next)
        if (passes(e)) {
            rows.push_back(&e);
            kept.insert(e.seq);
        }

    // Removals, back to front, in runs.
    for (qsizetype i = qsizetype(_rows.size()) - 1; i >= 0;) {
        if (kept.contains(_rows[size_t(i)]->seq)) {
            --i;
            continue;
        }
        qsizetype first = i;
        while (first > 0 && !kept.contains(_rows[size_t(first - 1)]->seq))
            --first;
        beginRemoveRows({}, int(first), int(i));
        _rows.erase(_rows.begin() + first, _rows.begin() + i + 1);
        endRemoveRows();
        i = first - 1;
    }

    // Insertions, front to back, in runs; kept rows take the new entries.
    size_t at = 0;
    for (size_t j = 0; j < rows.size();) {
        if (at < _rows.size() && _rows[at]->seq == rows[j]->seq) {
            _rows[at++] = rows[j++];
            continue;
        }
        size_t end = j;
        while (end < rows.size() && !(at < _rows.size() && _rows[at]->seq == rows[end]->seq))
            ++end;
        beginInsertRows({}, int(at), int(at + (end - j) - 1));
        _rows.insert(_rows.begin() + qsizetype(at), rows.begin() + qsizetype(j), rows.begin() + qsizetype(end));
        endInsertRows();
        at += end - j;
        j = end;
    }
    // Every row now points into `next`.
    _all = next;
}

QStringList AiLogModel::sources() const
{
    QSet<QString> seen;
    QStringList out;
    for (const AiLogEntry &e : _all)
        if (!seen.contains(e.source)) {
            seen.insert(e.source);
            out << e.source;
        }
    // Code-unit order, as QString's operator< compares.
    std::sort(out.begin(), out.end());
    return out;
}

QString AiLogModel::shownCopyText() const
{
    QStringList parts;
    parts.reserve(qsizetype(_rows.size()));
    for (const AiLogEntry *e : _rows)
        parts << e->copyText();
    return parts.join(QStringLiteral("\n\n"));
}
