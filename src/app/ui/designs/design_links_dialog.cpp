/*
 * Shows the share links of a design, lets the user open, copy or revoke them, and creates new
 * ones. The dialog holds the widgets while DesignLinksState holds the data: a click calls the
 * state, its changed signal runs render(), and render() copies the state back into the widgets.
 * Fixed widgets are built once in the constructor; the link cards alone are rebuilt, when the list
 * of active links differs from the one drawn. showDesignLinks() is the coroutine entry, which
 * makes the dialog and waits for it.
 */
#include "ui/designs/design_links_dialog.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/design_tab/design_links_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/snack_bar.h"
#include "ui/common/system_opener.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// Builds the fixed widgets, connects the signals and only then starts loading. The state is
// created with the dialog as its parent, so it lives as long as the lambdas that use it.
DesignLinksDialog::DesignLinksDialog(QString projectId, QString designId, QWidget *parent) : QDialog(parent)
{
    setObjectName(Telemetry::dialog(QStringLiteral("design-links")));
    setWindowTitle(QStringLiteral("Дизайн по ссылке"));
    setFixedWidth(560 + 24);
    _state = new DesignLinksState(std::move(projectId), std::move(designId), this);
    const NolvaTokens t = NolvaTokens::current();

    auto *column = new QVBoxLayout(this);
    column->addWidget(build::label(QStringLiteral("Дизайн по ссылке"), TextStyle::TitleMedium));
    // Stands in for _body during loading; render() shows exactly one of the two.
    _wait = new QWidget(this);
    _wait->setFixedHeight(80);
    auto *waitRow = new QHBoxLayout(_wait);
    waitRow->addWidget(new BusySpinner(24, t.primary(), _wait), 0, Qt::AlignCenter);
    column->addWidget(_wait);

    _body = new QWidget(this);
    auto *body = new QVBoxLayout(_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(
        build::label(QStringLiteral("Заказчик откроет все варианты сборки на сайте без входа, переключит их "
                                    "вкладками, оставит заметки к элементам и отметит, какой нравится. Новые "
                                    "круги правок появятся по той же ссылке."),
                     TextStyle::BodySmall, t.muted(), true));
    // The cards get a host and layout of their own, so render() can empty that layout completely
    // without touching the fixed widgets of _body.
    auto *cardsHost = new QWidget(_body);
    _cards = new QVBoxLayout(cardsHost);
    _cards->setContentsMargins(0, 0, 0, 0);
    body->addWidget(cardsHost);
    _none = build::label(QStringLiteral("Открытых ссылок нет"), TextStyle::BodyMedium, t.muted());
    _none->setObjectName(QStringLiteral("design-links.none"));
    body->addWidget(_none);
    _allow = new QCheckBox(QStringLiteral("Разрешить заметки к элементам"), _body);
    _allow->setObjectName(QStringLiteral("design-links.allow-notes"));
    body->addWidget(_allow);
    _error = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    _error->setObjectName(QStringLiteral("design-links.error"));
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(_error);
    column->addWidget(_body);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *close = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("design-links.close"));
    // Created without text, because render() picks the caption from the number of active links.
    _create = build::button(build::Button::Filled, QString(), QStringLiteral("design-links.create"));
    buttons->addWidget(close);
    buttons->addWidget(_create);
    column->addLayout(buttons);

    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // A clicked handler cannot await, so the coroutine is handed to detach() with the dialog as
    // its context.
    connect(_create, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design-links.create"), [this] {
                detach(create(), this, QStringLiteral("design link"));
            }));
    connect(_allow, &QCheckBox::toggled, this,
            Telemetry::onValue<bool>(QStringLiteral("design-links.allow-notes"),
                                     [this](bool on) { _state->setAllowNotes(on); }));
    connect(_state, &DesignLinksState::changed, this, &DesignLinksDialog::render);
    // The spinner's height first, the links' once they are loaded.
    DialogSize::followContent(this);
    // The first render() fills in the caption and visibility before loading begins. changed is
    // already connected by then, so updates made during load() reach the dialog too.
    render();
    detach(_state->load(), this, QStringLiteral("design links"));
}

