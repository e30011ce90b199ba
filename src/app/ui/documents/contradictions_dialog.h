#pragma once
// The contradictions of one document with the customer's answers: a card
// per finding with its decisions, the fix of all, and the blue note while AI
// fixes the document. However it closes ("Готово", Escape, the close
// button) it reports whether the user changed something.
#include "models/document_records.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QStringList>

#include <optional>

class ContradictionsState;
class ErrorNotice;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

class ContradictionsDialog : public QDialog
{
    Q_OBJECT
public:
    ContradictionsDialog(QString projectId, QString documentId, QString label, QWidget *parent = nullptr);

    ContradictionsState *state() const { return _state; }
    bool changed() const;

private:
    void render();
    void renderCards();
    QWidget *card(const Contradiction &item);
    QCoro::Task<void> acceptOne(QString id);
    QCoro::Task<void> ask(QString id, QString suggested);
    QCoro::Task<void> edit();

    ContradictionsState *_state = nullptr;
    QLabel *_fixingNote = nullptr;
    QWidget *_fixAllRow = nullptr;
    QPushButton *_fixAll = nullptr;
    ErrorNotice *_error = nullptr;
    QStackedWidget *_list = nullptr;
    QLabel *_none = nullptr;
    QWidget *_cards = nullptr;
    QVBoxLayout *_cardsLayout = nullptr;
    // What the cards show: built again when it changed.
    struct CardsShown
    {
        std::optional<QList<Contradiction>> items;
        QString busy;
        bool fixing = false;
        bool operator==(const CardsShown &) const = default;
    };
    std::optional<CardsShown> _cardsShown;
    QLabel *_allResolved = nullptr;
};

// A short text asked for a decision: preset chips, a field of 3 to 8 lines,
// "Отмена" and the confirm button (enabled for an empty answer only when
// allowed). Escape and the close button give no answer.
class ContradictionTextPrompt : public QDialog
{
    Q_OBJECT
public:
    struct Spec
    {
        QString name;
        QString title;
        QString label;
        QString initial;
        QString confirm;
        bool allowEmpty = false;
        QStringList presets;
    };
    explicit ContradictionTextPrompt(Spec spec, QWidget *parent = nullptr);

    QPlainTextEdit *field() const { return _field; }
    QString answer() const;

    static QCoro::Task<std::optional<QString>> ask(QWidget *parent, Spec spec);

private:
    void render();

    bool _allowEmpty = false;
    QPlainTextEdit *_field = nullptr;
    QPushButton *_ok = nullptr;
};
