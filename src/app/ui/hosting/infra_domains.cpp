/*
 * Lists the platform's and the project's own domains as keyed rows and runs the dialogs that add
 * or remove an own one. render() reads both lists from InfraCardsState and hands KeyedRows one
 * descriptor per row, whose build closure calls domainRow() for a domain. Clicks start the
 * addDomain() and removeDomain() coroutines through detach(); both wait for the user's answer and
 * test their guard before they act on it. Neither coroutine edits the rows itself: what the card
 * shows comes from the state at a later render().
 */
#include "ui/hosting/infra_domains.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/hosting/infra_cards_state.h"
#include "services/hosting/infra_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/system_opener.h"
#include "ui/common/telemetry_watch.h"
#include "ui/hosting/infra_screen.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// The answer of the add dialog. It is shared by the dialog's signal handlers and the waiting
// coroutine, so it outlives the dialog's widgets.
struct DomainChoice
{
    QString host;
    // Must stay equal to the first entry of the environment box in addDomain(): the box reports
    // only a pick by the user, so an untouched box leaves this default as the answer.
    QString env = QStringLiteral("prod");
    QString component;
};

} // namespace

InfraDomainsCard::InfraDomainsCard(InfraScreen *screen, QWidget *parent)
    : InfraCard(QStringLiteral("domains"), screen, parent)
{
    _add = build::button(build::Button::Text, QStringLiteral("Свой домен"), QStringLiteral("infra.domain.add"),
                         QStringLiteral("add"));
    connect(_add, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.domain.add"), [this] {
                detach(addDomain(), this, QStringLiteral("domain add"));
            }));
    trailing->addWidget(_add);
    // Made once and reused by every render(), so that rows can be matched by key from one call to
    // the next.
    _rows = std::make_unique<KeyedRows>(body);
}

// Defined here because the header only forward-declares KeyedRows, and the unique_ptr needs the
// complete type to delete it.
InfraDomainsCard::~InfraDomainsCard() = default;

void InfraDomainsCard::render()
{
    InfraCardsState *cards = InfraCardsState::of(_state);
    const QString target = cards->dnsTarget();
    // While the DNS target is unknown, a general phrase takes its place, so the sentence does not
    // end in a gap.
    setTexts(QStringLiteral("Домены"),
             QStringLiteral("Платформенные назначаются автоматически. Свой домен получает "
                            "ingress и сертификат: от владельца нужна только запись DNS на ")
                 + (target.isEmpty() ? QStringLiteral("адрес платформы") : target) + QStringLiteral("."));
    // The role decides both the add button and the row stamps below, so a change of role reaches
    // the rows as well.
    const bool admin = _state->isAdmin();
    _add->setVisible(admin);
    // Rows kept by host; one is built again only when what it shows changed.
    const QList<HostedDomain> platform = cards->platformDomains();
    const QList<HostedDomain> custom = cards->customDomains();
    QList<KeyedRows::Row> rows;
    // The placeholder stands in only when both lists are empty. Its key has no prefix, so it
    // cannot collide with the key of a domain.
    if (platform.isEmpty() && custom.isEmpty()) {
        rows << KeyedRows::Row{QStringLiteral("none"), [] {
                                   auto *none = build::label(
                                       QStringLiteral("Доменов пока нет — они появятся вместе с инфраструктурой"),
                                       TextStyle::BodySmall, NolvaTokens::current().muted(), true);
                                   none->setObjectName(QStringLiteral("infra.domains.none"));
                                   return none;
                               }};
    }
    // The build closure copies the domain, as the loop's reference does not outlive this call.
    const auto domainRows = [this, &rows, admin](const QList<HostedDomain> &domains, bool own) {
        for (const HostedDomain &domain : domains) {
            KeyedRows::Row row;
            // The prefix keeps the two lists apart: shop.example.ru present in both gives
            // "platform:shop.example.ru" and "custom:shop.example.ru", not one duplicate key.
            row.key = (own ? QStringLiteral("custom:") : QStringLiteral("platform:")) + domain.host;
            // Holds what a row shows besides its host. The separator keeps joined fields distinct:
            // without it "de" with "vweb" would equal "dev" with "web". The last letter stands for
            // the role, because an administrator's row has more buttons.
            row.stamp = (domain.env + QLatin1Char('\x1f') + domain.component).toUtf8() + (admin ? "a" : "u");
            row.build = [this, domain, own] { return domainRow(domain, own); };
            rows << row;
        }
    };
    domainRows(platform, false);
    // The heading goes in between the two calls of domainRows, since rows are listed in the order
    // they are appended.
    if (!custom.isEmpty())
        rows << KeyedRows::Row{QStringLiteral("heading"), [] {
                                   auto *heading = build::label(QStringLiteral("Свои домены"), TextStyle::LabelSmall,
                                                                NolvaTokens::current().muted());
                                   heading->setObjectName(QStringLiteral("infra.domains.custom"));
                                   return heading;
                               }};
    domainRows(custom, true);
    _rows->setRows(rows);
}

