/*
 * Shows the links of one artifact and lets the user create, copy, revoke, restore and re-date
 * them. The data lives in an ArtifactLinksState owned by the dialog. Buttons call the state, the
 * state emits changed, and render() brings every widget in line with it, so handlers do not update
 * the widgets themselves. Link rows are rebuilt only when the list differs from the one shown.
 * Dates come from a separate picker dialog awaited in coroutines, which must allow for this dialog
 * being destroyed meanwhile.
 */
#include "ui/hosting/artifact_links_dialog.h"
#include "ui/common/telemetry_watch.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "services/hosting/artifacts_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/flow_layout.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

// The widgets are created first, then changed is connected and render() called once by hand.
// render() uses nearly all of the members set here, so it must not run any earlier.
ArtifactLinksDialog::ArtifactLinksDialog(QString projectId, Artifact artifact, ArtifactLinksState::Changed onChanged,
                                         QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("artifact-links"));
    _state = new ArtifactLinksState(std::move(projectId), std::move(artifact), std::move(onChanged), this);
    // Read back from the state because the artifact parameter has just been moved from.
    const QString title = QStringLiteral("Ссылка заказчику: ") + _state->artifact().title;
    setWindowTitle(title);
    DialogSize::fit(this, QSize(560, 480));
    auto *column = new QVBoxLayout(this);
    auto *heading = build::label(title, TextStyle::TitleMedium, {}, true);
    // The title is data, and a QLabel would otherwise guess the format: a title like "<b>Plan</b>"
    // has to appear with its tags, not in bold.
    heading->setTextFormat(Qt::PlainText);
    column->addWidget(heading);
    column->addWidget(build::note(QStringLiteral("Заказчик откроет страницу с кнопкой «Скачать» без входа в Nolva. "
                                                 "Каждое открытие и скачивание — в журнале проекта.")));

    auto *next = new QHBoxLayout;
    _untilLabel = build::label({}, TextStyle::BodyMedium);
    _untilLabel->setObjectName(QStringLiteral("artifact-links.until.text"));
    next->addWidget(_untilLabel, 1);
    _untilPick = build::button(build::Button::Text, QStringLiteral("Срок…"), QStringLiteral("artifact-links.until"));
    // The task is tied to the dialog because pickUntil() opens a window on top of it. Tasks that
    // only talk to the state, such as creating a link, are tied to the state.
    connect(_untilPick, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("artifact-links.until"), [this] {
                detach(pickUntil(), this, QStringLiteral("link end date"));
            }));
    next->addWidget(_untilPick);
    _untilClear
        = build::button(build::Button::Text, QStringLiteral("Без срока"), QStringLiteral("artifact-links.until.clear"));
    connect(_untilClear, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("artifact-links.until.clear"), [this] { _state->setUntil(std::nullopt); }));
    next->addWidget(_untilClear);
    _create = build::button(build::Button::Filled, QStringLiteral("Новая ссылка"),
                            QStringLiteral("artifact-links.create"), QStringLiteral("link"));
    connect(_create, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("artifact-links.create"), [this] {
                // The callback puts the address it is given on the clipboard, so a new link can be
                // pasted without pressing its copy button.
                detach(_state->create([](const QString &url) { QApplication::clipboard()->setText(url); }), _state,
                       QStringLiteral("link create"));
            }));
    next->addWidget(_create);
    column->addLayout(next);

    _error = build::label({}, TextStyle::BodySmall, NolvaTokens::red(), true);
    _error->setObjectName(QStringLiteral("artifact-links.error"));
    _error->setTextFormat(Qt::PlainText);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_error);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    _none = build::label(QStringLiteral("Ссылок ещё нет."), TextStyle::BodyMedium, NolvaTokens::current().muted());
    _none->setObjectName(QStringLiteral("artifact-links.none"));
    column->addWidget(_none);
    _linksBox = new QVBoxLayout;
    column->addLayout(_linksBox);
    column->addStretch(1);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("artifact-links.close"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    column->addWidget(buttons);

    connect(_state, &ArtifactLinksState::changed, this, &ArtifactLinksDialog::render);
    render();
}

