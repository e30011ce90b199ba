/*
 * Builds the widgets the tabs are made of and, for model servers, the readiness and status text
 * shown in them. A Slot empties and refills itself when its signature changes, while fields marked
 * by keep() are moved to the window first and put back by the fill function. labelled() and
 * modelField() belong to that cycle: they show such a field again and reconnect its edits. The
 * choice widgets report user clicks through callbacks and are set from the state without calling
 * them.
 */
#include "ui/ai_settings/ai_settings_parts.h"

#include "core/app_settings.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/ai_settings/ai_settings_window.h"
#include "ui/common/card_builder.h"
#include "ui/ports/agent_setup_views.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace AiSettingsParts {

namespace {

const char *const keepProperty = "ai-settings-keep";

} // namespace

void keep(QWidget *field)
{
    field->setProperty(keepProperty, true);
}

// Fills the part within the constructor, so whatever `fill` and `signature` capture must be usable
// before the Slot is created.
Slot::Slot(const QString &objectName, std::function<void(QVBoxLayout *)> fill, std::function<QString()> signature,
           QWidget *parent)
    : QWidget(parent), _fill(std::move(fill)), _signature(std::move(signature))
{
    setObjectName(objectName);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(6);
    refresh();
}

// Works in a fixed order: rescue the kept fields, empty the column, hand the old widgets to a
// holder that is deleted later, fill again, then restore the focus. Rescuing must come first, or
// the kept fields would be deleted along with the rest.
void Slot::refresh()
{
    const QString signature = _signature ? _signature() : QString();
    // _made forces the first fill even when the signature is empty and so equals the initial
    // _shown.
    if (_made && _signature && signature == _shown)
        return;
    _made = true;
    _shown = signature;

    // The window's own fields leave first, keeping focus, cursor and selection.
    QWidget *focused = QApplication::focusWidget();
    QWidget *kept = nullptr;
    int cursor = 0, selectionStart = -1, selectionLength = 0;
    // The search is recursive, because a kept field usually sits deep inside caption and row
    // widgets. The list stays valid through the loop, which moves widgets but deletes none.
    const QList<QWidget *> inside = findChildren<QWidget *>();
    for (QWidget *w : inside) {
        if (!w->property(keepProperty).toBool())
            continue;
        // Focus may be on the field itself or on a widget within it; both count as the field
        // having focus.
        if (focused && (w == focused || w->isAncestorOf(focused))) {
            kept = w;
            if (auto *edit = qobject_cast<QLineEdit *>(w)) {
                cursor = edit->cursorPosition();
                selectionStart = edit->selectionStart();
                selectionLength = int(edit->selectedText().size());
            }
        }
        // Drops every connection of textEdited. modelField() connects again at each fill, and the
        // old row lives until its deferred deletion, so without this one keystroke could call
        // `changed` twice.
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            QObject::disconnect(edit, &QLineEdit::textEdited, nullptr, nullptr);
        w->hide();
        // With the window as parent the field is no longer among this part's children, so the
        // clean-up below cannot take it along.
        w->setParent(window());
    }
    // What was shown may be in the middle of its own click: it leaves the
    // part at once and is deleted afterwards.
    while (QLayoutItem *item = _column->takeAt(0))
        delete item;
    // Taking items from the layout deletes only the layout items; their widgets are still children
    // of this part and are collected here.
    const QList<QWidget *> shown = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    if (!shown.isEmpty()) {
        auto *discarded = new QWidget(window());
        discarded->setObjectName(QStringLiteral("ai-settings.discarded"));
        discarded->hide();
        for (QWidget *w : shown)
            w->setParent(discarded);
        discarded->deleteLater();
    }
    _fill(_column);
    // The fill function may leave the field out. It then stays hidden under the window, and the
    // focus is not given back.
    if (kept && isAncestorOf(kept)) {
        kept->setFocus(Qt::OtherFocusReason);
        if (auto *edit = qobject_cast<QLineEdit *>(kept)) {
            // selectionStart is -1 when nothing was selected. With "abcdef" and "cde" selected the
            // values are 2 and 3, and setSelection() also puts the cursor at the end, 5;
            // setCursorPosition() alone would lose the selection.
            if (selectionStart >= 0)
                edit->setSelection(selectionStart, selectionLength);
            else
                edit->setCursorPosition(cursor);
        }
    }
}

