/*
 * Shows and manages Codex skills in one dialog over a DeveloperSkillsView, which holds the list,
 * the folder, the message and the busy state. The flow is a loop: a button starts a coroutine, the
 * coroutine asks the user through confirm() or editSkill() and then calls the view, and the view's
 * changed signal makes render() redraw the whole dialog from its state. The coroutines therefore
 * don't touch the widgets themselves. Rows are kept by slug between renders, and a click reads the
 * entry last put into its row.
 */
#include "ui/dev_skills/developer_skills_dialog.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/dev_skills/developer_skills_view.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shared breaks out of the switch to the final return, so every path gives a label while the
// switch itself needs no default.
QString scopeLabel(SkillScope scope)
{
    switch (scope) {
    case SkillScope::Global:
        return QStringLiteral("Глобальный");
    case SkillScope::Personal:
        return QStringLiteral("Личный · не попадёт в Git");
    case SkillScope::Shared:
        break;
    }
    return QStringLiteral("Общий · в репозитории или готов к коммиту");
}

// A question with "Отмена" and "Продолжить"; closing it counts as no.
QCoro::Task<bool> confirm(QWidget *parent, QString title, QString text)
{
    // The strings are taken by value because they must stay valid for as long as the coroutine
    // does, even when the caller passed temporaries.
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("skills.confirm"));
    TelemetryWatch::nameDialog(dialog, QStringLiteral("skills-confirm"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(title, TextStyle::TitleMedium, {}, true));
    QLabel *body = build::label(text, TextStyle::BodyMedium, {}, true);
    body->setObjectName(QStringLiteral("skills.confirm.text"));
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(body);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    QPushButton *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("skills.confirm.cancel"));
    QPushButton *go
        = build::button(build::Button::Filled, QStringLiteral("Продолжить"), QStringLiteral("skills.confirm.confirm"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(go, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(go);
    column->addLayout(buttons);
    dialog->setMinimumWidth(420);
    auto waiting = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(waiting);
    // If the parent dialog goes away while the question is open, this one is deleted with it and
    // the answer is no.
    co_return !end.deleted && end.code == QDialog::Accepted;
}

// What the editor hands back on save: the text as typed, without trimming, and the scope it is to
// be stored under. Nothing has been written to disk by the editor itself at this point.
struct EditorResult
{
    QString markdown;
    SkillScope scope;
};

// The editor of one skill's SKILL.md; none when cancelled.
QCoro::Task<std::optional<EditorResult>> editSkill(QWidget *parent, bool inProject, std::optional<SkillEntry> skill,
                                                   std::optional<QString> imported)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("skills.editor"));
    TelemetryWatch::nameDialog(dialog, QStringLiteral("skills-editor"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = skill ? skill->slug : QStringLiteral("Новый навык Codex");
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(title, TextStyle::TitleMedium));

    // An existing skill keeps its scope. A new one starts as Personal when inProject is set and as
    // Global otherwise; only the first of these two can still be changed, through the box below.
    SkillScope scope = skill ? skill->scope : inProject ? SkillScope::Personal : SkillScope::Global;
    // Stays null when there is no choice to make, and the closing callback then falls back to
    // `scope`. The box exists only for a new skill in a project.
    QComboBox *scopes = nullptr;
    if (!skill && inProject) {
        column->addWidget(build::label(QStringLiteral("Кому доступен"), TextStyle::LabelMedium));
        scopes = new QComboBox();
        scopes->setObjectName(QStringLiteral("skills.editor.scope"));
        scopes->addItem(QStringLiteral("Только мне на этом компьютере"), int(SkillScope::Personal));
        scopes->addItem(QStringLiteral("Команде через репозиторий"), int(SkillScope::Shared));
        column->addWidget(scopes);
    }

    column->addWidget(build::label(QStringLiteral("SKILL.md"), TextStyle::LabelMedium));
    auto *text = new QPlainTextEdit();
    text->setObjectName(QStringLiteral("skills.editor.text"));
    text->setFont(build::monoFont(13));
    // The sources are tried in order: the skill being edited, then the imported text, then the
    // draft template. An imported text is thus ignored when a skill is given.
    text->setPlainText(skill ? skill->markdown : imported ? *imported : DeveloperSkills::draft());
    const int line = QFontMetrics(text->font()).lineSpacing();
    // Between ten and sixteen lines plus 12 pixels: with a line spacing of 17 that is 182 to 284.
    // Beyond this the editor scrolls.
    text->setMinimumHeight(line * 10 + 12);
    text->setMaximumHeight(line * 16 + 12);
    column->addWidget(text);
    QLabel *error = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    error->setObjectName(QStringLiteral("skills.editor.error"));
    // The message wraps, so its height is capped at three lines to keep it from squeezing the
    // editor.
    error->setMaximumHeight(QFontMetrics(error->font()).lineSpacing() * 3 + 4);
    error->hide();
    column->addWidget(error);
    column->addWidget(build::note(QStringLiteral("В description напишите, когда использовать навык. Под вторым --- "
                                                 "задайте порядок работы, команды или ожидаемый результат.")));

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    QPushButton *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("skills.editor.cancel"));
    QPushButton *save
        = build::button(build::Button::Filled, QStringLiteral("Сохранить"), QStringLiteral("skills.editor.save"));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Empty for a new skill, which turns off the name comparison in the save handler. It is a copy
    // because the handler runs long after this line.
    const QString slug = skill ? skill->slug : QString();
    // The dialog is accepted only when the text has a valid name and a description and, for an
    // existing skill, the name is unchanged. Opening "my-skill" and typing the name "other" shows
    // the error and leaves the dialog open with the text intact. A caller that gets a result can
    // thus rely on these checks having passed.
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, text, error, slug] {
        const QString markdown = text->toPlainText();
        const std::optional<QString> name = DeveloperSkills::nameOf(markdown);
        if (!name || DeveloperSkills::descriptionOf(markdown).isEmpty() || (!slug.isEmpty() && *name != slug)) {
            error->setText(QStringLiteral("Укажите name строчными буквами или цифрами через дефис и непустое "
                                          "description. Имя существующего навыка не меняется."));
            error->show();
            return;
        }
        dialog->accept();
    });
    // Must come after the column is filled, because sizeHint() is read here and would otherwise
    // miss the editor and the buttons.
    DialogSize::fit(dialog, QSize(560, dialog->sizeHint().height()));

    std::optional<EditorResult> result;
    // The widgets are read here, while they still exist; after the await the dialog may be
    // deleted. The box stores scopes as int, so the current one is cast back to SkillScope. On a
    // cancel `result` stays empty.
    auto waiting = awaitDialog(dialog, [&result, text, scopes, scope](QDialog *, int code) {
        if (code == QDialog::Accepted)
            result = EditorResult{text->toPlainText(), scopes ? SkillScope(scopes->currentData().toInt()) : scope};
    });
    co_await std::move(waiting);
    co_return result;
}