// Builds a complete row without a parent; the caller takes it over. The row descriptors have no
// update step, so anything new shown here that can change for the same host must also enter the
// stamp in render(), or a kept row would go on showing the old value.
QWidget *InfraDomainsCard::domainRow(const HostedDomain &domain, bool custom)
{
    const NolvaTokens tokens = NolvaTokens::current();
    // A copy for the click handlers, which run long after the domain reference has ended.
    const QString host = domain.host;
    auto *row = new QWidget;
    row->setObjectName(custom ? QStringLiteral("infra.domain.custom") : QStringLiteral("infra.domain.platform"));
    row->setProperty("host", host);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(build::icon(custom ? QStringLiteral("public") : QStringLiteral("dns"), 16, tokens.muted()));
    auto *open = build::button(build::Button::Text, build::literal(host), QStringLiteral("infra.domain.open"));
    const QUrl url = InfraCardsState::domainUrl(host);
    // A host that is no host name opens nothing.
    open->setEnabled(url.isValid() && !url.isEmpty());
    connect(open, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("infra.domain.open"), [url] { SystemOpener::openPage(url); }));
    line->addWidget(open);
    // The stretch pushes the environment label and the buttons to the far edge, whatever the
    // length of the host.
    line->addStretch(1);
    auto *where
        = build::label(domain.env + QStringLiteral(" · ") + domain.component, TextStyle::BodySmall, tokens.muted());
    where->setObjectName(QStringLiteral("infra.domain.where"));
    where->setTextFormat(Qt::PlainText);
    line->addWidget(where);
    // The role is read while the row is built, so the buttons follow a change of role only because
    // the stamp in render() includes it.
    if (custom && _state->isAdmin()) {
        auto *check
            = build::iconButton(QStringLiteral("verified_user"), 18, tokens.text(),
                                QStringLiteral("Проверить DNS и сертификат"), QStringLiteral("infra.domain.check"));
        connect(check, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("infra.domain.check"), [this, host] {
                    detach(InfraCardsState::of(_state)->checkDomain(host), this, QStringLiteral("domain check"));
                }));
        line->addWidget(check);
        auto *remove = build::iconButton(QStringLiteral("delete"), 18, tokens.text(), QStringLiteral("Убрать домен"),
                                         QStringLiteral("infra.domain.remove"));
        connect(remove, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("infra.domain.remove"), [this, host] {
                    // removeDomain() takes its host by value, so the coroutine keeps its own copy
                    // even if this row and its handler are deleted while the question is open.
                    detach(removeDomain(host), this, QStringLiteral("domain removal"));
                }));
        line->addWidget(remove);
    }
    return row;
}