Segments::Segments(const QString &objectName, const QList<QPair<QString, QString>> &options, bool allowEmpty,
                   std::function<void(const QString &)> chosen, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    const NolvaTokens tokens = NolvaTokens::current();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const QString style = QStringLiteral("QPushButton { border: 1px solid %1; padding: 6px 12px; background: "
                                         "transparent; } QPushButton:checked { background: %2; color: %3; }")
                              .arg(NolvaTokens::css(tokens.border()), NolvaTokens::css(tokens.primarySoft()),
                                   NolvaTokens::css(tokens.primary()));
    for (const auto &[label, value] : options) {
        auto *button = new QPushButton(label);
        // The value becomes part of the name: "ai-settings.docs-engine" with "local" gives
        // "ai-settings.docs-engine.local".
        button->setObjectName(objectName + QLatin1Char('.') + value);
        button->setCheckable(true);
        button->setStyleSheet(style);
        row->addWidget(button);
        _buttons.append({value, button});
        // A copy for the handler, since `value` refers into `options`, which need not outlive the
        // constructor.
        const QString v = value;
        QObject::connect(button, &QPushButton::clicked, this, [this, v, allowEmpty, chosen] {
            // Qt has already flipped the checkable button when clicked arrives. With allowEmpty a
            // click on the selected one clears the choice; otherwise select(v) below checks it
            // again, and `chosen` is called with the same value once more.
            if (v == _selected && allowEmpty) {
                select(QString());
                chosen(QString());
                return;
            }
            select(v);
            chosen(v);
        });
    }
    row->addStretch(1);
}

void Segments::select(const QString &value)
{
    // Never calls `chosen`, since setChecked() emits no clicked. The state can thus be shown
    // without being stored again. A value that matches no button, such as "", leaves them all
    // unchecked.
    _selected = value;
    for (const auto &[v, button] : _buttons)
        button->setChecked(v == value);
}

QAbstractButton *Segments::button(const QString &value) const
{
    for (const auto &[v, button] : _buttons)
        if (v == value)
            return button;
    // Null for a value that is not among the options.
    return nullptr;
}

QWidget *labelled(const QString &caption, QWidget *field, const QString &helper)
{
    auto *box = new QWidget();
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    column->addWidget(build::label(caption, TextStyle::LabelMedium, NolvaTokens::current().muted()));
    column->addWidget(field);
    // A field rescued by Slot::refresh() was hidden explicitly, and adding it to a layout does not
    // undo that.
    field->show();
    if (!helper.isEmpty()) {
        QLabel *note = AiSettingsWindow::muted(helper);
        // Caps the helper text at two lines: with a line spacing of 16 the limit is 36 pixels.
        note->setMaximumHeight(note->fontMetrics().lineSpacing() * 2 + 4);
        column->addWidget(note);
    }
    return box;
}

// The edit belongs to the caller and outlives this row. Its connections use `line` as context, so
// they end when the row is deleted, and calling this again for the same edit builds a new row
// around it.
QWidget *modelField(QLineEdit *edit, const QStringList &models, std::function<void(const QString &)> changed,
                    const QString &hint, const QString &label)
{
    keep(edit);
    edit->setPlaceholderText(hint);
    auto *line = new QWidget();
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(edit, 1);
    edit->show();
    QObject::connect(edit, &QLineEdit::textEdited, line, [changed](const QString &text) { changed(text); });
    if (!models.isEmpty()) {
        auto *pick = new QToolButton();
        pick->setObjectName(edit->objectName() + QStringLiteral(".models"));
        pick->setText(QStringLiteral("▾"));
        pick->setToolTip(QStringLiteral("Модели сервера"));
        pick->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(pick);
        for (const QString &model : models) {
            QAction *action = menu->addAction(build::literal(model));
            // The menu entry watches the field instead of assuming it exists; if the field is
            // gone, the picked model is still reported.
            QPointer<QLineEdit> target = edit;
            QObject::connect(action, &QAction::triggered, line, [target, model, changed] {
                Telemetry::tap(QStringLiteral("settings.model.pick"));
                if (target)
                    target->setText(model);
                // setText() does not emit textEdited, so a picked model has to be reported here
                // explicitly.
                changed(model);
            });
        }
        pick->setMenu(menu);
        row->addWidget(pick);
    }
    return labelled(label, line);
}

QWidget *collapsible(const QString &objectName, const QString &title, const QString &subtitle, QWidget *content,
                     bool open, std::function<void(bool)> toggled)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *block = new QFrame();
    block->setObjectName(objectName);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(4);
    auto *header = new QToolButton();
    header->setObjectName(objectName + QStringLiteral(".header"));
    header->setCheckable(true);
    // Set before the handler is connected, so building the block does not call `toggled`; only
    // later changes do.
    header->setChecked(open);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    header->setText(title);
    header->setAutoRaise(true);
    header->setFont(Typography::font(TextStyle::TitleSmall));
    column->addWidget(header);
    QLabel *sub = AiSettingsWindow::muted(subtitle);
    sub->setObjectName(objectName + QStringLiteral(".subtitle"));
    column->addWidget(sub);
    column->addWidget(content);
    content->setVisible(open);
    QObject::connect(header, &QToolButton::toggled, block, [header, content, toggled](bool on) {
        header->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(on);
        if (toggled)
            toggled(on);
    });
    Q_UNUSED(tokens);
    return block;
}

