/*
 * Two dialogs about where a project's git traffic goes, each run as a coroutine that builds its
 * widgets, waits for the dialog to close and returns whether the user's choice was carried out.
 * They differ in when the work happens. The access dialog saves while still open and closes only
 * after the save succeeded, so a failure can be retried in place. The origin dialog closes first
 * and then switches the repository, reporting a failure on the calling widget. Small helpers give
 * both the same frame and text style.
 */
#include "ui/git_access/git_access_dialogs.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/api/error_text.h"
#include "services/git_sync/git_errors.h"
#include "services/git_sync/git_sync.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/snack_bar.h"
#include "ui/common/system_opener.h"
#include "ui/common/telemetry_watch.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace {

// Labels made here can be selected with the mouse, so an address or an error can be copied out of
// the dialog.
QLabel *text(const QString &t, const QColor &color = {}, int size = 14, QFont::Weight weight = QFont::Normal)
{
    QLabel *label = build::label(t, build::font(TextStyle::BodyMedium, size, weight), color, true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Runs detached from the click that started it, hence the parameters by value and the QPointer:
// the user may cancel while the settings are being written. The dialog closes with the given code
// only on success. A failure keeps it open with what was typed and shows a message.
QCoro::Task<void> storeAccess(AppSettings *settings, QString host, QString user, QString secret,
                              QPointer<QDialog> dialog, std::shared_ptr<bool> busy, int code)
{
    bool stored = true;
    try {
        co_await settings->setGitAccess(host, user, secret);
    } catch (...) {
        stored = false;
    }
    *busy = false;
    // busy is shared, so clearing it before this check is fine even when the dialog is gone. After
    // a failed store it has to be false again, or both buttons would ignore further clicks.
    if (!dialog)
        co_return;
    if (stored)
        dialog->done(code);
    else
        SnackBar::show(dialog, QStringLiteral("Доступ не сохранился — попробуйте ещё раз"));
}

// The dialog deletes itself on close, so callers must not use the returned pointer after waiting
// for it. With a null context it is created without a parent.
QDialog *frame(QWidget *context, const QString &name, const QString &title)
{
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(Telemetry::dialog(name));
    TelemetryWatch::nameDialog(dialog, name);
    dialog->setWindowTitle(title);
    return dialog;
}

} // namespace

namespace GitAccessDialogs {

QString hostOf(const QString &url)
{
    const QString trimmed = url.trimmed();
    const QUrl parsed(trimmed);
    // The short form either fails to parse as a URL or parses with an empty host, so both cases
    // fall through to the pattern.
    if (parsed.isValid() && !parsed.host().isEmpty())
        return parsed.host().toLower();
    // git's scp-like form: [user@]host:path
    static const QRegularExpression scp(QStringLiteral("^(?:[^@/\\s]+@)?([^:/\\s]+):(?!//)"));
    const QRegularExpressionMatch m = scp.match(trimmed);
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

// Returns false without showing anything when there are no settings or the address has no host,
// since an access is kept per host. When one is already saved, the dialog also offers to forget it
// and lets the token field stay empty.
QCoro::Task<bool> showGitAccessDialog(QWidget *context, QString url, QString problem)
{
    AppSettings *settings = AppSettings::instance();
    const QString host = hostOf(url);
    if (!settings || host.isEmpty())
        co_return false;
    const std::optional<GitAccess> saved = settings->gitAccessFor(host);
    const QString tokenPage = GitSync::tokenPageFor(url);

    QDialog *dialog = frame(context, QStringLiteral("git-access"), QStringLiteral("Доступ к ") + host);
    auto *outer = new QVBoxLayout(dialog);
    outer->addWidget(build::label(dialog->windowTitle(), TextStyle::TitleLarge));
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    content->setFixedWidth(560);
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    if (!problem.isEmpty()) {
        QLabel *line = text(problem, NolvaTokens::red());
        line->setObjectName(QStringLiteral("git-access.problem"));
        l->addWidget(line);
    }
    // The address is trimmed for display just as hostOf() trims it for parsing.
    QLabel *about = text(QStringLiteral("Код проекта живёт во внешнем репозитории\n") + url.trimmed()
                         + QStringLiteral("\nПускает туда сам ") + host
                         + QStringLiteral(" — по вашей учётной записи на нём; токен Nolva там не действует."));
    about->setObjectName(QStringLiteral("git-access.about"));
    l->addWidget(about);
    l->addWidget(text(QStringLiteral("1. Создайте на сервере токен доступа с правами repository: Read and Write (в "
                                     "Gitea: аватар → Настройки → Приложения → «Создать токен»).")));
    // The link row is left out when no token page is known for this address; the written
    // instruction above it stands on its own.
    if (!tokenPage.isEmpty()) {
        QPushButton *page = build::button(build::Button::Text, tokenPage, QStringLiteral("git-access.token-page"),
                                          QStringLiteral("open_in_new"));
        QObject::connect(page, &QPushButton::clicked, page,
                         Telemetry::on(QStringLiteral("git-access.token-page"),
                                       [tokenPage] { SystemOpener::openPage(QUrl(tokenPage)); }));
        auto *pageRow = new QHBoxLayout;
        pageRow->addWidget(page);
        pageRow->addStretch();
        l->addLayout(pageRow);
    }
    l->addWidget(text(
        QStringLiteral("2. Укажите свой логин на сервере и этот токен. Токен хранится только на этом компьютере.")));
    auto *login = new QLineEdit(saved ? saved->user : QString());
    login->setObjectName(QStringLiteral("git-access.login"));
    login->setPlaceholderText(QStringLiteral("Логин на ") + host);
    login->setAccessibleName(login->placeholderText());
    l->addWidget(text(QStringLiteral("Логин на ") + host, {}, 12));
    l->addWidget(login);
    // The saved token is not put into the field, unlike the login. An empty field therefore means
    // "keep it", which the save handler below relies on and the help line tells the user.
    auto *token = new QLineEdit;
    token->setObjectName(QStringLiteral("git-access.token"));
    token->setEchoMode(QLineEdit::Password);
    token->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase
                               | Qt::ImhNoPredictiveText);
    token->setAccessibleName(QStringLiteral("Токен доступа"));
    token->setPlaceholderText(QStringLiteral("Токен доступа"));
    l->addWidget(text(QStringLiteral("Токен доступа"), {}, 12));
    l->addWidget(token);
    if (saved) {
        QLabel *help = text(QStringLiteral("пусто — оставить сохранённый"), NolvaTokens::current().muted(), 12);
        help->setObjectName(QStringLiteral("git-access.token-help"));
        l->addWidget(help);
    }
    l->addWidget(text(
        QStringLiteral("Не пускает и с токеном — попросите владельца репозитория добавить вас в него с правом записи."),
        NolvaTokens::current().muted(), 12));
    l->addStretch();
    scroll->setWidget(content);
    scroll->setMinimumWidth(580);
    // Has to come after the content is filled, because the height follows its size hint. A hint of
    // 400 gives a minimum of 408; a hint of 700 is capped at 520 and the rest scrolls. The minimum
    // width leaves 20 pixels beside the 560 of the content for a scroll bar.
    scroll->setMinimumHeight(std::min(520, content->sizeHint().height() + 8));
    outer->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    // Forget and save store, then finish; a failed store leaves the dialog open.
    auto busy = std::make_shared<bool>(false);
    // Both buttons go through this one closure. Its copies share a single busy flag, so pressing
    // "forget" while a save is running does nothing, and the reverse. The flag is set before the
    // task starts, leaving no gap for a second click.
    auto store = [settings, host, dialog, busy](const QString &user, const QString &secret, int code) {
        if (*busy)
            return;
        *busy = true;
        detach(storeAccess(settings, host, user, secret, dialog, busy, code), dialog, QStringLiteral("git access"));
    };
    if (saved) {
        QPushButton *forget
            = build::button(build::Button::Text, QStringLiteral("Забыть доступ"), QStringLiteral("git-access.forget"));
        // Forgetting is storing an empty login and token. It closes with Rejected, so the function
        // returns false: nothing usable was saved, although the store itself succeeded.
        QObject::connect(forget, &QPushButton::clicked, dialog,
                         Telemetry::on(QStringLiteral("git-access.forget"),
                                       [store] { store(QString(), QString(), QDialog::Rejected); }));
        buttons->addWidget(forget);
    }
    QPushButton *cancel
        = build::button(build::Button::Outlined, QStringLiteral("Отмена"), QStringLiteral("git-access.cancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    QPushButton *save
        = build::button(build::Button::Filled, QStringLiteral("Сохранить"), QStringLiteral("git-access.save"));
    // Enter in either field presses this button.
    save->setDefault(true);
    // Copied out so that the handler can fall back on it when the token field is left blank.
    const QString savedToken = saved ? saved->token : QString();
    QObject::connect(save, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("git-access.save"), [store, login, token, savedToken] {
                         // A blank field falls back to the saved token, so the login can be
                         // changed alone. With "abc" saved, typing only spaces stores "abc"; with
                         // nothing saved the click is ignored and the dialog stays open. Trimming
                         // serves the test only, and a token that was typed is stored as typed.
                         const QString typed = token->text();
                         const QString secret = typed.trimmed().isEmpty() ? savedToken : typed;
                         if (secret.trimmed().isEmpty())
                             return;
                         store(login->text(), secret, QDialog::Accepted);
                     }));
    buttons->addWidget(save);
    outer->addLayout(buttons);

    const DialogEnd end = co_await awaitDialog(dialog);
    // True only for a completed save: cancel and forget both end in Rejected, and a destroyed
    // dialog has no answer.
    co_return !end.deleted && end.code == QDialog::Accepted;
}

// origin comes by reference, and the caller's object may be gone once this coroutine suspends.
// What is needed from it is therefore copied in the first lines, before any wait, and origin must
// not be read after that.
QCoro::Task<bool> confirmSwitchOrigin(QWidget *context, const GitForeignOrigin &origin, QString folder)
{
    const QString current = origin.currentUrl();
    const QString project = origin.projectUrl();
    // Remembered for the failure message, which comes after two waits that the context may not
    // survive.
    QPointer<QWidget> caller(context);
    QDialog *dialog
        = frame(context, QStringLiteral("switch-origin"), QStringLiteral("Сделать рабочим репозиторий Nolva?"));
    auto *l = new QVBoxLayout(dialog);
    l->addWidget(build::label(dialog->windowTitle(), TextStyle::TitleLarge));
    auto *content = new QWidget;
    content->setFixedWidth(540);
    auto *c = new QVBoxLayout(content);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(8);
    // An empty current address means a folder with its own git but no remote. The texts here and
    // below change with it: without an old address there is none to keep as "before-nolva", so the
    // user is told about files set aside instead.
    QLabel *where
        = text(current.isEmpty() ? QStringLiteral("В папке свой git, но без удалённого репозитория.")
                                 : QStringLiteral("Папка сейчас подключена к другому репозиторию:\n") + current);
    where->setObjectName(QStringLiteral("switch-origin.current"));
    c->addWidget(where);
    c->addWidget(text(QStringLiteral("Репозиторий проекта в Nolva: ") + project
                      + QStringLiteral(". Если переключить, работа пойдёт в него: ваши коммиты и файлы уедут туда, а "
                                       "свежее из него приедет в папку.")));
    QLabel *kept
        = text(current.isEmpty() ? QStringLiteral(
                   "В папке ничего не удаляется: файлы, совпавшие с файлами репозитория, отложим рядом (.local).")
                                 : QStringLiteral("Прежний адрес не пропадёт: он останется в git под именем "
                                                  "«before-nolva» — с его ветками. В папке ничего не удаляется."),
               {}, 14, QFont::Bold);
    kept->setObjectName(QStringLiteral("switch-origin.kept"));
    c->addWidget(kept);
    l->addWidget(content);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton *later
        = build::button(build::Button::Outlined, QStringLiteral("Не сейчас"), QStringLiteral("switch-origin.later"));
    QObject::connect(later, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(later);
    QPushButton *yes = build::button(build::Button::Filled, QStringLiteral("Переключить на Nolva"),
                                     QStringLiteral("switch-origin.confirm"));
    QObject::connect(yes, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("switch-origin.confirm"), [dialog] { dialog->accept(); }));
    buttons->addWidget(yes);
    l->addLayout(buttons);

    // The dialog is deleted after closing, so from here on only copied values and caller are used.
    const DialogEnd end = co_await awaitDialog(dialog);
    if (end.deleted || end.code != QDialog::Accepted)
        co_return false;
    try {
        // Runs only after the user agreed. Returning true therefore means both consent and a
        // finished switch; an exception turns the result into false.
        co_await GitSync::switchOrigin(folder, project);
    } catch (...) {
        // errorText() needs the exception being handled, so this has to stay inside the catch
        // block. The message is skipped when the calling widget is gone, but the result is still
        // false.
        if (caller)
            SnackBar::show(caller, errorText(std::current_exception()), 6000);
        co_return false;
    }
    co_return true;
}

} // namespace GitAccessDialogs
