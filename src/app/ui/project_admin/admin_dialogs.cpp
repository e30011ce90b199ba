/*
 * Builds modal question dialogs as coroutines: a function assembles an AdminDialog, suspends in
 * AdminDialog::ask and turns the way the dialog closed into its return value. The dialogs delete
 * themselves on close, so answers have to leave them earlier, either through shared working values
 * that the combo boxes update or through the read callback that copies a field's text. Fields are
 * found again by object name, and those names start with the name given to the dialog, which ties
 * the builders, addSlugConfirmation and the readers together. A "no", a closed window and a dialog
 * destroyed with its parent all end in the same result: false, or an empty optional.
 */
#include "ui/project_admin/admin_dialogs.h"

#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Style sheet for a button with a colour of its own. The filled form needs a separate disabled
// rule, because a confirm button that waits for typed text would otherwise keep its full colour
// while it can't be pressed.
QString buttonCss(const QColor &color, bool filled)
{
    const QString c = NolvaTokens::css(color);
    return filled
        ? QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:6px;padding:6px "
                         "14px;}QPushButton:disabled{background:%2;}")
              .arg(c, NolvaTokens::css(NolvaTokens::current().border()))
        : QStringLiteral("QPushButton{color:%1;border:1px solid %1;border-radius:6px;padding:6px 14px;}").arg(c);
}