// Sets everything from the state and remembers nothing itself, so it can run at any time and any
// number of times after construction.
void ArtifactLinksDialog::render()
{
    const std::optional<QDateTime> until = _state->until();
    _untilLabel->setText(until ? QStringLiteral("До ") + ArtifactsState::dateLabel(*until)
                               : QStringLiteral("Без срока"));
    _untilClear->setVisible(until.has_value());
    const bool busy = _state->busy();
    _untilPick->setEnabled(!busy);
    _create->setEnabled(!busy);
    _error->setText(_state->error());
    _error->setVisible(!_state->error().isEmpty());
    _none->setVisible(_state->links().isEmpty());
    // Must come before the loop, since it may delete the old row buttons and fill _busyButtons
    // with new ones. When the rows are kept, the loop is still needed, because busy can change
    // while the links stay the same.
    rebuildLinks();
    for (QPushButton *b : std::as_const(_busyButtons))
        b->setEnabled(!busy);
}

// Replaces the whole block of rows in one go. Handlers capture copies of the link or its address,
// so they do not depend on the list they were built from.
void ArtifactLinksDialog::rebuildLinks()
{
    const QList<ArtifactLink> links = _state->links();
    // An unchanged list keeps its widgets, so a mere change of busy or error does not lose a text
    // selection or the keyboard focus. _linksShown is empty before the first build, which tells
    // "nothing built yet" from "built with no links".
    if (_linksShown && *_linksShown == links)
        return;
    _linksShown = links;
    // Deleting the container removes it from the layout and destroys its buttons at once. The
    // pointers in _busyButtons dangle from that moment, so the list is cleared straight away.
    delete _links;
    _busyButtons.clear();
    _links = new QWidget(this);
    auto *column = new QVBoxLayout(_links);
    column->setContentsMargins(0, 0, 0, 0);
    // Walks the list backwards, so the last link stands on top: A, B, C is shown as C, B, A.
    for (auto it = links.crbegin(); it != links.crend(); ++it) {
        const ArtifactLink link = *it;
        auto *block = new QWidget(_links);
        block->setObjectName(QStringLiteral("artifact-links.link.") + link.id);
        auto *inner = new QVBoxLayout(block);
        inner->setContentsMargins(0, 4, 0, 4);
        const QString url = link.url;
        auto *address = build::label(url, build::monoFont(12));
        address->setObjectName(QStringLiteral("artifact-links.url"));
        address->setTextFormat(Qt::PlainText);
        address->setTextInteractionFlags(Qt::TextSelectableByMouse);
        inner->addWidget(address);
        auto *usage = build::label(ArtifactLinksState::usageText(link), TextStyle::BodySmall,
                                   NolvaTokens::current().muted(), true);
        usage->setObjectName(QStringLiteral("artifact-links.usage"));
        usage->setTextFormat(Qt::PlainText);
        inner->addWidget(usage);
        auto *row = new QWidget(block);
        auto *flow = new FlowLayout(row, 8, 6);
        flow->setContentsMargins(0, 0, 0, 0);
        QPushButton *copy = build::button(build::Button::Text, QStringLiteral("Копировать"),
                                          QStringLiteral("artifact-links.copy"), QStringLiteral("content_copy"));
        connect(copy, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("artifact-links.copy"), [url] {
                    QApplication::clipboard()->setText(url);
                }));
        flow->addWidget(copy);
        // The state at build time picks the label, the object name and the action together. A live
        // link shows "Отозвать" and asks for revoked = true; a revoked one shows "Вернуть" and
        // asks for false.
        const bool revoked = link.revoked;
        const QString toggleId
            = revoked ? QStringLiteral("artifact-links.restore") : QStringLiteral("artifact-links.revoke");
        QPushButton *toggle = build::button(build::Button::Text,
                                            revoked ? QStringLiteral("Вернуть") : QStringLiteral("Отозвать"), toggleId);
        connect(toggle, &QPushButton::clicked, this, Telemetry::on(toggleId, [this, link, revoked] {
                    detach(_state->setRevoked(link, !revoked), _state, QStringLiteral("link revoke"));
                }));
        flow->addWidget(toggle);
        QPushButton *extendButton
            = build::button(build::Button::Text, QStringLiteral("Срок…"), QStringLiteral("artifact-links.extend"));
        connect(extendButton, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("artifact-links.extend"),
                              [this, link] { detach(extend(link), this, QStringLiteral("link extend")); }));
        flow->addWidget(extendButton);
        // Only buttons that change a link are listed here and greyed out while busy. Copying needs
        // nothing from the state, so that button stays usable.
        _busyButtons << toggle << extendButton;
        // Removing the end date is offered only for a link that has one.
        if (link.hasEnd) {
            QPushButton *remove = build::button(build::Button::Text, QStringLiteral("Снять срок"),
                                                QStringLiteral("artifact-links.until.remove"));
            connect(remove, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("artifact-links.until.remove"), [this, link] {
                        detach(_state->clearExpiry(link), _state, QStringLiteral("link expiry clear"));
                    }));
            flow->addWidget(remove);
            _busyButtons << remove;
        }
        inner->addWidget(row);
        column->addWidget(block);
    }
    _linksBox->addWidget(_links);
}