// Brings every widget in line with the state. It can run any number of times, since all it
// remembers between calls is _shownLinks.
void DesignLinksDialog::render()
{
    _wait->setVisible(_state->loading());
    _body->setVisible(!_state->loading());
    const QList<DesignLink> active = _state->active();
    // Cards are left alone while the list is equal, so a change of error or checkbox keeps the
    // text selected in them. If the list goes from [A, B] to [B], both cards are deleted and one
    // is built anew.
    if (active != _shownLinks) {
        _shownLinks = active;
        // takeAt() passes ownership of the item to the caller, and deleting a layout item does not
        // delete its widget, so both are deleted here. It returns null once the layout is empty,
        // which ends the loop.
        while (QLayoutItem *item = _cards->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        const NolvaTokens t = NolvaTokens::current();
        for (const DesignLink &l : active) {
            // Copied for the lambdas below: l refers into the local list, which is gone by the
            // time a button is clicked.
            const QString url = l.url;
            const QString id = l.id;
            auto *card = new QFrame();
            card->setObjectName(QStringLiteral("design-links.link"));
            auto *row = new QHBoxLayout(card);
            auto *lines = new QVBoxLayout();
            auto *address = build::label(url, TextStyle::BodyMedium, {}, true);
            address->setObjectName(QStringLiteral("design-links.url"));
            address->setTextInteractionFlags(Qt::TextSelectableByMouse);
            lines->addWidget(address);
            auto *info = build::label(DesignLinksState::linkLine(l), TextStyle::BodySmall, t.muted());
            info->setObjectName(QStringLiteral("design-links.info"));
            lines->addWidget(info);
            row->addLayout(lines, 1);
            auto *copyButton = build::iconButton(QStringLiteral("content_copy"), 18, t.text(),
                                                 QStringLiteral("Скопировать"), QStringLiteral("design-links.copy"));
            auto *openButton = build::iconButton(QStringLiteral("open_in_new"), 18, t.text(), QStringLiteral("Открыть"),
                                                 QStringLiteral("design-links.open"));
            auto *revokeButton = build::iconButton(QStringLiteral("link_off"), 18, NolvaTokens::red(),
                                                   QStringLiteral("Отозвать"), QStringLiteral("design-links.revoke"));
            row->addWidget(copyButton);
            row->addWidget(openButton);
            row->addWidget(revokeButton);
            // The card is the context object of these three connections, so they end with it when
            // the list is rebuilt.
            connect(copyButton, &QToolButton::clicked, card,
                    Telemetry::on(QStringLiteral("design-links.copy"), [this, url] { copy(url); }));
            connect(openButton, &QToolButton::clicked, card,
                    Telemetry::on(QStringLiteral("design-links.open"), [url] { SystemOpener::openPage(QUrl(url)); }));
            connect(revokeButton, &QToolButton::clicked, card,
                    Telemetry::on(QStringLiteral("design-links.revoke"), [this, id] {
                        detach(_state->revoke(id), this, QStringLiteral("design link revoke"));
                    }));
            _cards->addWidget(card);
        }
    }
    _none->setVisible(active.isEmpty());
    {
        // Without the blocker setChecked() would emit toggled when the value differs, and the
        // handler would report it and call setAllowNotes() as if the user had clicked.
        const QSignalBlocker block(_allow);
        _allow->setChecked(_state->allowNotes());
    }
    _error->setText(_state->error());
    _error->setVisible(!_state->error().isEmpty());
    // No active links gives the caption for opening a link; one or more gives the caption for
    // another link.
    _create->setText(active.isEmpty() ? QStringLiteral("Открыть ссылку") : QStringLiteral("Ещё одна ссылка"));
}

// Asks the state for a new link and puts its address on the clipboard at once. An empty result
// leaves the clipboard as it was; render() shows whatever text error() holds.
QCoro::Task<void> DesignLinksDialog::create()
{
    CoGuard guard(this);
    auto creating = _state->create();
    const QString url = co_await guard(creating);
    if (!url.isEmpty())
        copy(url);
}

// Shared by the copy buttons and create(). The latter may get here after a wait, when the dialog
// is already hidden: the clipboard is still filled, but the notice is skipped.
void DesignLinksDialog::copy(const QString &url)
{
    QApplication::clipboard()->setText(url);
    if (isVisible())
        SnackBar::show(this, QStringLiteral("Ссылка скопирована"), 4000);
}

// The strings are taken by value and moved on, so the coroutine does not depend on the caller's
// copies.
QCoro::Task<void> showDesignLinks(QWidget *context, QString projectId, QString designId)
{
    auto *dialog = new DesignLinksDialog(std::move(projectId), std::move(designId), context);
    // The dialog deletes itself on closing, including through accept() from its close button, so
    // the pointer must not be used after the co_await below.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto waiting = awaitDialog(dialog);
    co_await std::move(waiting);
}
