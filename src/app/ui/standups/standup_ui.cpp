/*
 * Supplies the frame, the column layout and the shared helpers that stand-up screens are built
 * from. Links, agenda rows and the meet-now flow create a page and pass it to `push`, which gives
 * it to the root navigator and can report when it leaves the stack. `StandupPage` keeps a
 * telemetry layer open for as long as the object lives. `StandupColumns` holds one set of cards
 * and moves them between a two-column and a one-column view as the width crosses its threshold.
 */
#include "ui/standups/standup_ui.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/api/error_text.h"
#include "services/standups/standup_links.h"
#include "services/standups/standup_state.h"
#include "services/standups/standup_texts.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/snack_bar.h"
#include "ui/common/system_opener.h"
#include "ui/root/root_navigator.h"
#include "ui/standups/standup_pages.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>
#include <utility>

// ---- Page ----

StandupPage::StandupPage(const QString &layer, const QString &objectName, QWidget *parent)
    : QWidget(parent), _layer(layer)
{
    setObjectName(objectName);
    // Paired with the close in the destructor, so the layer ends however the page goes away,
    // whether popped or deleted.
    Telemetry::open(_layer);
    const NolvaTokens tokens = NolvaTokens::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QToolButton *back = build::iconButton(QStringLiteral("arrow_back"), 22, tokens.text(), QStringLiteral("Назад"),
                                          objectName + QStringLiteral(".back"));
    // `this->` is needed: a plain `back` would name the local button, not the method.
    connect(back, &QToolButton::clicked, this, [this] { this->back(); });
    _title = build::label(QString(), TextStyle::TitleLarge);
    _title->setObjectName(objectName + QStringLiteral(".page-title"));
    _actions = new QHBoxLayout;
    _actions->setSpacing(6);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 8);
    bar->setSpacing(8);
    bar->addWidget(back);
    bar->addWidget(_title, 1);
    bar->addLayout(_actions);
    column->addLayout(bar);
    _body = new QVBoxLayout;
    _body->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_body, 1);
}

StandupPage::~StandupPage()
{
    Telemetry::close(_layer);
}

void StandupPage::setTitle(const QString &title)
{
    _title->setText(title);
}

QString StandupPage::title() const
{
    return _title->text();
}

void StandupPage::addAction(QWidget *action)
{
    _actions->addWidget(action);
}

// Pops only when this page is on top and another lies beneath it, so the navigator is never
// emptied or made to drop a different page. Otherwise the page deletes itself, deferred because
// the call may come from one of its own buttons.
void StandupPage::close()
{
    RootNavigator *navigator = RootNavigator::current();
    if (navigator && navigator->top() == this && navigator->depth() > 1)
        navigator->pop();
    else
        deleteLater();
}

// ---- Columns ----

namespace {

// Returns the scroll area and, through `column`, the layout to put cards in. The closing stretch
// keeps cards packed at the top, and `fill` relies on it being the last item.
QScrollArea *scroller(QVBoxLayout *&column)
{
    auto *inner = new QWidget;
    column = new QVBoxLayout(inner);
    column->setContentsMargins(12, 8, 12, 12);
    column->setSpacing(12);
    column->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(inner);
    return scroll;
}

// Inserts before the closing stretch: with only the stretch present, the first card goes to index
// 0 and the next to index 1, so the order is kept. Qt takes a widget out of its former layout when
// it is added to another, which is how the same cards change columns.
void fill(QVBoxLayout *column, const QList<QWidget *> &cards)
{
    for (QWidget *card : cards)
        column->insertWidget(column->count() - 1, card);
}

} // namespace

// Both views are built once and stay; only the cards move. The right column has a fixed width, and
// the left one takes the rest.
StandupColumns::StandupColumns(int threshold, int rightWidth, QWidget *parent)
    : QWidget(parent), _threshold(threshold), _rightWidth(rightWidth)
{
    _stack = new QStackedLayout(this);
    _wideView = new QWidget;
    _wideView->setObjectName(QStringLiteral("standups.columns.wide"));
    auto *row = new QHBoxLayout(_wideView);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(scroller(_leftColumn), 1);
    _rightScroll = scroller(_rightColumn);
    _rightScroll->setFixedWidth(_rightWidth);
    row->addWidget(_rightScroll);
    _narrowView = scroller(_oneColumn);
    _narrowView->setObjectName(QStringLiteral("standups.columns.narrow"));
    _stack->addWidget(_narrowView);
    _stack->addWidget(_wideView);
}

void StandupColumns::setCards(const QList<QWidget *> &left, const QList<QWidget *> &right,
                              const QList<QWidget *> &narrow)
{
    _left = left;
    _right = right;
    _narrow = narrow;
    // Forces `arrange` to place the new cards even if the width is still on the same side of the
    // threshold.
    _arranged = false;
    arrange(width() >= _threshold);
}

