#pragma once
// The working copy of one estimate's positions while the user edits them:
// the positions under keys that last as long as the copy, the default
// rate, which typed fields are not numbers, and whether anything was
// edited since the copy was taken. Positions keep every field the service
// sent, so a save sends back what the editor does not show.
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

struct EstimateRow
{
    int key = -1;
    QJsonObject fields; // the service's position with the user's edits

    QString text(const QString &column) const;
    // The column read as a number, 0 when absent or unreadable.
    double number(const QString &column) const;
    QStringList refs() const;
    // The first text of a number field: empty for an absent or zero value.
    QString numberText(const QString &column) const;
    // The position's sum at the estimate's default rate.
    double sum(double rate) const;
};

class EstimateDraft
{
public:
    // Positions and rate taken afresh from the estimate; nothing edited.
    void seed(const QJsonObject &estimate);

    const QList<EstimateRow> &rows() const { return _rows; }
    double rate() const { return _rate; }
    QString rateText() const;
    bool dirty() const { return _dirty; }
    // Field keys ("<key>-hours", "rate") whose text is not a number.
    const QSet<QString> &invalidFields() const { return _invalid; }
    int indexOfKey(int key) const;

    // A new empty position at the default rate; its key.
    int add();
    bool remove(int key);
    // "title" or "description" of a position.
    void setText(int key, const QString &column, const QString &typed);
    // "hours", "rate" or "price" of a position: false (and marked) when the
    // text is not a number, the last number kept.
    bool setNumber(int key, const QString &column, const QString &typed);
    // The default rate; false (and marked) when the text is not a number.
    bool setRate(const QString &typed);

    double totalHours() const;
    double total() const;
    // The positions a save sends; with an error text (a position with
    // content but without a title) instead. Empty positions are left out.
    std::optional<QJsonArray> toSend(QString *error) const;

    // Counts every edit.
    quint64 edits() const { return _edits; }
    // A save of the copy as it was at that edit count went through.
    void markSaved(quint64 edits) { _savedAt = edits; }
    void forgetSaved() { _savedAt.reset(); }
    // A reload of the estimate: when the last save went through with
    // nothing edited since, the copy is taken afresh from it (true).
    bool reload(const QJsonObject &estimate);

private:
    void touch();

    QList<EstimateRow> _rows;
    double _rate = 0;
    bool _dirty = false;
    int _nextKey = 0;
    QSet<QString> _invalid;
    quint64 _edits = 0;
    std::optional<quint64> _savedAt;
};
