/*
 * Draws the repository card and runs its actions. render() turns the RepoStatus held by InfraState
 * into one comparison string and calls build() when that string differs from the last one, so the
 * widgets survive updates that alter nothing shown. The buttons start coroutines through detach():
 * creation and document publication go straight to InfraRepo, while actions that need a question
 * or a dialog go through the card's own methods. Those methods wait under a CoGuard and test it
 * before they touch the card again, because the card may be gone by the time a wait ends.
 */
#include "ui/hosting/infra_repository.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/api/error_text.h"
#include "services/hosting/infra_repo.h"
#include "services/hosting/infra_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/elided_label.h"
#include "ui/common/flow_layout.h"
#include "ui/common/telemetry_watch.h"
#include "ui/git_access/git_access_dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The saved access is looked up by host, not by the full address, so two repositories on one host
// share the answer. An address without a host or a null settings instance counts as no access.
bool accessSaved(const QString &url)
{
    const QString host = GitAccessDialogs::hostOf(url);
    AppSettings *settings = AppSettings::instance();
    return !host.isEmpty() && settings && settings->gitAccessFor(host).has_value();
}

// Plain text keeps QLabel from reading markup into an address, a token or a command, and mouse
// selection lets the user copy a part of it.
QLabel *monoText(const QString &text, const QString &id)
{
    auto *label = build::label(text, build::monoFont(12));
    label->setObjectName(id);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

InfraRepositoryCard::InfraRepositoryCard(InfraState *state, Confirm confirm, QWidget *parent)
    : InfraCardFrame(QStringLiteral("repo"), parent), _state(state), _confirm(std::move(confirm))
{
    // The button sits in the card's header rather than in its body, so it is made once here and
    // outlives every build(); render() decides whether it is seen.
    _create = build::button(build::Button::Filled, QStringLiteral("Создать"), QStringLiteral("infra.repo.create"),
                            QStringLiteral("add"));
    connect(_create, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.repo.create"), [this] {
                detach(InfraRepo::create(_state), this, QStringLiteral("repository creation"));
            }));
    trailing->addWidget(_create);
}

// Meant for repeated calls: the texts, the create button and the move button's enabled state are
// refreshed each time, the body just on a difference. _shown starts empty while the string
// composed here has at least its separators, so the first call builds the body.
void InfraRepositoryCard::render()
{
    const RepoStatus &repo = _state->repo();
    const bool exists = repo.exists;
    const bool external = repo.external;
    setTexts(QStringLiteral("Репозиторий"),
             external
                 ? QStringLiteral("Код живёт во внешнем репозитории — сборки идут из него.")
                 : QStringLiteral(
                     "Встроенный git платформы: в нём уже лежат AGENTS.md, docs/ и дорожная карта из плана работ."));
    _create->setVisible(!exists && _state->canEdit());
    const QString url = repo.cloneUrl;
    // The card is built again when anything it shows changed.
    QStringList parts{exists ? QStringLiteral("x") : QString(),
                      external ? QStringLiteral("x") : QString(),
                      url,
                      repo.defaultBranch,
                      repo.canPush ? QStringLiteral("x") : QString(),
                      repo.mirrorError,
                      repo.giteaAvailable ? QStringLiteral("x") : QString()};
    // All listed commits take part in the comparison although build() shows the first five, so a
    // change further down the list rebuilds the body too.
    for (const RepoCommit &commit : repo.commits)
        parts << commit.hash << commit.message;
    // The separator keeps neighbouring fields apart: "ab" before "c" would otherwise join into the
    // same string as "a" before "bc". Three marks follow the bar, for editing, moving and saved
    // access. An external repository that the user may edit, may not move and has saved access to
    // ends in "|e-a".
    const QString shown = parts.join(QLatin1Char('\x1f')) + QLatin1Char('|')
        + (_state->canEdit() ? QLatin1Char('e') : QLatin1Char('r'))
        + (InfraRepo::mayMove(*_state) ? QLatin1Char('m') : QLatin1Char('-'))
        + (external && accessSaved(url) ? QLatin1Char('a') : QLatin1Char('-'));
    if (shown != _shown) {
        _shown = shown;
        build();
    }
    // Idleness is left out of the comparison string, so it is applied on every pass, and after
    // build(), which may have replaced the button or dropped it.
    if (_move)
        _move->setEnabled(_state->idle());
}