// Label for text that may carry names, e-mails or links from project data. An invalid colour, the
// default, is passed on to build::label as "none chosen".
QLabel *line(const QString &text, const QColor &color = {}, TextStyle style = TextStyle::BodyMedium)
{
    // Without this QLabel guesses the format, and a project called "<b>x</b>" would be shown as
    // bold x instead of the characters the user has to read or retype.
    auto *l = build::label(text, style, color, true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

// Lays out title, scrolling body and button row, in this order. Callers add content through body()
// and buttons through addButton; the order of those calls is the order on screen. The name is also
// the prefix of the inner object names, so changing it changes what findChild has to look for.
AdminDialog::AdminDialog(const QString &name, const QString &title, int width, QWidget *parent) : QDialog(parent)
{
    setObjectName(name);
    setWindowTitle(title);
    // The dialog frees itself once closed. Callers therefore keep no pointer to it after the
    // await, and whatever they need from its fields is copied out by the read callback of ask.
    setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(this, name);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(12);
    auto *heading = build::label(title, TextStyle::TitleLarge, {}, true);
    heading->setObjectName(name + QStringLiteral(".title"));
    heading->setTextFormat(Qt::PlainText);
    root->addWidget(heading);
    // The body lives in a widget inside a scroll area, so a long list of documents or warnings
    // scrolls while title and buttons, which belong to the outer layout, stay in view.
    auto *content = new QWidget;
    _body = new QVBoxLayout(content);
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(10);
    auto *scroll = new QScrollArea;
    // Lets the content take the width of the viewport; long lines then wrap to the dialog's width,
    // which matters because the horizontal scroll bar is switched off below.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    root->addWidget(scroll, 1);
    // The stretch comes first in the row, so buttons added later gather at the right edge, in the
    // order they were added.
    _buttons = Row(8).stretch().layout();
    root->addLayout(_buttons);
    // Only the width is fixed; the height can still follow the content and the user.
    setFixedWidth(width);
}

// The object name doubles as the telemetry name of an accepting button. The colour is optional:
// when it is invalid the look from build::button stays, otherwise buttonCss replaces it.
QPushButton *AdminDialog::addButton(const QString &text, const QString &objectName, bool filled, bool accepts,
                                    const QColor &color)
{
    auto *b = build::button(filled ? build::Button::Filled : build::Button::Text, text, objectName);
    if (color.isValid())
        b->setStyleSheet(buttonCss(color, filled));
    // accept() and reject() set the result code that ask later compares with QDialog::Accepted, so
    // this choice alone decides whether a button means yes or no.
    if (accepts)
        connect(b, &QPushButton::clicked, this, Telemetry::on(objectName, [this] { accept(); }));
    else
        connect(b, &QPushButton::clicked, this, &QDialog::reject);
    _buttons->addWidget(b);
    return b;
}

// Adds the prompt and the field and ties the confirm button to them. The button has to exist
// already, so callers add it first; a null button is tolerated and leaves just the field. The
// result is the field, already focused.
QLineEdit *AdminDialog::addSlugConfirmation(const QString &slug, const QString &name, QPushButton *confirm)
{
    // What the user types to confirm: the slug; a project without one, its
    // name; with neither, nothing can confirm.
    struct Form
    {
        QString wanted;
        QString prompt;
        QString hint;
    };
    // Blanks don't count as a name or as a slug. Slug "shop" asks for "shop"; slug "  " with name
    // " My shop " asks for "My shop"; two blank values leave nothing to type, and the prompt turns
    // red.
    const QString trimmedName = name.trimmed();
    const Form form = !slug.trimmed().isEmpty()
        ? Form{slug.trimmed(), QStringLiteral("Наберите слаг проекта — «%1»:").arg(slug),
               QStringLiteral("слаг проекта")}
        : !trimmedName.isEmpty()
        ? Form{trimmedName, QStringLiteral("У проекта нет слага. Наберите его название — «%1»:").arg(trimmedName),
               QStringLiteral("название проекта")}
        : Form{QString(), QStringLiteral("У проекта нет ни слага, ни названия — подтвердить это действие нельзя."),
               QString()};
    auto *prompt = line(form.prompt, form.wanted.isEmpty() ? NolvaTokens::red() : QColor());
    // The names are built from the dialog's own object name: in the dialog "docs-reset" the field
    // becomes "docs-reset.slug", and that is the string its reader passes to findChild.
    prompt->setObjectName(objectName() + QStringLiteral(".confirm-prompt"));
    _body->addWidget(prompt);
    auto *field = new QLineEdit;
    field->setObjectName(objectName() + QStringLiteral(".slug"));
    field->setPlaceholderText(form.hint);
    // With nothing to type the field is closed as well, so the user isn't invited to try.
    field->setEnabled(!form.wanted.isEmpty());
    _body->addWidget(field);
    // Lower-cased once here and compared with the lower-cased input, so "SHOP " typed for "Shop"
    // matches: both sides become "shop".
    const QString wanted = form.wanted.toLower();
    auto update = [field, confirm, wanted] {
        // The test for an empty wanted text is essential. Without it an untouched field would
        // equal the empty string and enable the button for a project that has neither slug nor
        // name.
        if (confirm)
            confirm->setEnabled(!wanted.isEmpty() && field->text().trimmed().toLower() == wanted);
    };
    connect(field, &QLineEdit::textChanged, this, update);
    // textChanged hasn't fired yet and the button was created enabled, so the rule is applied once
    // by hand before the dialog opens.
    update();
    field->setFocus();
    return field;
}

// Shared ending of the dialogs: opens the dialog, suspends the caller and reports yes or no. The
// read callback runs for both answers, so a caller has to look at the returned value before it
// uses what was read.
QCoro::Task<bool> AdminDialog::ask(AdminDialog *dialog, std::function<void(AdminDialog *)> read)
{
    bool yes = false;
    // The code and the fields are taken in this callback, while the dialog still exists. Capturing
    // yes by reference works because the variable lives in this coroutine's frame, which stays
    // alive across the await below.
    auto waiting = awaitDialog(dialog, [&yes, read](QDialog *d, int code) {
        yes = code == QDialog::Accepted;
        if (read)
            read(static_cast<AdminDialog *>(d));
    });
    const DialogEnd end = co_await std::move(waiting);
    // A dialog deleted from outside, for instance together with its parent, counts as no, whatever
    // was stored in yes.
    co_return !end.deleted && yes;
}

namespace AdminDialogs {

// Lets the user change role and right together. The choice is collected in a shared working pair
// rather than read from the combo boxes, since those are gone when the await returns. Missing
// values start as "developer" and "edit".
QCoro::Task<std::optional<std::pair<QString, QString>>> editMember(QWidget *parent, AdminMember member)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *dialog = new AdminDialog(QStringLiteral("member-role"), QStringLiteral("Роль: %1").arg(member.shownName()),
                                   380, parent);
    struct Working
    {
        QString func;
        QString permission;
    };
    // Held by shared_ptr because the handlers in the dialog and this coroutine both use it: the
    // handlers write while the dialog is open, the last line reads after the dialog has been
    // deleted.
    auto working
        = std::make_shared<Working>(Working{member.func.isEmpty() ? QStringLiteral("developer") : member.func,
                                            member.permission.isEmpty() ? QStringLiteral("edit") : member.permission});
    // Remembers the role at opening time. working->func changes with the selection, so the
    // warnings need this fixed value to tell a real change from a return to the old role.
    const bool wasClient = working->func == QLatin1String("client");

    dialog->body()->addWidget(build::label(QStringLiteral("Роль в проекте"), TextStyle::BodySmall, tokens.muted()));
    auto *roles = new QComboBox;
    roles->setObjectName(QStringLiteral("member-role.func"));
    // The shown text is a label, while the item data carries the key; handlers and result work
    // with keys only.
    for (const QString &key : AdminRoles::funcs())
        roles->addItem(AdminRoles::capitalised(AdminRoles::funcLabel(key)), key);
    // indexOf gives -1 for a key that isn't in the list; the next line then shows the "developer"
    // entry instead of an empty box.
    const int roleIndex = AdminRoles::funcs().indexOf(working->func);
    roles->setCurrentIndex(roleIndex < 0 ? AdminRoles::funcs().indexOf(QStringLiteral("developer")) : roleIndex);
    dialog->body()->addWidget(roles);

    dialog->body()->addWidget(build::label(QStringLiteral("Право"), TextStyle::BodySmall, tokens.muted()));
    auto *rights = new QComboBox;
    rights->setObjectName(QStringLiteral("member-role.permission"));
    for (const QString &key : AdminRoles::permissions())
        rights->addItem(AdminRoles::capitalised(AdminRoles::permissionLabel(key)), key);
    // Brings the right's box in line with working->permission. It is called at the start and after
    // a change of role, because choosing the administrator role sets the right as well.
    auto showRight = [rights, working] {
        const int i = AdminRoles::permissions().indexOf(working->permission);
        // Keeps the programmatic change of index silent until the lambda ends, so nothing reacts
        // as if the user had picked a right.
        const QSignalBlocker block(rights);
        rights->setCurrentIndex(i < 0 ? AdminRoles::permissions().indexOf(QStringLiteral("edit")) : i);
    };
    showRight();
    dialog->body()->addWidget(rights);
    auto *help = line(QStringLiteral("Администратор проекта всегда с правом администратора: выкладка в prod, "
                                     "участники и настройки проекта"),
                      tokens.muted(), TextStyle::BodySmall);
    help->setObjectName(QStringLiteral("member-role.permission.help"));
    dialog->body()->addWidget(help);
    auto *warning = line(QString(), NolvaTokens::amber());
    warning->setObjectName(QStringLiteral("member-role.warning"));
    dialog->body()->addWidget(warning);

    // Updates everything that depends on the role and is repeated after a role change. It captures
    // copies, that is widget pointers, the shared pair and wasClient, so it doesn't depend on this
    // function's locals when a handler calls it.
    auto redraw = [=] {
        const bool admin = working->func == QLatin1String("admin");
        // For an administrator the right isn't a separate choice, so its box is closed and the
        // help line explains why.
        rights->setEnabled(!admin);
        help->setVisible(admin);
        const bool client = working->func == QLatin1String("client");
        if (client && !wasClient)
            warning->setText(QStringLiteral("Заказчик видит только то, что открыто заказчику: внутренняя кухня "
                                            "команды для него закроется."));
        else if (wasClient && !client)
            warning->setText(QStringLiteral("Человек перестанет быть заказчиком и увидит внутреннюю кухню команды."));
        // Only crossing the client border warns. developer to client shows the first text, client
        // to developer the second; developer to analyst or client back to client hides the label,
        // whatever text it still holds.
        warning->setVisible((client && !wasClient) || (wasClient && !client));
    };
    redraw();
    // activated comes from the user's choice only, not from setCurrentIndex, so filling and
    // preselecting the boxes above didn't run this handler.
    QObject::connect(roles, QOverload<int>::of(&QComboBox::activated), dialog,
                     Telemetry::onArg<int>(QStringLiteral("member-role.func"), [=](int index) {
                         // The pair has to be updated before showRight and redraw, which read it.
                         // Example: from developer/edit to admin gives admin/admin with the right
                         // locked; going on to developer unlocks the box, which still shows admin
                         // until another right is picked.
                         working->func = roles->itemData(index).toString();
                         if (working->func == QLatin1String("admin"))
                             working->permission = QStringLiteral("admin");
                         showRight();
                         redraw();
                     }));
    QObject::connect(rights, QOverload<int>::of(&QComboBox::activated), dialog,
                     Telemetry::onArg<int>(QStringLiteral("member-role.permission"), [=](int index) {
                         working->permission = rights->itemData(index).toString();
                     }));
    dialog->addButton(QStringLiteral("Отмена"), QStringLiteral("member-role.cancel"), false, false);
    dialog->addButton(QStringLiteral("Сохранить"), QStringLiteral("member-role.save"), true, true);
    auto asked = AdminDialog::ask(dialog);
    const bool yes = co_await std::move(asked);
    // Cancelling drops the working pair, so changes tried out in the dialog have no effect.
    if (!yes)
        co_return std::nullopt;
    co_return std::pair{working->func, working->permission};
}

// Plain yes or no question without fields, so ask needs no read callback. The member arrives by
// value and stays valid in the coroutine while the dialog waits.
QCoro::Task<bool> confirmRemove(QWidget *parent, AdminMember member)
{
    auto *dialog = new AdminDialog(QStringLiteral("member-remove"),
                                   QStringLiteral("Убрать %1 из проекта?").arg(member.shownName()), 420, parent);
    dialog->body()->addWidget(line(QStringLiteral(
        "Человек потеряет доступ к файлам, чату и конференциям проекта. В рабочей группе он остаётся.")));
    dialog->addButton(QStringLiteral("Отмена"), QStringLiteral("member-remove.cancel"), false, false);
    dialog->addButton(QStringLiteral("Убрать"), QStringLiteral("member-remove.confirm"), true, true,
                      NolvaTokens::red());
    auto asked = AdminDialog::ask(dialog);
    co_return co_await std::move(asked);
}

// Collects an e-mail address and a role. The people in offer are just a shortcut that fills the
// e-mail field; the address that counts is the one in the field at closing time, so a picked
// address can still be edited. The flag admin chooses the explanatory text.
QCoro::Task<std::optional<std::pair<QString, QString>>> invite(QWidget *parent, QList<WorkgroupPerson> offer,
                                                               QStringList funcs, bool admin)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *dialog = new AdminDialog(QStringLiteral("member-invite"), QStringLiteral("Позвать в проект"), 440, parent);
    // Created before the pick list because the list's handler captures it, although it is placed
    // below the list.
    auto *email = new QLineEdit;
    email->setObjectName(QStringLiteral("member-invite.email"));
    email->setPlaceholderText(QStringLiteral("name@example.com"));
    if (!offer.isEmpty()) {
        dialog->body()->addWidget(
            build::label(QStringLiteral("Из рабочей группы"), TextStyle::BodySmall, tokens.muted()));
        auto *pick = new QComboBox;
        pick->setObjectName(QStringLiteral("member-invite.pick"));
        // The dash is a "nobody" entry with empty data; choosing it clears the e-mail field again.
        pick->addItem(QStringLiteral("—"), QString());
        const QFontMetrics metrics(pick->font());
        for (const WorkgroupPerson &p : offer) {
            const QString name = p.fullName.trimmed();
            const QString label = name.isEmpty() ? p.email : name + QStringLiteral(" · ") + p.email;
            // Only the visible label is shortened, to 360 pixels, inside the 392 that a 440 wide
            // dialog leaves between its 24 pixel side margins. The item data keeps the full
            // address, so a cut label can't cut the address.
            pick->addItem(metrics.elidedText(label, Qt::ElideRight, 360), p.email);
        }
        QObject::connect(pick, QOverload<int>::of(&QComboBox::activated), dialog,
                         Telemetry::onArg<int>(QStringLiteral("member-invite.pick"), [pick, email](int index) {
                             email->setText(pick->itemData(index).toString());
                         }));
        dialog->body()->addWidget(pick);
    }
    dialog->body()->addWidget(build::label(QStringLiteral("Почта"), TextStyle::BodySmall, tokens.muted()));
    dialog->body()->addWidget(email);
    // With no list to choose from, typing is the only way in, so the cursor starts in the field.
    if (offer.isEmpty())
        email->setFocus();
    dialog->body()->addWidget(build::label(QStringLiteral("Роль в проекте"), TextStyle::BodySmall, tokens.muted()));
    auto *role = new QComboBox;
    role->setObjectName(QStringLiteral("member-invite.role"));
    for (const QString &key : funcs)
        role->addItem(AdminRoles::capitalised(AdminRoles::funcLabel(key)), key);
    role->setCurrentIndex(std::max(0, int(funcs.indexOf(QStringLiteral("developer")))));
    auto working = std::make_shared<QString>(QStringLiteral("developer"));
    QObject::connect(role, QOverload<int>::of(&QComboBox::activated), dialog,
                     Telemetry::onArg<int>(QStringLiteral("member-invite.role"), [role, working](int index) {
                         *working = role->itemData(index).toString();
                     }));
    dialog->body()->addWidget(role);
    dialog->body()->addWidget(
        line(admin ? QStringLiteral("Кто уже в рабочей группе — войдёт в проект сразу. Остальным уйдёт ссылка: по ней "
                                    "человек заведёт аккаунт или войдёт в свой.")
                   : QStringLiteral("Аналитик зовёт разработчика или заказчика. Кто уже в рабочей группе — войдёт в "
                                    "проект сразу, остальным уйдёт ссылка."),
             tokens.muted(), TextStyle::BodySmall));
    dialog->addButton(QStringLiteral("Отмена"), QStringLiteral("member-invite.cancel"), false, false);
    dialog->addButton(QStringLiteral("Позвать"), QStringLiteral("member-invite.send"), true, true);
    QString typed;
    // The field has to be read before the dialog deletes itself. The local is captured by
    // reference, which holds because this coroutine is suspended, not finished, while the callback
    // runs.
    auto asked = AdminDialog::ask(dialog, [&typed](AdminDialog *d) {
        if (auto *field = d->findChild<QLineEdit *>(QStringLiteral("member-invite.email")))
            typed = field->text().trimmed();
    });
    const bool yes = co_await std::move(asked);
    // "Позвать" isn't tied to the field's content, so an empty or blank address is caught here and
    // treated like a cancel.
    if (!yes || typed.isEmpty())
        co_return std::nullopt;
    co_return std::pair{typed, *working};
}

// Shows the invitation link. There is no answer to give: the dialog ends in the same way with
// either kind of closing, and the result of ask is dropped.
QCoro::Task<void> showLink(QWidget *parent, QString email, QString url)
{
    auto *dialog = new AdminDialog(QStringLiteral("invite-link"), QStringLiteral("Ссылка-приглашение"), 460, parent);
    dialog->body()->addWidget(line(QStringLiteral("%1 ещё не в рабочей группе. Ссылка живёт две недели — отправьте её "
                                                  "человеку: по ней он войдёт сразу в этот проект.")
                                       .arg(email)));
    auto *link = line(url);
    link->setObjectName(QStringLiteral("invite-link.url"));
    link->setFont(build::monoFont(13));
    // Lets the user select the link by mouse, as a second way besides the copy button.
    link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    dialog->body()->addWidget(link);
    // addButton always ties a button to closing, here to reject. That connection is taken away
    // again below and replaced by the copying handler; disconnect finds it because it was made
    // with the same member function pointer.
    auto *copy = dialog->addButton(QStringLiteral("Скопировать"), QStringLiteral("invite-link.copy"), false, false);
    // Copying leaves the dialog open.
    QObject::disconnect(copy, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(copy, &QPushButton::clicked, dialog, Telemetry::on(QStringLiteral("invite-link.copy"), [url] {
                         QApplication::clipboard()->setText(url);
                     }));
    dialog->addButton(QStringLiteral("Готово"), QStringLiteral("invite-link.done"), true, true);
    auto asked = AdminDialog::ask(dialog);
    co_await std::move(asked);
}

// Explains the consequences before the stage gates are switched off. The function only asks; the
// caller makes the change when it gets true.
QCoro::Task<bool> confirmGatesOff(QWidget *parent)
{
    auto *dialog
        = new AdminDialog(QStringLiteral("gates-off"), QStringLiteral("Отключить ворота этапов?"), 520, parent);
    dialog->body()->addWidget(build::icon(QStringLiteral("warning"), 28, NolvaTokens::amber()));
    auto *text = line(QStringLiteral(
        "Проект сможет перейти на любой следующий этап — например, сразу к разработке — без обязательных документов "
        "прежних этапов: ТЗ, спецификации, сметы, подписей и оплаты.\n\nЧем это грозит:\n• документация останется "
        "неполной — агентам разработки и ревью не на что опереться, и они могут ошибаться или додумывать;\n• сверка "
        "«сделано против запланированного» будет сверять с тем, что есть;\n• договорённости с заказчиком, которые "
        "обычно закрепляют подписи, не будут закреплены.\n\nИИ-мастер останется и будет показывать, чего не хватает, — "
        "по желанию. Переход без документов попадёт в журнал проекта. Ворота можно включить обратно в любой момент."));
    text->setObjectName(QStringLiteral("gates-off.text"));
    dialog->body()->addWidget(text);
    dialog->addButton(QStringLiteral("Отмена"), QStringLiteral("gates-off.cancel"), false, false);
    dialog->addButton(QStringLiteral("Отключить ворота"), QStringLiteral("gates-off.confirm"), true, true,
                      NolvaTokens::amber());
    auto asked = AdminDialog::ask(dialog);
    co_return co_await std::move(asked);
}

// Two dialogs under one name. If something is signed, it only explains why no reset is possible;
// otherwise it lists what goes and what stays and asks for the typed slug or name. The preview is
// the only source of these lists, nothing is fetched here.
QCoro::Task<std::optional<QString>> confirmReset(QWidget *parent, ResetPreview preview, QString slug,
                                                 QString projectName)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *dialog = new AdminDialog(QStringLiteral("docs-reset"), QStringLiteral("Сбросить документы?"), 520, parent);
    QVBoxLayout *body = dialog->body();
    // Added before the branch, so the blocked form has a way out too, and before the confirm
    // button, so it stands to the left of it.
    dialog->addButton(QStringLiteral("Отмена"), QStringLiteral("docs-reset.cancel"), false, false);
    if (!preview.signedTitles.isEmpty()) {
        auto *blocked = line(QStringLiteral("Сбросить нельзя: подписано заказчиком — %1. Подписанное меняют только "
                                            "через заказчика.")
                                 .arg(preview.signedTitles.join(QStringLiteral(", "))),
                             NolvaTokens::red());
        blocked->setObjectName(QStringLiteral("docs-reset.signed"));
        body->addWidget(blocked);
        auto asked = AdminDialog::ask(dialog);
        // The answer is ignored on purpose: this form has no accepting button, and the result is
        // "none" however it closes.
        co_await std::move(asked);
        co_return std::nullopt;
    }
    QStringList lines;
    // The first line is written even when there is nothing to reset, so the list under the heading
    // never looks empty.
    lines << (preview.documents.isEmpty()
                  ? QStringLiteral("• документов для сброса нет")
                  : QStringLiteral("• документы: %1").arg(preview.documents.join(QStringLiteral(", "))));
    if (!preview.components.isEmpty())
        lines << QStringLiteral("• состав компонентов из кода: %1").arg(preview.components.join(QStringLiteral(", ")));
    // Formats and numbers side by side, in display order. With 3 mockups, 0 designs, 1 brief and 0
    // questions the loop adds two lines, "• прототипов (версий): 3" and "• брифов дизайна: 1";
    // zero counts are left out.
    const std::pair<const char *, qint64> counts[] = {{"• прототипов (версий): %1", preview.mockups},
                                                      {"• макетов: %1", preview.designs},
                                                      {"• брифов дизайна: %1", preview.briefs},
                                                      {"• вопросов интервью от разбора кода: %1", preview.questions}};
    for (const auto &[format, count] : counts)
        if (count > 0)
            lines << QString::fromUtf8(format).arg(count);
    body->addWidget(build::label(QStringLiteral("Уйдёт из проекта:"), TextStyle::TitleSmall));
    // The entries are joined into one label, which works with line breaks because line() shows
    // plain text.
    auto *list = line(lines.join(QLatin1Char('\n')));
    list->setObjectName(QStringLiteral("docs-reset.list"));
    body->addWidget(list);
    // Components that stay are named apart from the list of losses, so that a component missing
    // there isn't a surprise.
    if (!preview.componentsKept.isEmpty())
        body->addWidget(line(QStringLiteral("Останутся — уже выложены в инфраструктуру: %1.")
                                 .arg(preview.componentsKept.join(QStringLiteral(", "))),
                             tokens.muted()));
    body->addWidget(line(QStringLiteral("Идея, свои материалы, переписка, код и репозиторий не трогаются. Тексты "
                                        "сброшенных документов сохранятся одним архивным документом «Документы до "
                                        "сброса» (папка «Архив»). Потом документы можно собрать заново — «Документы "
                                        "из кода»."),
                         tokens.muted(), TextStyle::BodySmall));
    // Must come before addSlugConfirmation, which disables the button at once and enables it only
    // for matching input.
    auto *confirm = dialog->addButton(QStringLiteral("Сбросить"), QStringLiteral("docs-reset.confirm"), true, true,
                                      NolvaTokens::red());
    dialog->addSlugConfirmation(slug, projectName, confirm);
    QString typed;
    auto asked = AdminDialog::ask(dialog, [&typed](AdminDialog *d) {
        // "docs-reset.slug" is the dialog's name plus the suffix set in addSlugConfirmation; both
        // places have to change together, otherwise typed stays empty.
        if (auto *field = d->findChild<QLineEdit *>(QStringLiteral("docs-reset.slug")))
            typed = field->text().trimmed();
    });
    const bool yes = co_await std::move(asked);
    if (!yes)
        co_return std::nullopt;
    // What goes back is the text as typed, trimmed but with its letter case kept. For the slug
    // "shop" it can be "SHOP".
    co_return typed;
}

// Reports the outcome and may offer the next step. True is possible only when folderBound is set,
// because only then does the dialog get an accepting button.
QCoro::Task<bool> resetDone(QWidget *parent, ResetResult result, bool folderBound)
{
    auto *dialog
        = new AdminDialog(QStringLiteral("docs-reset-done"), QStringLiteral("Документы сброшены"), 460, parent);
    QString text;
    if (result.nothing) {
        text = QStringLiteral("Сбрасывать было нечего — документов разбора в проекте нет.");
    } else {
        text = QStringLiteral("Сброшено документов: %1, компонентов: %2, прототипов: %3, макетов: %4. Тексты — в "
                              "архивном документе «Документы до сброса» (папка «Архив»).")
                   .arg(result.documents, result.components, result.mockups, result.designs);
        if (!folderBound)
            text += QStringLiteral("\n\nЧтобы собрать документы заново по коду, выберите папку проекта во «Файлах».");
    }
    auto *label = line(text);
    label->setObjectName(QStringLiteral("docs-reset-done.text"));
    dialog->body()->addWidget(label);
    dialog->addButton(QStringLiteral("Позже"), QStringLiteral("docs-reset-done.later"), false, false);
    // Without a bound folder the offer is replaced by the hint in the text above, and "Позже" is
    // the only button.
    if (folderBound)
        dialog->addButton(QStringLiteral("Документы из кода"), QStringLiteral("docs-reset.code-docs"), true, true);
    auto asked = AdminDialog::ask(dialog);
    co_return co_await std::move(asked);
}

// Asks for the typed slug or name before a project is deleted, with the same mechanism as
// confirmReset. An empty optional means "don't delete"; a value is the trimmed text for the caller
// to pass on.
QCoro::Task<std::optional<QString>> confirmDestroy(QWidget *parent, QString projectName, QString slug)
{
    auto *dialog
        = new AdminDialog(QStringLiteral("project-destroy"), QStringLiteral("Уничтожить проект?"), 460, parent);
    dialog->body()->addWidget(
        line(QStringLiteral("Из платформы исчезнут документы, макеты, чат, конференции, записи интервью и журнал "
                            "проекта «%1». Платформа уберёт окружения в кластере, репозиторий и проект в CI. Возврата "
                            "нет — резервная копия остаётся только в ночном дампе базы.")
                 .arg(projectName),
             NolvaTokens::red()));
    dialog->addButton(QStringLiteral("Отмена"), QStringLiteral("project-destroy.cancel"), false, false);
    // Kept in a variable for addSlugConfirmation below, which holds it disabled until the typed
    // text matches.
    auto *confirm = dialog->addButton(QStringLiteral("Уничтожить"), QStringLiteral("project-destroy.confirm"), true,
                                      true, NolvaTokens::red());
    dialog->addSlugConfirmation(slug, projectName, confirm);
    QString typed;
    auto asked = AdminDialog::ask(dialog, [&typed](AdminDialog *d) {
        // Runs while the dialog still exists; the name follows from "project-destroy" plus
        // ".slug".
        if (auto *field = d->findChild<QLineEdit *>(QStringLiteral("project-destroy.slug")))
            typed = field->text().trimmed();
    });
    const bool yes = co_await std::move(asked);
    if (!yes)
        co_return std::nullopt;
    co_return typed;
}

// Lists what was left behind after a deletion, one bullet per warning. It expects a list with
// entries; an empty one would open a dialog without text.
QCoro::Task<void> showWarnings(QWidget *parent, QStringList warnings)
{
    auto *dialog = new AdminDialog(QStringLiteral("project-destroy-warnings"),
                                   QStringLiteral("Проект удалён, но не всё убралось"), 460, parent);
    QStringList lines;
    for (const QString &w : warnings)
        lines << QStringLiteral("• ") + w;
    auto *label = line(lines.join(QLatin1Char('\n')));
    label->setObjectName(QStringLiteral("project-destroy-warnings.text"));
    // Makes the warnings selectable, so they can be copied into a message.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    dialog->body()->addWidget(label);
    dialog->addButton(QStringLiteral("Понятно"), QStringLiteral("project-destroy-warnings.ok"), true, true);
    auto asked = AdminDialog::ask(dialog);
    co_await std::move(asked);
}

} // namespace AdminDialogs