// One skill of the list: a click edits it, the bin deletes it.
class SkillRow : public QPushButton
{
public:
    // Builds the row as one big button with a layout of its own inside. The slug is fixed for the
    // row's life, as it is part of the object names and the title; all the rest comes later from
    // fill().
    explicit SkillRow(const QString &slug)
    {
        setObjectName(QStringLiteral("skills.row.") + slug);
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        const NolvaTokens tokens = NolvaTokens::current();
        setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; border-radius: 8px; padding: 0; }"
                                     "QPushButton:hover { background: %1; }")
                          .arg(NolvaTokens::css(tokens.subtle())));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(12);
        QLabel *icon = build::icon(QStringLiteral("extension"), 22, tokens.primary());
        // The icon and the labels lie on top of the button, so they let the mouse through; a click
        // on them then reaches the row and the hover colour still works. The bin does not, since
        // it has its own click.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(2);
        _title = build::label(slug, TextStyle::TitleSmall);
        _subtitle = build::label(QString(), TextStyle::BodySmall, tokens.muted(), true);
        for (QLabel *l : {_title, _subtitle}) {
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            texts->addWidget(l);
        }
        row->addLayout(texts, 1);
        _bin = build::iconButton(QStringLiteral("delete_outline"), 20, tokens.muted(), QStringLiteral("Удалить навык"),
                                 QStringLiteral("skills.remove.") + slug);
        row->addWidget(_bin, 0, Qt::AlignTop);
    }

    // Can be called again and again on the same row. It keeps a copy of the entry, so a click
    // handler that asks for skill() gets the latest text and scope and not those the row was
    // created with.
    void fill(const SkillEntry &skill, bool busy)
    {
        _skill = skill;
        _subtitle->setText(scopeLabel(skill.scope) + QLatin1Char('\n')
                           + DeveloperSkills::descriptionOf(skill.markdown));
        // Shared skills offer no deletion here; the row can still be clicked to edit them.
        _bin->setVisible(skill.scope != SkillScope::Shared);
        // Disabling the row also disables the bin inside it, so neither action can start while the
        // view is busy.
        setEnabled(!busy);
    }
    // The subtitle wraps, so the row needs more height as it gets narrower; the layout works out
    // how much for a given width.
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }
    bool hasHeightForWidth() const override { return true; }
    // QPushButton takes its hint from its own text and icon, both empty here. Without this
    // override the row would be sized as a blank button and its labels would not fit.
    QSize sizeHint() const override { return layout()->totalSizeHint(); }

    SkillEntry skill() const { return _skill; }
    QToolButton *bin() const { return _bin; }