// Fills the body from nothing. Whatever is read here from the state or the settings has to be
// reflected in the string that render() compares, or a change in it stays invisible until
// something else differs.
void InfraRepositoryCard::build()
{
    InfraCards::clear(body);
    // Reset before the early returns below, so that render() does not reach for a button of the
    // previous body.
    _move = nullptr;
    const NolvaTokens tokens = NolvaTokens::current();
    const RepoStatus &repo = _state->repo();
    // With no repository the body ends at this line; creation is offered by the header button.
    if (!repo.exists) {
        auto *none = build::label(QStringLiteral("Репозитория ещё нет"), TextStyle::BodyMedium, tokens.muted());
        none->setObjectName(QStringLiteral("infra.repo.none"));
        body->addWidget(none);
        return;
    }
    const bool external = repo.external;
    // The click handlers below keep their own copy of the address. A changed address rebuilds the
    // body and the handlers with it.
    const QString url = repo.cloneUrl;
    auto *urlLine = new QHBoxLayout;
    urlLine->setContentsMargins(0, 0, 0, 0);
    urlLine->addWidget(monoText(url, QStringLiteral("infra.repo.url")), 1);
    auto *copy = build::iconButton(QStringLiteral("content_copy"), 16, tokens.text(),
                                   QStringLiteral("Скопировать адрес"), QStringLiteral("infra.repo.copy-url"));
    connect(copy, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("infra.repo.copy-url"), [url] { QApplication::clipboard()->setText(url); }));
    urlLine->addWidget(copy);
    body->addLayout(urlLine);
    auto *branch = build::label(InfraRepo::branchLine(repo), TextStyle::BodySmall, tokens.muted());
    branch->setObjectName(QStringLiteral("infra.repo.branch"));
    branch->setTextFormat(Qt::PlainText);
    body->addWidget(branch);
    // mid() gives what there is when the list is shorter: two commits make two lines, an empty
    // list makes none.
    for (const RepoCommit &commit : repo.commits.mid(0, 5)) {
        auto *line = new ElidedLabel(InfraRepo::commitLine(commit));
        line->setObjectName(QStringLiteral("infra.repo.commit"));
        line->setTextFormat(Qt::PlainText);
        line->setFont(build::monoFont(12));
        body->addWidget(line);
    }
    auto *buttons = new QWidget;
    auto *flow = new FlowLayout(buttons);
    flow->setContentsMargins(0, 4, 0, 0);
    if (_state->canEdit()) {
        auto *publish = build::button(build::Button::Outlined, QStringLiteral("Выложить документы в docs/"),
                                      QStringLiteral("infra.docs.publish"), QStringLiteral("upload"));
        connect(publish, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.docs.publish"), [this] {
                    detach(InfraRepo::publishDocs(_state), this, QStringLiteral("documents publication"));
                }));
        flow->addWidget(publish);
    }
    // An external repository is reached with the user's own saved access, the built-in one with an
    // issued token, so exactly one of the two buttons appears.
    if (external) {
        // The caption depends on the settings, not on InfraState, which is why render() asks
        // accessSaved() as well.
        auto *access = build::button(build::Button::Outlined,
                                     accessSaved(url) ? QStringLiteral("Мой доступ к репозиторию")
                                                      : QStringLiteral("Мой доступ к репозиторию — не задан"),
                                     QStringLiteral("infra.repo.external-access"), QStringLiteral("key"));
        connect(access, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("infra.repo.external-access"),
                              [this, url] { detach(externalAccess(url), this, QStringLiteral("repository access")); }));
        flow->addWidget(access);
    } else {
        auto *token = build::button(build::Button::Outlined, QStringLiteral("Личный git-токен"),
                                    QStringLiteral("infra.repo.git-token"), QStringLiteral("key"));
        connect(token, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.repo.git-token"), [this, url] {
                    detach(gitToken(url), this, QStringLiteral("git token"));
                }));
        flow->addWidget(token);
    }
    body->addWidget(buttons);
    // The mirror and the move concern an external repository alone, so for the built-in one _move
    // stays null.
    if (!external)
        return;
    // The mirror of the external repository.
    if (repo.canPush) {
        auto *pushes = build::label(QStringLiteral("Платформа пишет в репозиторий: документы и план уходят туда сами."),
                                    TextStyle::BodySmall, tokens.muted(), true);
        pushes->setObjectName(QStringLiteral("infra.repo.mirror"));
        body->addWidget(pushes);
    } else {
        auto *reads = build::label(
            QStringLiteral("Платформа только читает репозиторий: документы и план туда не уходят. Администратору "
                           "проекта — в веб-кабинете «Доставка» → «Подключить внешний репозиторий» заново, с «токеном "
                           "на запись» (права repository: Read and Write)."),
            TextStyle::BodySmall, NolvaTokens::amber(), true);
        reads->setObjectName(QStringLiteral("infra.repo.read-only"));
        body->addWidget(reads);
    }
    // The error is independent of write access and may stand under either text above. Plain text
    // shows any angle brackets in it as they are.
    const QString mirrorError = repo.mirrorError;
    if (!mirrorError.isEmpty()) {
        auto *error = build::label(QStringLiteral("Последняя сверка с репозиторием: ") + mirrorError,
                                   TextStyle::BodySmall, NolvaTokens::red(), true);
        error->setObjectName(QStringLiteral("infra.repo.mirror-error"));
        error->setTextFormat(Qt::PlainText);
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        body->addWidget(error);
    }
    if (InfraRepo::mayMove(*_state)) {
        _move = build::button(build::Button::Outlined,
                              QStringLiteral("Перенести репозиторий в ") + InfraRepo::builtInHost(),
                              QStringLiteral("infra.repo.move-gitea"), QStringLiteral("drive_file_move"));
        connect(_move, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.repo.move-gitea"), [this] {
                    detach(moveToBuiltIn(), this, QStringLiteral("repository move"));
                }));
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 4, 0, 0);
        line->addWidget(_move);
        line->addStretch(1);
        body->addLayout(line);
    }
}

