#pragma once
// The brief beside the step list (its title with version and date, the
// rendered Markdown, the hand editor) and the customer's first idea of
// step 1. Both redraw on the state's changed().
#include "services/express_screens/express_view_state.h"

#include <QCoro/QCoroTask>
#include <QFrame>

class MarkdownView;
class QLabel;
class QScrollArea;
class QToolButton;

class ExpressBriefPanel : public QFrame
{
    Q_OBJECT
public:
    explicit ExpressBriefPanel(ExpressScreenState &state, QWidget *parent = nullptr);

    void refresh();
    QString title() const;
    // "Бриф", or "Бриф · версия N" with " · <stamp>" when the date parses.
    static QString titleFor(const ExpressBriefRecord &brief);
    // The text to send after the editor closed, or none (cancelled, blank, unchanged).
    static std::optional<QString> toSave(const std::optional<QString> &result, const QString &started);
    // Opens the editor; saves a changed text as a new brief version.
    QCoro::Task<void> editBrief(QString current);

private:
    ExpressScreenState &_state;
    QLabel *_title = nullptr;
    QToolButton *_edit = nullptr;
    QLabel *_empty = nullptr;
    QScrollArea *_scroll = nullptr;
    MarkdownView *_markdown = nullptr;
    QString _shown;
};

// The first idea: a folding text under "Первоначальная идея"; nothing
// when the record has no idea text.
class ExpressIdeaBlock : public QWidget
{
    Q_OBJECT
public:
    explicit ExpressIdeaBlock(ExpressScreenState &state, QWidget *parent = nullptr);
    void refresh();
    static bool hasIdea(const ExpressScreenState &state);

private:
    ExpressScreenState &_state;
    class QPushButton *_toggle = nullptr;
    QLabel *_text = nullptr;
};
