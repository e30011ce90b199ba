#pragma once
// The shown entries of the AI log as a list model: the journal's entries, in
// their order, that pass the source filter and the tool filter. refresh()
// brings the rows up to date with the journal by removing and inserting rows
// only (never a reset), so a view keeps its place and its cached sizes.
// GUI thread only.
#include "services/ai_log/ai_log.h"

#include <QAbstractListModel>
#include <QStringList>

#include <vector>

class AiLogModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { SeqRole = Qt::UserRole + 1, KindRole, SourceRole, TextRole };

    explicit AiLogModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The entry of a row; valid until the next refresh().
    const AiLogEntry &entry(int row) const { return *_rows.at(size_t(row)); }
    // The row of an entry, or -1 when it is not shown.
    int rowOf(qint64 seq) const;

    // "" shows every source.
    void setSourceFilter(const QString &source);
    QString sourceFilter() const { return _source; }
    void setShowTools(bool show);
    bool showTools() const { return _tools; }

    // Takes the journal's entries again.
    void refresh();

    // Entries the journal held at the last refresh, shown or not.
    qsizetype journalSize() const { return _all.size(); }
    // The distinct sources of those entries, sorted by code unit.
    QStringList sources() const;
    // The copy texts of every shown entry, a blank line between them.
    QString shownCopyText() const;

private:
    bool passes(const AiLogEntry &entry) const;

    // The journal's list; shared, so holding it costs one detach in the
    // journal per refresh, not a copy per entry.
    QList<AiLogEntry> _all;
    std::vector<const AiLogEntry *> _rows;
    QString _source;
    bool _tools = true;
};