private:
    SkillEntry _skill;
    QLabel *_title = nullptr;
    QLabel *_subtitle = nullptr;
    QToolButton *_bin = nullptr;
};

// The main window of the skills. It owns the view and the widgets but keeps no skill data beyond
// the rows' copies; what is shown follows from the view at the last render().
class SkillsDialog : public QDialog
{
public:
    // The view is a child of the dialog, so it lives exactly as long as the coroutines that use it
    // may need it and is not deleted by hand.
    SkillsDialog(QWidget *parent, const QString &projectDir)
        : QDialog(parent), _view(new DeveloperSkillsView(projectDir, this))
    {
        setObjectName(QStringLiteral("skills.dialog"));
        setWindowTitle(QStringLiteral("Навыки разработчика"));
        setAttribute(Qt::WA_DeleteOnClose);
        const NolvaTokens tokens = NolvaTokens::current();
        auto *column = new QVBoxLayout(this);
        column->setSpacing(10);
        column->addWidget(build::label(QStringLiteral("Навыки разработчика"), TextStyle::TitleLarge));

        // The switch between project and global skills makes sense only inside a project.
        // Elsewhere both buttons stay null, which render() checks for.
        if (_view->inProject()) {
            auto *segments = new QHBoxLayout();
            segments->setSpacing(0);
            _projectView = build::button(build::Button::Outlined, QStringLiteral("Для проекта"),
                                         QStringLiteral("skills.view.project"));
            _globalView = build::button(build::Button::Outlined, QStringLiteral("Глобальные"),
                                        QStringLiteral("skills.view.global"));
            // A button group is exclusive by default, so checking one of the two unchecks the
            // other. The click checks the button at once; render() then sets both from the view's
            // real state.
            auto *group = new QButtonGroup(this);
            for (QPushButton *b : {_projectView, _globalView}) {
                b->setCheckable(true);
                group->addButton(b);
                segments->addWidget(b);
            }
            segments->addStretch(1);
            column->addLayout(segments);
            connect(_projectView, &QPushButton::clicked, this, [this] { start(_view->setGlobalView(false)); });
            connect(_globalView, &QPushButton::clicked, this, [this] { start(_view->setGlobalView(true)); });
        }

        _explanation = build::label(QString(), TextStyle::BodyMedium, {}, true);
        _explanation->setObjectName(QStringLiteral("skills.explanation"));
        column->addWidget(_explanation);
        _folder = build::label(QString(), TextStyle::BodySmall, tokens.muted(), true);
        _folder->setObjectName(QStringLiteral("skills.folder"));
        _folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(_folder);

        auto *actions = new QHBoxLayout();
        _create = build::button(build::Button::Filled, QStringLiteral("Новый навык"), QStringLiteral("skills.new"),
                                QStringLiteral("add"));
        _import = build::button(build::Button::Outlined, QStringLiteral("Импорт SKILL.md"),
                                QStringLiteral("skills.import"), QStringLiteral("upload_file"));
        _backup = build::button(build::Button::Outlined, QStringLiteral("Копия в Gitea"),
                                QStringLiteral("skills.backup"), QStringLiteral("cloud_upload"));
        _restore = build::button(build::Button::Outlined, QStringLiteral("Восстановить"),
                                 QStringLiteral("skills.restore"), QStringLiteral("cloud_download"));
        for (QPushButton *b : {_create, _import, _backup, _restore})
            actions->addWidget(b);
        actions->addStretch(1);
        column->addLayout(actions);
        // Two empty optionals mean a new skill that starts from the draft: neither an entry to
        // edit nor an imported text.
        connect(_create, &QPushButton::clicked, this, [this] { start(saveEditor({}, {})); });
        connect(_import, &QPushButton::clicked, this, [this] { start(importSkill()); });
        connect(_backup, &QPushButton::clicked, this, [this] { start(backupSkills()); });
        connect(_restore, &QPushButton::clicked, this, [this] { start(restoreSkills()); });

        _progress = new QProgressBar();
        _progress->setObjectName(QStringLiteral("skills.progress"));
        // A range of 0 to 0 makes QProgressBar show a moving busy indicator rather than a
        // percentage.
        _progress->setRange(0, 0);
        _progress->setTextVisible(false);
        _progress->setFixedHeight(4);
        column->addWidget(_progress);
        _message = build::label(QString(), TextStyle::BodyMedium, {}, true);
        _message->setObjectName(QStringLiteral("skills.message"));
        _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(_message);

        auto *divider = new QFrame();
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(NolvaTokens::css(tokens.border())));
        column->addWidget(divider);