// Gathers host, environment and component in a modal dialog and sends them on after a confirmed,
// non-empty answer. Every other outcome ends the coroutine without a message.
QCoro::Task<void> InfraDomainsCard::addDomain()
{
    // The card can be destroyed while the coroutine is suspended, so the guard is tested after the
    // wait, before going on.
    const CoGuard guard(this);
    InfraCardsState *cards = InfraCardsState::of(_state);
    const QStringList components = cards->webComponents();
    auto *dialog = new QDialog(this);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("domain-add"));
    dialog->setObjectName(QStringLiteral("domain-add"));
    // The dialog deletes itself on close, so its widgets must not be read after the wait; the
    // answer is copied out in the callback of awaitDialog().
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(QStringLiteral("Свой домен проекта"));
    dialog->setFixedWidth(420);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Домен"), TextStyle::LabelMedium));
    auto *host = new QLineEdit(dialog);
    host->setObjectName(QStringLiteral("domain-add.host"));
    host->setPlaceholderText(QStringLiteral("shop.example.ru"));
    column->addWidget(host);
    column->addWidget(build::label(QStringLiteral("Окружение"), TextStyle::LabelMedium));
    auto *env = new QComboBox(dialog);
    env->setObjectName(QStringLiteral("domain-add.env"));
    env->addItems({QStringLiteral("prod"), QStringLiteral("dev")});
    column->addWidget(env);
    column->addWidget(build::label(QStringLiteral("Компонент"), TextStyle::LabelMedium));
    auto *component = new QComboBox(dialog);
    component->setObjectName(QStringLiteral("domain-add.component"));
    component->addItems(components);
    column->addWidget(component);
    auto choice = std::make_shared<DomainChoice>();
    // Matches what the box shows before any pick. The emptiness test is needed because first() may
    // not be called on an empty list.
    choice->component = components.isEmpty() ? QString() : components.first();
    // activated is emitted for the user's picks, not when items are filled in by code, which is
    // why both choices need a starting value. An index of -1 leaves the previous choice in place.
    connect(env, &QComboBox::activated, dialog,
            Telemetry::onArg<int>(QStringLiteral("domain-add.env"), [env, choice](int i) {
                if (i >= 0)
                    choice->env = env->itemText(i);
            }));
    connect(component, &QComboBox::activated, dialog,
            Telemetry::onArg<int>(QStringLiteral("domain-add.component"), [component, choice](int i) {
                if (i >= 0)
                    choice->component = component->itemText(i);
            }));
    auto *buttons = new QDialogButtonBox(dialog);
    auto *cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("domain-add.cancel"));
    auto *confirm = buttons->addButton(QStringLiteral("Добавить"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("domain-add.confirm"));
    // Lets Enter in the host field confirm the dialog.
    confirm->setDefault(true);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog,
            Telemetry::on(QStringLiteral("domain-add.confirm"), [dialog] { dialog->accept(); }));
    column->addWidget(buttons);
    host->setFocus();
    // Reads the field while it still exists. Trimming turns " shop.example.ru " into
    // "shop.example.ru", and a host of spaces alone into an empty string, which the check below
    // drops.
    auto waiting = awaitDialog(dialog, [host, choice](QDialog *, int) { choice->host = host->text().trimmed(); });
    const DialogEnd end = co_await guard(waiting);
    // Stops when the card is gone, the dialog was deleted rather than closed, the user cancelled,
    // or no host was typed.
    if (!guard || end.deleted || end.code != QDialog::Accepted || choice->host.isEmpty())
        co_return;
    // Component, environment, host: all three are plain QString values, so keep an eye on the
    // order when changing this call.
    auto adding = cards->addDomain(choice->component, choice->env, choice->host);
    co_await guard(adding);
}

// Asks first and removes only after a yes. The state is looked up again after the answer instead
// of being held across the wait.
QCoro::Task<void> InfraDomainsCard::removeDomain(QString host)
{
    const CoGuard guard(this);
    auto asking
        = _screen->confirm(QStringLiteral("Убрать домен ") + host + QStringLiteral("?"),
                           QStringLiteral("Ingress и сертификат уйдут из кластера; запись DNS останется вашей."));
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    auto removing = InfraCardsState::of(_state)->removeDomain(host);
    co_await guard(removing);
}
