#pragma once
// The dialogs of the prototype tab: a question with its buttons, the note
// of an element, the reference screenshot's title and note, the choice of
// the first screen, and the public links and history of one version. Each
// is named "dialog/<name>"; the awaiting helpers open one over `parent`
// and give its answer, nothing when it was dismissed or went away.
#include "services/mockups/mockup_links_state.h"
#include "services/mockups/mockup_screen_state.h"

#include <QCoro/QCoroTask>
#include <QDialog>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace MockupDialogs {

QCoro::Task<QString> ask(QWidget *parent, MockupQuestion question);
QCoro::Task<std::optional<QString>> note(QWidget *parent, MockupNoteQuestion question);
QCoro::Task<std::optional<MockupReference>> reference(QWidget *parent, QString path);
QCoro::Task<std::optional<MockupStart>> start(QWidget *parent, QList<TemplateSpec> templates);
QCoro::Task<void> links(QWidget *parent, Project project, Mockup version);
QCoro::Task<void> history(QWidget *parent, Project project, Mockup version);

} // namespace MockupDialogs

class MockupLinksDialog : public QDialog
{
public:
    MockupLinksDialog(const Project &project, const Mockup &version, QWidget *parent = nullptr);
    MockupLinksState *state() const { return _state; }

private:
    void render();
    QCoro::Task<void> createLink();

    MockupLinksState *_state;
    QWidget *_spinner = nullptr;
    QWidget *_body = nullptr;
    QVBoxLayout *_cards = nullptr;
    QLabel *_none = nullptr;
    QWidget *_allow = nullptr;
    QLabel *_revoked = nullptr;
    QLabel *_error = nullptr;
    QPushButton *_create = nullptr;
    QList<PrototypeLink> _shown;
    bool _drawn = false;
};

class MockupHistoryDialog : public QDialog
{
public:
    MockupHistoryDialog(const Project &project, const Mockup &version, QWidget *parent = nullptr);
    MockupHistoryState *state() const { return _state; }

private:
    void render();

    MockupHistoryState *_state;
    QLabel *_error = nullptr;
    QWidget *_spinner = nullptr;
    QLabel *_empty = nullptr;
    QWidget *_list = nullptr;
    QVBoxLayout *_rows = nullptr;
    bool _filled = false;
};