        auto *scroll = new QScrollArea();
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto *list = new QWidget();
        _rows = new QVBoxLayout(list);
        _rows->setContentsMargins(0, 0, 0, 0);
        _rows->setSpacing(2);
        _empty = build::note(QString());
        _empty->setObjectName(QStringLiteral("skills.empty"));
        // The empty note and the stretch stay at the end of the layout. render() inserts rows by
        // index from 0, so they land before both, and the stretch keeps a short list at the top.
        _rows->addWidget(_empty);
        _rows->addStretch(1);
        scroll->setWidget(list);
        column->addWidget(scroll, 1);

        auto *bottom = new QHBoxLayout();
        bottom->addStretch(1);
        QPushButton *close
            = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("skills.close"));
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
        bottom->addWidget(close);
        column->addLayout(bottom);

        DialogSize::fit(this, QSize(600, 620));
        // The order matters: the signal is connected first so that no change made by load() is
        // missed, then render() fills the empty labels, and only then does loading start.
        connect(_view, &DeveloperSkillsView::changed, this, [this] { render(); });
        render();
        start(_view->load());
    }

private:
    // A signal handler cannot co_await, so each action passes its coroutine through here to
    // detach(), with this dialog as its context and a name for the task.
    void start(QCoro::Task<void> task) { detach(std::move(task), this, QStringLiteral("developer skills dialog")); }

    // Redraws everything from the view and keeps no memory of what changed, so it can be called at
    // any time and any number of times once the constructor has built the widgets.
    void render()
    {
        const bool busy = _view->busy();
        const bool global = _view->globalView();
        // Both buttons are created together, so testing one of them covers the other.
        if (_projectView) {
            _projectView->setChecked(!global);
            _globalView->setChecked(global);
            _projectView->setEnabled(!busy);
            _globalView->setEnabled(!busy);
        }
        _explanation->setText(global
                                  ? QStringLiteral("Codex видит эти навыки во всех ваших проектах на этом компьютере.")
                                  : QStringLiteral("Личные навыки видны Codex здесь, но исключены из Git на этом "
                                                   "компьютере. Общие навыки команда добавляет обычным коммитом."));
        _folder->setText(_view->folder());
        // The two copy buttons need both the global view and a signed-in account. In the project
        // view they are hidden even for a signed-in user.
        const bool account = global && _view->signedIn();
        _backup->setVisible(account);
        _restore->setVisible(account);
        for (QPushButton *b : {_create, _import, _backup, _restore})
            b->setEnabled(!busy);
        _progress->setVisible(busy);
        _message->setText(_view->message());
        _message->setVisible(!_view->message().isEmpty());
        // The empty sheet matters: it takes the red off again when a normal message follows a
        // failure.
        _message->setStyleSheet(_view->failed() ? QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::red()))
                                                : QString());

        const QList<SkillEntry> skills = _view->skills();
        // Does two jobs: its size gives the position of the current row, and its contents later
        // tell which rows are out of date. Slugs are the key, so entries need distinct ones to get
        // a row each.
        QSet<QString> shown;
        for (const SkillEntry &skill : skills) {
            shown.insert(skill.slug);
            SkillRow *row = _rowOf.value(skill.slug);
            if (!row) {
                row = new SkillRow(skill.slug);
                const QString slug = skill.slug;
                // Captures the row and not the entry, so the entry is looked up at the moment of
                // the click. The connection ends when the row is deleted, so the pointer cannot be
                // used after that.
                connect(row, &QPushButton::clicked, this, [this, row] { start(saveEditor(row->skill(), {})); });
                connect(row->bin(), &QToolButton::clicked, this, [this, row] { start(removeSkill(row->skill())); });
                _rowOf.insert(slug, row);
            }
            // Inserting a widget that is already in the layout moves it, which keeps the order
            // equal to the view's. With rows a and c on screen and the list a, b, c, the new b
            // goes to index 1 and c is put at index 2.
            _rows->insertWidget(int(shown.size()) - 1, row);
            row->fill(skill, busy);
            row->setVisible(true);
        }
        // The iterator moves on in the loop body and not in the header, because erase() already
        // returns the next element; a second step would skip a row.
        for (auto it = _rowOf.begin(); it != _rowOf.end();) {
            if (shown.contains(it.key())) {
                ++it;
                continue;
            }
            // Later: the row may be the sender of the signal that got here.
            it.value()->hide();
            // Taking the row out of the list removes it from the layout at once, so it leaves no
            // gap while the actual deletion waits for the event loop.
            it.value()->setParent(nullptr);
            it.value()->deleteLater();
            it = _rowOf.erase(it);
        }
        _empty->setText(
            global ? QStringLiteral("Здесь появятся ваши локальные навыки. Создайте свой или импортируйте SKILL.md.")
                   : QStringLiteral("Навыков в проекте пока нет. Здесь появятся и навыки Nolva для прототипов и "
                                    "дизайна, если они установлены в этой папке."));
        // The note stays hidden while the view is busy, so a list that is still loading is not
        // announced as empty.
        _empty->setVisible(skills.isEmpty() && !busy);
    }

    // Runs the editor and then saves. It serves three callers: a new skill (both arguments empty),
    // a row's click (the skill is given) and an import (the text is given).
    QCoro::Task<void> saveEditor(std::optional<SkillEntry> skill, std::optional<QString> imported)
    {
        // Two actions must not overlap, and an import reaches this point some time after its
        // button was pressed, when the state may have changed since.
        if (_view->busy())
            co_return;
        // The code after each await uses _view, which dies with the dialog, so the awaits in these
        // coroutines go through a guard on the dialog. An await added later needs the same.
        const CoGuard guard(this);
        // The current view decides, not the project: with the global tab open inside a project, a
        // new skill is Global and the editor offers no choice of scope.
        auto editing = editSkill(this, !_view->globalView(), skill, imported);
        const std::optional<EditorResult> result = co_await guard(editing);
        if (!result)
            co_return;
        // The last argument tells save() whether an existing skill was edited or a new one is
        // being added.
        auto saving = _view->save(result->markdown, result->scope, skill.has_value());
        co_await guard(saving);
    }

    // Without a text the import ends quietly. A text that was read goes to the editor rather than
    // straight to disk, so it has to pass the same checks of name and description as a typed one.
    QCoro::Task<void> importSkill()
    {
        const CoGuard guard(this);
        auto reading = _view->importFile();
        const std::optional<QString> text = co_await guard(reading);
        if (text) {
            auto editing = saveEditor({}, *text);
            co_await guard(editing);
        }
    }

    // Takes the entry by value, so it stays usable across the question and the removal even if a
    // render() meanwhile deletes the row it came from.
    QCoro::Task<void> removeSkill(SkillEntry skill)
    {
        const CoGuard guard(this);
        auto asking = confirm(this, QStringLiteral("Удалить %1?").arg(skill.slug),
                              QStringLiteral("Локальная папка навыка и её файлы будут удалены. Копия в Gitea изменится "
                                             "только после новой отправки."));
        const bool yes = co_await guard(asking);
        if (!yes)
            co_return;
        auto removing = _view->remove(skill);
        co_await guard(removing);
    }

    // The question comes before any call to the view, so a refusal leaves everything as it was and
    // sends nothing.
    QCoro::Task<void> backupSkills()
    {
        const CoGuard guard(this);
        auto asking = confirm(
            this, QStringLiteral("Сохранить глобальные навыки в Gitea?"),
            QStringLiteral(
                "В приватный репозиторий вашего аккаунта попадут SKILL.md и файлы в папках глобальных навыков. Личные "
                "навыки проектов не отправляются. Не храните в папках навыков пароли и ключи."));
        const bool yes = co_await guard(asking);
        if (!yes)
            co_return;
        auto sending = _view->backup();
        co_await guard(sending);
    }

    // Works in two passes. The first calls restore(false) and gets back the files that differ; if
    // there is no list, or it is empty, the work ends there without a question. Only after a yes
    // does the second pass call restore(true) to replace them.
    QCoro::Task<void> restoreSkills()
    {
        const CoGuard guard(this);
        auto restoring = _view->restore(false);
        const std::optional<QStringList> kept = co_await guard(restoring);
        if (!kept || kept->isEmpty())
            co_return;
        // The count is the full one but just the first eight names are listed: with 12 files the
        // text says 12 and shows 8 lines. Filling both places in one call also keeps a percent
        // sign in a file name from being read as a placeholder.
        const QString text
            = QStringLiteral(
                  "Копия из Gitea отличается в %1 файлах. Без замены они останутся в локальной редакции.\n\n%2")
                  .arg(QString::number(kept->size()), kept->mid(0, 8).join(QLatin1Char('\n')));
        auto asking = confirm(this, QStringLiteral("Заменить отличающиеся локальные файлы?"), text);
        const bool yes = co_await guard(asking);
        if (!yes)
            co_return;
        auto replacing = _view->restore(true);
        co_await guard(replacing);
    }

    DeveloperSkillsView *_view;
    // This button and the next are null when the dialog was opened outside a project; check before
    // use.
    QPushButton *_projectView = nullptr;
    QPushButton *_globalView = nullptr;
    QLabel *_explanation = nullptr;
    QLabel *_folder = nullptr;
    QPushButton *_create = nullptr;
    QPushButton *_import = nullptr;
    QPushButton *_backup = nullptr;
    QPushButton *_restore = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_message = nullptr;
    QVBoxLayout *_rows = nullptr;
    QLabel *_empty = nullptr;
    // The rows now in the list, by slug. render() alone adds and erases entries, and it drops an
    // entry in the same step that schedules its row for deletion, so no pointer here outlives its
    // widget.
    QMap<QString, SkillRow *> _rowOf;
};

} // namespace

// Completes when the dialog ends and gives no result, because every change has already gone
// through the view by then.
QCoro::Task<void> showDeveloperSkills(QWidget *context, QString projectDir)
{
    // The parent is the whole window around `context`, so the dialog does not depend on a small
    // widget that may be rebuilt. A null context gives a dialog without a parent.
    auto *dialog = new SkillsDialog(context ? context->window() : nullptr, projectDir);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("developer-skills"));
    auto waiting = awaitDialog(dialog);
    co_await std::move(waiting);
}