void StandupColumns::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(event->size().width() >= _threshold);
}

// Does nothing while the layout stays on the same side, so ordinary resizing does not move cards.
// The threshold itself counts as wide: with 900, a width of 899 is narrow and 900 is wide. A card
// missing from the list of the chosen view stays behind in the hidden one.
void StandupColumns::arrange(bool wide)
{
    if (_arranged && wide == _wide)
        return;
    _arranged = true;
    _wide = wide;
    if (wide) {
        fill(_leftColumn, _left);
        fill(_rightColumn, _right);
        _stack->setCurrentWidget(_wideView);
    } else {
        fill(_oneColumn, _narrow);
        _stack->setCurrentWidget(_narrowView);
    }
}

// ---- Routines ----

namespace StandupUi {

// Takes over `page`. Without a navigator the page is deleted and `onClosed` runs at once, so a
// caller waiting for it is not left hanging.
void push(QWidget *page, QObject *context, std::function<void()> onClosed)
{
    RootNavigator *navigator = RootNavigator::current();
    if (!navigator) {
        delete page;
        if (onClosed)
            onClosed();
        return;
    }
    if (onClosed) {
        // Once, when the page leaves the stack (popped, or deleted by others).
        auto pending = std::make_shared<std::function<void()>>(std::move(onClosed));
        // Popping a page can trigger both connections below. They share `pending`, and the
        // exchange empties it before the call, so the callback runs once even if it changes the
        // page stack itself.
        const auto fire = [pending] {
            if (std::function<void()> run = std::exchange(*pending, {}))
                run();
        };
        // The receiver bounds the callback's life: when `context` is destroyed, Qt drops both
        // connections and `onClosed` is not called.
        QObject *receiver = context ? context : navigator;
        QPointer<QWidget> watched(page);
        QObject::connect(navigator, &RootNavigator::pagesChanged, receiver, [navigator, watched, fire] {
            if (!watched || navigator->indexOf(watched) < 0)
                fire();
        });
        QObject::connect(page, &QObject::destroyed, receiver, fire);
    }
    navigator->push(page);
}

// A null anchor is allowed and shows nothing.
void snack(QWidget *anchor, const QString &text)
{
    if (anchor && anchor->window())
        SnackBar::show(anchor, text);
}

void copyLink(QWidget *anchor, const QString &meetingId)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(StandupLinks::meetingLink(meetingId));
    snack(anchor, QStringLiteral("Ссылка скопирована — отправьте её участникам"));
}

bool openMeetingInBrowser(const QString &meetingId)
{
    return SystemOpener::openPage(QUrl(StandupLinks::meetingLink(meetingId)));
}

namespace {

// The screen may be destroyed while the meeting is being created, hence the `QPointer` and the
// team id held by value. `done` runs only while that screen exists: after the meeting page closes
// on success, or right after the error message on failure.
QCoro::Task<void> meetNowFlow(QPointer<QWidget> context, QString teamId, std::function<void()> done)
{
    try {
        auto starting = Standups::meetNow(teamId);
        const QString id = co_await std::move(starting);
        // The meeting exists now: its page opens also when the asking screen
        // went meanwhile, but `done` goes with that screen.
        push(StandupPages::meeting(id, StandupJoin::Normal), context, context ? done : std::function<void()>());
        // Skips the call at the end, because `push` already holds `done` and runs it when the page
        // leaves the stack.
        co_return;
    } catch (...) {
        if (context)
            snack(context, errorText(std::current_exception()));
    }
    if (context && done)
        done();
}

} // namespace

void meetNow(QWidget *context, const QString &teamId, std::function<void()> done)
{
    detach(meetNowFlow(context, teamId, std::move(done)), nullptr, QStringLiteral("meet now"));
}

// A meeting link goes to the browser, while tasks, teams and the team list open as pages inside
// the app. A path that parses to `None` is ignored.
void openStandupLink(const QString &path)
{
    const StandupLink link = StandupLink::parse(path);
    switch (link.kind) {
    case StandupLink::Kind::Meeting:
        openMeetingInBrowser(link.id);
        return;
    case StandupLink::Kind::Task:
        push(StandupPages::task(link.id));
        return;
    case StandupLink::Kind::Team:
        push(StandupPages::board(link.id));
        return;
    case StandupLink::Kind::List:
        push(StandupPages::teams());
        return;
    case StandupLink::Kind::None:
        return;
    }
}