// Nothing starts until the question returns true, since the user is told that the move cannot be
// undone.
QCoro::Task<void> InfraRepositoryCard::moveToBuiltIn()
{
    const CoGuard guard(this);
    auto asking = _confirm(
        QStringLiteral("Перенести репозиторий в ") + InfraRepo::builtInHost() + QStringLiteral("?"),
        QStringLiteral(
            "Сначала платформа заберёт свежий код из внешнего репозитория, потом вся история уедет в Gitea: рабочая "
            "ветка проекта станет local, рядом появятся dev и prod, остальные ветки и метки внешнего репозитория "
            "переедут как есть (спорящие с local, dev и prod — под legacy/). Документы переедут в репозиторий "
            "документов, права выдадутся по составу проекта, сборки переключатся на Gitea. Внешний репозиторий "
            "останется как был — вебхук в нём, если настраивали, снимите сами. Адрес клонирования станет адресом "
            "платформы; Helper сам переведёт папки разработчиков на local. Отменить перенос нельзя."));
    const bool yes = co_await guard(asking);
    // The guard is tested first: if the card went away during the question, its members must not
    // be used, whatever the answer was.
    if (!guard || !yes)
        co_return;
    auto moving = InfraRepo::moveToBuiltIn(_state);
    co_await guard(moving);
}

// The address is taken by value because the coroutine outlives the click. A rebuild of the card
// during the question can destroy the handler that held the original string.
QCoro::Task<void> InfraRepositoryCard::gitToken(QString cloneUrl)
{
    const CoGuard guard(this);
    auto asking = _confirm(
        QStringLiteral("Выпустить личный git-токен?"),
        QStringLiteral("Прежний токен перестанет работать: настроенные с ним клоны придётся перенастроить."));
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    // The question is outside this block; a failure while the token is issued or shown ends in the
    // handler below.
    try {
        auto issuing = InfraRepo::issueToken();
        const QString token = co_await guard(issuing);
        if (!guard)
            co_return;
        AppSettings *settings = AppSettings::instance();
        // Without settings the command is composed with an empty email.
        const QString command = InfraRepo::cloneCommand(cloneUrl, settings ? settings->userEmail() : QString());
        QDialog *dialog = tokenDialog(token, command);
        TelemetryWatch::nameDialog(dialog, QStringLiteral("git-token"));
        auto waiting = awaitDialog(dialog);
        co_await guard(waiting);
    } catch (...) {
        // A failure can also arrive after the card has gone, and _state is read through the card,
        // so the guard is tested before the error is passed on.
        if (!guard)
            co_return;
        _state->showError(errorText(std::current_exception()));
    }
}

// Builds the dialog without opening it; gitToken() hands it to awaitDialog(). The dialog deletes
// itself on closing, so the pointer must not be used after that wait.
QDialog *InfraRepositoryCard::tokenDialog(const QString &token, const QString &command)
{
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("git-token"));
    TelemetryWatch::nameDialog(dialog, QStringLiteral("git-token"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Личный git-токен"));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(
        build::label(QStringLiteral("Токен показывается один раз — сохраните его."), TextStyle::BodyMedium, {}, true));
    column->addWidget(monoText(token, QStringLiteral("git-token.token")));
    column->addWidget(build::label(QStringLiteral("Клонирование:"), TextStyle::LabelMedium));
    auto *commandLabel = monoText(command, QStringLiteral("git-token.command"));
    commandLabel->setWordWrap(true);
    column->addWidget(commandLabel);
    // The copy button has the action role, which does not close the dialog, so the token stays
    // readable after the command is copied. Closing goes through the explicit connection of the
    // other button to accept(), as the box's own accepted signal is not connected.
    auto *buttons = new QDialogButtonBox(dialog);
    auto *copy = buttons->addButton(QStringLiteral("Скопировать команду"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("git-token.copy"));
    auto *done = buttons->addButton(QStringLiteral("Готово"), QDialogButtonBox::AcceptRole);
    done->setObjectName(QStringLiteral("git-token.done"));
    done->setDefault(true);
    // The command is captured by value: the parameter is a reference and may be gone when the
    // button is clicked.
    connect(copy, &QPushButton::clicked, dialog, Telemetry::on(QStringLiteral("git-token.copy"), [command] {
                QApplication::clipboard()->setText(command);
            }));
    connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(buttons);
    return dialog;
}

QCoro::Task<void> InfraRepositoryCard::externalAccess(QString cloneUrl)
{
    const CoGuard guard(this);
    auto asking = GitAccessDialogs::showGitAccessDialog(window(), cloneUrl);
    co_await guard(asking);
    // Saved access lives in the settings, so the card compares itself again here. If access was
    // added, the last mark of the string turns from "-" to "a" and the button gets its new
    // caption.
    if (guard)
        render();
}