bool isProgram(AiLink link)
{
    return link == AiLink::claude || link == AiLink::codex || link == AiLink::kimi;
}

QString programName(AiLink link)
{
    return AiLinks::name(link);
}

// Each connection has its own condition: nolva needs a sign-in token, image an address, server and
// remote an address and a model. A model of blanks counts as none, so an address with model "  "
// is not ready. Program connections give false, as they have no model server.
bool apiReady(AiLink link)
{
    const AppSettings *s = AppSettings::instance();
    const QString address = ApiAddress::of(link).effective();
    switch (link) {
    case AiLink::nolva:
        return s && !s->token().isEmpty();
    case AiLink::image:
        return !address.isEmpty();
    case AiLink::server:
        return !address.isEmpty() && s && !s->agentServerModel().trimmed().isEmpty();
    case AiLink::remote:
        return !address.isEmpty() && s && !s->mockupApiModel().trimmed().isEmpty();
    default:
        return false;
    }
}

QString apiStatusLine(AiLink link)
{
    const AppSettings *s = AppSettings::instance();
    const QString address = ApiAddress::of(link).effective();
    QStringList parts;
    if (!address.isEmpty())
        parts << address;
    else
        parts << (link == AiLink::image ? QStringLiteral("адрес не указан — заказанные картинки останутся заглушками")
                                        : QStringLiteral("адрес не указан"));
    // The nolva line consists of the address alone. The others get a second part: with an address
    // and no model it reads "address · модель не выбрана".
    if (link != AiLink::nolva) {
        QString model;
        if (s && link == AiLink::server)
            model = s->agentServerModel().trimmed();
        else if (s && link == AiLink::remote)
            model = s->mockupApiModel().trimmed();
        else if (s && link == AiLink::image)
            model = s->imageApiModel().trimmed();
        parts << (model.isEmpty() ? QStringLiteral("модель не выбрана") : model);
    }
    return parts.join(QStringLiteral(" · "));
}

QWidget *apiStatus(AiLink link)
{
    const NolvaTokens tokens = NolvaTokens::current();
    const bool ready = apiReady(link);
    auto *box = new QWidget();
    box->setObjectName(QStringLiteral("ai-settings.api-status.") + AiLinks::name(link));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QLabel *icon = build::icon(ready ? QStringLiteral("check_circle") : QStringLiteral("error"), 18,
                               ready ? NolvaTokens::green() : NolvaTokens::amber());
    // The object name carries the state, so ready and not ready can be told apart without
    // comparing pictures.
    icon->setObjectName(ready ? QStringLiteral("ready") : QStringLiteral("not-ready"));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout();
    column->setSpacing(2);
    column->addWidget(build::label(AiLinks::title(link), TextStyle::BodyMedium, tokens.text()));
    column->itemAt(0)->widget()->setStyleSheet(QStringLiteral("font-weight: bold;"));
    QLabel *line = AiSettingsWindow::muted(apiStatusLine(link));
    line->setObjectName(QStringLiteral("ai-settings.api-status.line"));
    // Leaves room for two lines, so a long address cannot stretch the box.
    line->setMaximumHeight(line->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(line);
    row->addLayout(column, 1);
    return box;
}

QWidget *linkHints(AiSettingsWindow *window, const QList<AiLink> &links)
{
    auto *all = new QWidget();
    all->setObjectName(QStringLiteral("ai-settings.hints"));
    auto *column = new QVBoxLayout(all);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(6);
    const NolvaTokens tokens = NolvaTokens::current();
    for (AiLink link : links) {
        const QString name = AiLinks::name(link);
        Card card(QStringLiteral("ai-settings.hint.") + name);
        card.fill(tokens.primarySoft()).radius(8).inset(10).spacing(6);
        // A program's row comes from the installed agent setup. Without one, or when it returns
        // null, the box holds only the button below.
        if (isProgram(link)) {
            if (auto *views = Ports::get<AgentSetupViews>())
                if (QWidget *status = views->localAgentStatus(name, true))
                    card.add(status);
        } else {
            card.add(apiStatus(link));
        }
        QPushButton *go = build::button(build::Button::Text, QStringLiteral("Адрес и тест"),
                                        QStringLiteral("ai-settings.goto.") + name, QStringLiteral("tune"));
        // The handler may run after the window has gone, so it holds a guarded pointer and checks
        // it.
        QPointer<AiSettingsWindow> w = window;
        QObject::connect(go, &QPushButton::clicked, all, [w, link, name] {
            Telemetry::tap(QStringLiteral("ai-settings.goto.") + name);
            if (w)
                w->goTo(name);
        });
        card.add(go, 0, Qt::AlignLeft);
        column->addWidget(card.frame());
    }
    return all;
}

} // namespace AiSettingsParts