QFrame *section(const QString &title, const QString &objectName)
{
    const NolvaTokens tokens = NolvaTokens::current();
    Card card(objectName);
    card.fill(tokens.surface()).border(tokens.border()).radius(12).inset(12).spacing(6);
    QLabel *heading = build::label(title, TextStyle::TitleMedium, {}, true);
    // An unnamed section leaves its heading unnamed too, instead of calling it just ".title".
    heading->setObjectName(objectName.isEmpty() ? QString() : objectName + QStringLiteral(".title"));
    card.add(heading);
    return card.frame();
}

// Gives null if the frame's layout is not a vertical box, so pass a frame made by `section`.
QVBoxLayout *sectionLayout(QFrame *section)
{
    return qobject_cast<QVBoxLayout *>(section->layout());
}

namespace {

class LinkLabel final : public QLabel
{
public:
    LinkLabel(const QString &text, std::function<void()> tap) : QLabel(text), _tap(std::move(tap))
    {
        // Titles come from data, so text such as "<b>" is shown literally and not read as markup.
        setTextFormat(Qt::PlainText);
        QFont f = font();
        f.setUnderline(true);
        setFont(f);
        setCursor(Qt::PointingHandCursor);
        build::pressable(this);
    }

protected:
    // Acts on release, and only inside the label, so dragging off before letting go cancels the
    // click. The base handler runs after `_tap`, so the tap must not delete this label directly;
    // `deleteLater` is fine.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _tap)
            _tap();
        QLabel::mouseReleaseEvent(event);
    }

private:
    std::function<void()> _tap;
};

} // namespace

QLabel *link(const QString &text, std::function<void()> tap, const QString &objectName)
{
    auto *label = new LinkLabel(text, std::move(tap));
    label->setObjectName(objectName);
    return label;
}

QLabel *text(const QString &value, const QColor &color, bool bold)
{
    QLabel *label = build::label(value, TextStyle::BodyMedium, color, true);
    if (bold) {
        // Changes a copy of the label's font, so the size and family set by the text style stay.
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    return label;
}

QWidget *agenda(const QList<AgendaPerson> &people)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("standup.agenda"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    if (people.isEmpty()) {
        column->addWidget(text(QStringLiteral("Сверять пока нечего: нет задач со сроком к этой встрече.")));
        return box;
    }
    for (const AgendaPerson &person : people) {
        column->addSpacing(6);
        column->addWidget(text(person.assignee.isEmpty() ? QStringLiteral("—") : person.assignee, {}, true));
        for (const TeamTask &task : person.due) {
            // The click handler outlives this call and the `people` list, so it keeps its own copy
            // of the id.
            const QString id = task.id;
            auto *row = new QHBoxLayout;
            row->setSpacing(0);
            row->addWidget(build::label(QStringLiteral("• обещал: ")));
            row->addWidget(link(
                task.title, [id] { push(StandupPages::task(id)); }, QStringLiteral("standup.agenda.task")));
            row->addWidget(build::label(QStringLiteral(" — ") + StandupTexts::dueOf(task)));
            row->addStretch(1);
            column->addLayout(row);
        }
        for (const TeamTask &done : person.done) {
            QString line = QStringLiteral("✓ ") + done.title;
            if (done.late)
                line += QStringLiteral(" · позже срока");
            column->addWidget(text(line, NolvaTokens::green()));
        }
    }
    return box;
}

// Joins what `agenda` displays, plus the task ids its links open, so two lists can be compared
// without building widgets. The letters p, d and x mark person, due and done entries: person "A"
// with due task 7 "Report" starts as "pA", "d7", "Report", then the due text. Anything new shown
// by `agenda` must be added here too, or a change in it goes unnoticed.
QByteArray agendaStamp(const QList<AgendaPerson> &people)
{
    QStringList parts;
    for (const AgendaPerson &person : people) {
        parts << QStringLiteral("p") + person.assignee;
        for (const TeamTask &task : person.due)
            parts << QStringLiteral("d") + task.id << task.title << StandupTexts::dueOf(task);
        for (const TeamTask &done : person.done)
            parts << QStringLiteral("x") + done.title << (done.late ? QStringLiteral("late") : QString());
    }
    return parts.join(QChar(0x1f)).toUtf8();
}

// `takeAt` passes ownership of the item to the caller, and deleting a widget's item does not
// delete the widget, so both are handled. Widgets are hidden first because `deleteLater` acts only
// back in the event loop, and they would stay visible until then. A nested layout is its own item:
// it is emptied by recursion, then deleted below.
void clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            clear(inner);
        }
        delete item;
    }
}

} // namespace StandupUi

// The button is also the connection's context, so the action is released with it and cannot run
// afterwards. Whatever `action` captures must live as long as the button.
void StandupUi::onClick(QAbstractButton *button, const QString &id, std::function<void()> action)
{
    QObject::connect(button, &QAbstractButton::clicked, button, Telemetry::on(id, std::move(action)));
}