// Closing the picker without a date leaves the current limit as it was; taking the limit away is
// the job of the separate clear button.
QCoro::Task<void> ArtifactLinksDialog::pickUntil()
{
    const CoGuard guard(this);
    auto picking = pickDate(this, _state->until());
    const std::optional<QDateTime> day = co_await guard(picking);
    // guard is tested first because the dialog, and _state with it, may have been destroyed while
    // the picker was open.
    if (guard && day)
        _state->setUntil(day);
}

// link is taken by value: the rows may be rebuilt while the picker is open, which destroys the
// handler that held the original.
QCoro::Task<void> ArtifactLinksDialog::extend(ArtifactLink link)
{
    const CoGuard guard(this);
    std::optional<QDateTime> initial;
    // A link without a valid end date passes no initial value, and the picker then falls back to
    // its own default.
    if (link.expiresAt.isValid())
        initial = link.expiresAt;
    auto picking = pickDate(this, initial);
    const std::optional<QDateTime> day = co_await guard(picking);
    if (!guard || !day)
        co_return;
    auto setting = _state->setExpiry(link, *day);
    co_await guard(setting);
}

// Gives the end of the chosen day, or none when the picker was cancelled or destroyed. The choice
// runs from today to 730 days ahead and starts at the given date, or a week from now without one:
// on 1 March that is 8 March.
QCoro::Task<std::optional<QDateTime>> ArtifactLinksDialog::pickDate(QWidget *parent, std::optional<QDateTime> initial)
{
    // Converted to local time before the date is taken, since the user picks days by the local
    // calendar; near midnight the UTC date can be a different one.
    const QDate today = Clock::instance()->now().toLocalTime().date();
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("date-picker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Ссылка действует до"));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Ссылка действует до"), TextStyle::BodyMedium));
    auto *calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("date-picker.calendar"));
    calendar->setMinimumDate(today);
    calendar->setMaximumDate(today.addDays(730));
    // QCalendarWidget keeps the selection within its range, so a link that ended in the past opens
    // on today.
    calendar->setSelectedDate(initial ? initial->toLocalTime().date() : today.addDays(7));
    column->addWidget(calendar);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("date-picker.cancel"));
    QPushButton *ok = buttons->addButton(QStringLiteral("Выбрать"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("date-picker.ok"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(buttons);
    // Starts as an invalid date and is filled only on acceptance, so validity alone tells a choice
    // from a cancel.
    auto chosen = std::make_shared<QDate>();
    TelemetryWatch::nameDialog(dialog, QStringLiteral("date-picker"));
    // The calendar is a child of a dialog that deletes itself on close, so its date is copied in
    // this callback; after the wait the pointer may no longer be used.
    auto wait = awaitDialog(dialog, [calendar, chosen](QDialog *, int code) {
        if (code == QDialog::Accepted)
            *chosen = calendar->selectedDate();
    });
    const DialogEnd end = co_await std::move(wait);
    if (end.deleted || !chosen->isValid())
        co_return std::nullopt;
    co_return ArtifactLinksState::endOfDay(*chosen);
}
