/*
 * Shows the critic's review of a document and starts the actions the user takes on it.
 * CriticDialogState holds the data; button handlers start its coroutines through detach or change
 * its selection, and its changed signal brings control back to refresh, which redraws from the
 * state. To avoid rebuilding widgets needlessly, the parts and the finding cards keep a byte stamp
 * of what they display and are rebuilt when that stamp differs. The constructor makes the lasting
 * widgets, connects the state, draws once and then starts it. Questions to the user are awaited
 * coroutines, and the flows check that the state is still open before acting on the answer.
 */
#include "ui/reviews/critic_dialog.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/coding/confirm_dialog.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/markdown_view.h"
#include "ui/common/material_icons.h"
#include "ui/common/telemetry_watch.h"
#include "ui/critic/critic_card.h"
#include "ui/shell/busy_ring.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const char *idleOnly = "criticIdleOnly"; // a button enabled only while no action runs

// Gives the colour in style sheet form, with alpha as a fraction: #626A75 at 0.35 becomes
// "rgba(98, 106, 117, 0.35)".
QString rgba(const QColor &c, double alpha)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(QString::number(c.red()), QString::number(c.green()), QString::number(c.blue()), QString::number(alpha));
}

QLabel *line(const QString &text, int size, const QColor &color = {}, QFont::Weight weight = QFont::Normal,
             bool selectable = false)
{
    auto *l = build::label(text, build::font(TextStyle::BodyMedium, size, weight), color, true);
    // Plain text format shows characters such as "<b>" in a finding or an error as they are; the
    // label's default would guess and might render them as markup.
    l->setTextFormat(Qt::PlainText);
    if (selectable)
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

QColor mutedColor()
{
    return NolvaTokens::current().muted();
}

QLabel *muted(const QString &text)
{
    return line(text, 12, mutedColor());
}

// A full-width block tinted with a colour.
QFrame *tinted(const QColor &color, double fill = 0.05, double border = 0.35)
{
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("critic.box"));
    // The selector names the frame by its object name, so labels and nested frames inside do not
    // inherit the border. The dot is escaped because an unescaped dot starts a class selector.
    // Code that renames the frame must therefore also replace this style sheet, as buildHead does
    // for its failure note.
    frame->setStyleSheet(QStringLiteral("QFrame#critic\\.box { background: %1; border: 1px solid %2; "
                                        "border-radius: 8px; }")
                             .arg(rgba(color, fill), rgba(color, border)));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);
    return frame;
}

// The cast is unchecked, so this is meant for widgets whose layout is known to be a QVBoxLayout,
// such as the frames made by tinted().
QVBoxLayout *columnOf(QWidget *w)
{
    return static_cast<QVBoxLayout *>(w->layout());
}

QProgressBar *linearProgress(const QString &name)
{
    auto *bar = new QProgressBar;
    bar->setObjectName(name);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

// Marks the button with the idleOnly property, by which refresh finds it when an action starts or
// ends. The state at creation comes from the caller, because a part may be rebuilt while an action
// is already running.
QPushButton *idleButton(bool idle, build::Button kind, const QString &text, const QString &name,
                        const QString &icon = {})
{
    auto *b = build::button(kind, text, name, icon);
    b->setProperty(idleOnly, true);
    b->setEnabled(idle);
    return b;
}

// Returns null for an empty list so that the caller can leave out title and block together. The
// widget has no parent until the caller adds it to a layout.
QWidget *listBlock(const QString &title, const QStringList &items)
{
    if (items.isEmpty())
        return nullptr;
    auto *w = new QWidget;
    auto *column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(line(title, 13, {}, QFont::DemiBold));
    for (const QString &item : items)
        column->addWidget(line(QStringLiteral("• ") + item, 13, {}, QFont::Normal, true));
    return w;
}

QString capital(const QString &text)
{
    if (text.isEmpty())
        return text;
    return text.left(1).toUpper() + text.mid(1);
}

QByteArray findingStamp(const CriticFinding &f)
{
    // The fields that a card displays or derives its look from are joined into one key. The
    // separator matters: without it "ab" followed by "c" and "a" followed by "bc" would give the
    // same key and a change would be missed. A new field shown on the card must be added here too,
    // or the card keeps its old text when that field changes.
    const QStringList parts{f.id,
                            QString::number(f.number),
                            f.categoryTitle,
                            f.severity,
                            f.severityTitle,
                            f.title,
                            f.place,
                            f.detail,
                            f.evidence,
                            f.consequence,
                            f.fixSign,
                            f.question,
                            f.state,
                            f.reason,
                            f.reasonTitle,
                            f.note,
                            f.checkNote,
                            f.answer,
                            f.decidedBy,
                            f.isNew ? "1" : "0"};
    return parts.join(QChar(0x1f)).toUtf8();
}

// A title with an arrow that shows or hides what follows it.
QToolButton *foldButton(const QString &text, const QString &name)
{
    auto *b = new QToolButton;
    b->setObjectName(name);
    b->setText(text);
    b->setCheckable(true);
    b->setChecked(false);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setArrowType(Qt::RightArrow);
    b->setAutoRaise(true);
    b->setFont(build::font(TextStyle::BodyMedium, 13, QFont::DemiBold));
    // Programmatic changes emit toggled as well, so a caller that restores an open fold with
    // setChecked(true) gets the right arrow without further work.
    QObject::connect(b, &QToolButton::toggled, b,
                     [b](bool on) { b->setArrowType(on ? Qt::DownArrow : Qt::RightArrow); });
    return b;
}

// The keep dialog: a reason the team will see and an optional note.
QCoro::Task<std::optional<QPair<QString, QString>>> askKeep(QWidget *parent, CriticFinding finding,
                                                            QList<QPair<QString, QString>> reasons)
{
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("critic-keep"));
    TelemetryWatch::nameDialog(dialog, QStringLiteral("critic-keep"));
    dialog->setWindowTitle(QStringLiteral("Оставить как есть · №%1").arg(finding.number));
    // 520 pixels of content plus the left and right margins of 24 set below.
    dialog->setFixedWidth(520 + 48);
    auto *root = new QVBoxLayout(dialog);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(10);
    root->addWidget(
        build::label(QStringLiteral("Оставить как есть · №%1").arg(finding.number), TextStyle::TitleLarge, {}, true));
    root->addWidget(line(finding.title, 13, mutedColor()));
    root->addWidget(line(QStringLiteral("Причина — её увидит команда:"), 13));
    auto *group = new QButtonGroup(dialog);
    // Shared between the radio handlers, which write it, and the closing callback, which reads it.
    // Being on the heap, it does not depend on the lifetime of the dialog or of a button.
    auto chosen = std::make_shared<QString>();
    auto *ok
        = build::button(build::Button::Filled, QStringLiteral("Оставить как есть"), QStringLiteral("critic-keep.ok"));
    // Stays disabled until a reason is picked. The group is exclusive, so a picked reason can be
    // swapped but not cleared, and the button never has to be disabled again.
    ok->setEnabled(false);
    for (const auto &[key, title] : reasons) {
        auto *radio = new QRadioButton(capital(title));
        radio->setObjectName(QStringLiteral("critic-keep.reason.") + key);
        group->addButton(radio);
        root->addWidget(radio);
        // A plain copy for the lambda to capture, in place of the structured binding that refers
        // into the list.
        const QString k = key;
        QObject::connect(
            radio, &QRadioButton::toggled, dialog,
            [chosen, ok, k,
             report = Telemetry::onValue<QString>(QStringLiteral("critic-keep.reason"), [](QString) {})](bool on) {
                // Moving from one reason to another emits toggled twice, once for the button going
                // off and once for the one going on. Without this test the button going off would
                // store and report its own key as the choice.
                if (!on)
                    return;
                *chosen = k;
                ok->setEnabled(true);
                report(k);
            });
    }
    auto *note = new QPlainTextEdit;
    note->setObjectName(QStringLiteral("critic-keep.note"));
    note->setPlaceholderText(QStringLiteral("Заметка (необязательно)"));
    // Limits the note to between two and six lines in the current font: with a line spacing of 16
    // pixels the height runs from 44 to 108.
    const int lineHeight = note->fontMetrics().lineSpacing();
    note->setMinimumHeight(lineHeight * 2 + 12);
    note->setMaximumHeight(lineHeight * 6 + 12);
    root->addWidget(note);
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("critic-keep.cancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("critic-keep.ok"), [dialog] { dialog->accept(); }));
    root->addLayout(Row(8).stretch().add(cancel).add(ok).layout());
    std::optional<QPair<QString, QString>> result;
    // The note is read in this callback, which still receives the dialog, and not after the await,
    // when WA_DeleteOnClose may have destroyed the field. The result itself lives in the
    // coroutine's frame, so the reference stays valid while it is suspended.
    auto waiting = awaitDialog(dialog, [&result, chosen, note](QDialog *, int code) {
        // Escape, Cancel and the window's close button leave the result empty. In the pair the
        // note comes first and the reason's key second; keepFlow depends on that order.
        if (code == QDialog::Accepted && !chosen->isEmpty())
            result = qMakePair(note->toPlainText().trimmed(), *chosen);
    });
    co_await std::move(waiting);
    co_return result;
}

// The ask dialog: the question to the customer, prepared by the critic.
QCoro::Task<std::optional<QString>> askCustomer(QWidget *parent, CriticFinding finding)
{
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("critic-ask"));
    TelemetryWatch::nameDialog(dialog, QStringLiteral("critic-ask"));
    dialog->setWindowTitle(QStringLiteral("Спросить заказчика · №%1").arg(finding.number));
    dialog->setFixedWidth(520 + 48);
    auto *root = new QVBoxLayout(dialog);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(10);
    root->addWidget(
        build::label(QStringLiteral("Спросить заказчика · №%1").arg(finding.number), TextStyle::TitleLarge, {}, true));
    root->addWidget(line(finding.title, 13, mutedColor()));
    auto *question = new QPlainTextEdit(finding.question);
    question->setObjectName(QStringLiteral("critic-ask.question"));
    question->setPlaceholderText(QStringLiteral("Вопрос — уйдёт в интервью проекта"));
    const int lineHeight = question->fontMetrics().lineSpacing();
    question->setMinimumHeight(lineHeight * 3 + 12);
    question->setMaximumHeight(lineHeight * 8 + 12);
    root->addWidget(question);
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("critic-ask.cancel"));
    auto *send = build::button(build::Button::Filled, QStringLiteral("В интервью"), QStringLiteral("critic-ask.send"));
    // Keeps sending possible just while the question has something other than spaces. It is run
    // once by hand because the text given to the constructor emits no textChanged to this later
    // connection: a prepared question enables the button at once, an empty one leaves it disabled.
    const auto follow = [send, question] { send->setEnabled(!question->toPlainText().trimmed().isEmpty()); };
    follow();
    QObject::connect(question, &QPlainTextEdit::textChanged, send, follow);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(send, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("critic-ask.send"), [dialog] { dialog->accept(); }));
    root->addLayout(Row(8).stretch().add(cancel).add(send).layout());
    question->setFocus();
    std::optional<QString> result;
    auto waiting = awaitDialog(dialog, [&result, question](QDialog *, int code) {
        // The text is trimmed again here, so the customer's question carries no stray line breaks
        // at its ends. No value means the user backed out.
        const QString text = question->toPlainText().trimmed();
        if (code == QDialog::Accepted && !text.isEmpty())
            result = text;
    });
    co_await std::move(waiting);
    co_return result;
}

QCoro::Task<bool> confirmLimit(QWidget *parent, QString message)
{
    ConfirmDialog::Spec spec;
    spec.name = QStringLiteral("critic-limit");
    spec.title = QStringLiteral("Раунды правок исчерпаны");
    // The message is put at the start of a sentence: its first letter is raised and a full stop is
    // appended, so it should arrive without one. An empty message falls back to the general
    // wording.
    spec.text = (message.isEmpty() ? QStringLiteral("Раунды правок с ИИ исчерпаны") : capital(message))
        + QStringLiteral(".\n\nОбычно дальше полезнее править вручную или уточнить у заказчика. Продолжить и "
                         "запросить у ИИ ещё одну правку?");
    spec.confirm = QStringLiteral("Продолжить");
    spec.confirmId = QStringLiteral("critic-limit.confirm");
    spec.width = 460 + 48;
    auto asking = ConfirmDialog::ask(parent, std::move(spec));
    const ConfirmDialog::Result result = co_await std::move(asking);
    co_return result.yes;
}

} // namespace

// A part starts hidden and without content; its first show() decides whether it appears.
CriticPart::CriticPart(const QString &objectName, QWidget *parent) : QWidget(parent)
{
    setObjectName(objectName);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    setVisible(false);
}

// Replaces the content when the stamp differs from the last one. The builder may return null,
// which hides the part, and a repeated stamp keeps it hidden without calling the builder again.
// The stamp must cover whatever the builder reads that can change, since an unchanged stamp means
// that the old widgets stay.
void CriticPart::show(const QByteArray &stamp, const std::function<QWidget *()> &build)
{
    // The flag separates a part that has not been drawn yet from one drawn with an empty stamp;
    // comparing stamps alone would skip a first call whose stamp is empty.
    if (_stamped && stamp == _stamp)
        return;
    _stamped = true;
    _stamp = stamp;
    if (_content) {
        // A button of the old content may be the sender of this redraw.
        _content->hide();
        // Takes the old content out of the layout and out of reach of findChildren right away,
        // while the deletion itself waits for the event loop.
        _content->setParent(nullptr);
        _content->deleteLater();
        _content = nullptr;
    }
    _content = build();
    if (_content) {
        _layout->addWidget(_content);
        _content->show();
    }
    setVisible(_content != nullptr);
}

CriticDialog::CriticDialog(CriticDialogState::Opening opening, QWidget *parent)
    : QDialog(parent), _state(new CriticDialogState(std::move(opening), this))
{
    setObjectName(QStringLiteral("critic"));
    setWindowTitle(QStringLiteral("Критик"));
    // Room around it on a large screen; on a small one as much as fits.
    const QRect screenBox = DialogSize::availableArea(this);
    // On a 1920 by 1080 area the width is 1760 held to 920, plus 48, so 968, and the height is 840
    // plus 96, so 936. On 600 by 500 the lower bounds apply: 480 plus 48 gives 528, and 360 plus
    // 96 gives 456.
    DialogSize::fit(
        this, QSize(std::clamp(screenBox.width() - 160, 480, 920) + 48, std::max(screenBox.height() - 240, 360) + 96));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(10);
    _intro
        = line(QStringLiteral("Критик оценивает результат этапа по материалам проекта и объясняет, где он расходится с "
                              "задачей заказчика, с материалами и сам с собой. Сам ничего не меняет и переход дальше "
                              "не держит — решает команда."),
               12, QColor(0x62, 0x6A, 0x75));
    _intro->setObjectName(QStringLiteral("critic.intro"));
    root->addWidget(_intro);
    // The next step and the action error sit above the stacked body, outside the scroll area, so
    // they stay in view however far the user has scrolled.
    _next = new CriticPart(QStringLiteral("critic.next-block"));
    root->addWidget(_next);
    _actionError = new ErrorNotice(CaughtError(QString()), {}, true);
    _actionError->setObjectName(QStringLiteral("critic.action-error"));
    _actionError->hide();
    root->addWidget(_actionError);

    // The pages are added in the order spinner, load error, content. The error page is chosen by
    // its index 1 in refresh(), so a page inserted before it would break that choice.
    _body = new QStackedWidget;
    auto *spinnerPage = new QWidget;
    auto *spinnerColumn = new QVBoxLayout(spinnerPage);
    auto *ring = new BusyRing(28);
    ring->setObjectName(QStringLiteral("critic.loading"));
    ring->setColor(NolvaTokens::current().primary());
    spinnerColumn->addWidget(ring, 0, Qt::AlignCenter);
    _spinner = spinnerPage;
    _body->addWidget(_spinner);
    auto *errorPage = new QWidget;
    auto *errorColumn = new QVBoxLayout(errorPage);
    _loadError = new ErrorNotice(
        CaughtError(QString()), [this] { detach(_state->load(), this, QStringLiteral("critic load")); }, false);
    _loadError->setObjectName(QStringLiteral("critic.load-error"));
    errorColumn->addStretch();
    errorColumn->addWidget(_loadError);
    errorColumn->addStretch();
    _body->addWidget(errorPage);

    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("critic.scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(12);
    _head = new CriticPart(QStringLiteral("critic.head"));
    _proposal = new CriticPart(QStringLiteral("critic.proposal"));
    _check = new CriticPart(QStringLiteral("critic.check"));
    // A marker of zero height just above the findings. It stays in the layout while _findings is
    // hidden, so scrolling to the findings has a target that does not depend on them being shown.
    _findingsKey = new QWidget;
    _findingsKey->setObjectName(QStringLiteral("critic.findings-key"));
    _findingsKey->setFixedHeight(0);
    column->addWidget(_head);
    column->addWidget(_proposal);
    column->addWidget(_check);
    column->addWidget(_findingsKey);

    // The findings: a header built once, one card per finding.
    _findings = new QWidget;
    _findings->setObjectName(QStringLiteral("critic.findings"));
    auto *findingsColumn = new QVBoxLayout(_findings);
    findingsColumn->setContentsMargins(0, 0, 0, 0);
    findingsColumn->setSpacing(8);
    auto *header = new QWidget;
    auto *headerFlow = new FlowLayout(header, 8, 4);
    headerFlow->setContentsMargins(0, 0, 0, 0);
    _findingsTitle = line(QString(), 14, {}, QFont::DemiBold);
    _findingsTitle->setObjectName(QStringLiteral("critic.findings-title"));
    _findingsTitle->setWordWrap(false);
    headerFlow->addWidget(_findingsTitle);
    _selectAll = build::button(build::Button::Text, QStringLiteral("Выбрать все"), QStringLiteral("critic.select-all"));
    connect(_selectAll, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("critic.select-all"), [this] { _state->toggleAll(); }));
    headerFlow->addWidget(_selectAll);
    _fix = build::button(build::Button::Filled, QStringLiteral("Исправить с ИИ"), QStringLiteral("critic.fix"));
    connect(_fix, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("critic.fix"), [this] { fix(); }));
    headerFlow->addWidget(_fix);
    _checkFixes
        = build::button(build::Button::Outlined, QStringLiteral("Проверить правки"), QStringLiteral("critic.check"));
    connect(_checkFixes, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("critic.check"), [this] {
                detach(_state->checkFixes(), this, QStringLiteral("critic check"));
            }));
    headerFlow->addWidget(_checkFixes);
    findingsColumn->addWidget(header);
    _hint = muted(QString());
    _hint->setObjectName(QStringLiteral("critic.findings-hint"));
    findingsColumn->addWidget(_hint);
    _decisions = line(QString(), 12);
    _decisions->setObjectName(QStringLiteral("critic.decisions"));
    findingsColumn->addWidget(_decisions);
    _noRights = muted(QStringLiteral("Запускать проверку, решать по замечаниям и принимать правки может тот, у кого "
                                     "есть право правки в проекте."));
    _noRights->setObjectName(QStringLiteral("critic.no-rights"));
    findingsColumn->addWidget(_noRights);
    _none = line(QStringLiteral("Замечаний нет."), 13);
    _none->setObjectName(QStringLiteral("critic.no-findings"));
    findingsColumn->addWidget(_none);
    _cardsColumn = new QVBoxLayout;
    _cardsColumn->setSpacing(8);
    findingsColumn->addLayout(_cardsColumn);
    // Hidden until refreshFindings meets a review; without one there is no list to head.
    _findings->hide();
    column->addWidget(_findings);

    _history = new QWidget;
    _history->setObjectName(QStringLiteral("critic.history"));
    auto *historyColumn = new QVBoxLayout(_history);
    historyColumn->setContentsMargins(0, 0, 0, 0);
    _historyToggle = foldButton(QString(), QStringLiteral("critic.history-toggle"));
    historyColumn->addWidget(_historyToggle);
    _historyLines = new CriticPart(QStringLiteral("critic.history-lines"));
    historyColumn->addWidget(_historyLines);
    // Whether the history is open is known to this button alone and not to the state, so no
    // changed signal follows a click and the body has to be redrawn from here.
    connect(_historyToggle, &QToolButton::toggled, this,
            Telemetry::onValue<bool>(QStringLiteral("critic.history"), [this](bool) { refreshBody(); }));
    _history->hide();
    column->addWidget(_history);
    column->addStretch();
    _scroll->setWidget(content);
    _body->addWidget(_scroll);
    root->addWidget(_body, 1);

    _fullReview = build::button(build::Button::Outlined, QStringLiteral("Полная проверка заново"),
                                QStringLiteral("critic.full-review"));
    connect(_fullReview, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("critic.full-review"), [this] { fullReview(); }));
    _refresh = build::button(build::Button::Text, QStringLiteral("Обновить"), QStringLiteral("critic.refresh"));
    connect(_refresh, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("critic.refresh"), [this] {
                detach(_state->load(), this, QStringLiteral("critic load"));
            }));
    _done = build::button(build::Button::Filled, QStringLiteral("Готово"), QStringLiteral("critic.done"));
    connect(_done, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("critic.done"), [this] {
                // The result code tells whether anything changed, but just for this button; Escape
                // gives Rejected regardless. That is why open() asks the state and ignores the
                // code.
                done(_state->somethingChanged() ? QDialog::Accepted : QDialog::Rejected);
            }));
    root->addLayout(Row(8).add(_fullReview).stretch().add(_refresh).add(_done).layout());

    connect(_state, &CriticDialogState::changed, this, &CriticDialog::refresh);
    connect(_state, &CriticDialogState::scrollRequested, this, [this](const QString &anchor) {
        // After the next frame, when the new parts have their places.
        QMetaObject::invokeMethod(
            this, [this, anchor] { scrollTo(anchor); }, Qt::QueuedConnection);
    });
    // New content can make the page longer after the scroll was requested, so a change of range
    // tries the remembered target again. Pressing the slider drops the target, otherwise the page
    // would jump away from the user's hand when the range next grew.
    connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { applyScroll(); });
    connect(_scroll->verticalScrollBar(), &QScrollBar::sliderPressed, this, [this] { _scrollTarget.clear(); });
    connect(this, &QDialog::finished, _state, &CriticDialogState::close);
    // The connections above have to exist before start(), or a change reported straight away would
    // be lost. Drawing first puts the spinner on screen until the data comes.
    refresh();
    _state->start();
}

CriticDialog::~CriticDialog()
{
    // Covers a dialog destroyed without finished being emitted, for instance together with its
    // parent window. After a normal closing this is a second call to close().
    _state->close();
}

void CriticDialog::scrollTo(const QString &anchor)
{
    // A new request replaces the previous one even if it is then dropped: nothing is scrolled for
    // a proposal without content or while the spinner or error page is showing. An anchor other
    // than "proposal" means the findings.
    _scrollTarget.clear();
    if (anchor == QLatin1String("proposal") && !_proposal->content())
        return;
    if (_body->currentWidget() != _scroll)
        return;
    _scrollTarget = anchor;
    applyScroll();
}

// Moves towards the remembered target and forgets it once it is reached. It is called by scrollTo
// and again on each change of the scroll range, so with no target it has to do nothing.
void CriticDialog::applyScroll()
{
    if (_scrollTarget.isEmpty())
        return;
    QWidget *target = _scrollTarget == QLatin1String("proposal") ? static_cast<QWidget *>(_proposal) : _findingsKey;
    // Runs a pending layout now; the position read next would otherwise be the one from before the
    // new parts were added.
    if (QLayout *l = _scroll->widget()->layout())
        l->activate();
    const int y = target->mapTo(_scroll->widget(), QPoint(0, 0)).y();
    // Leaves a gap of 2% of the visible height above the target: at position 1000 with a viewport
    // of 620 the gap is 12 and the page scrolls to 988. A target at 5 gives 0 and not a negative
    // value.
    const int top = std::max(0, y - int(0.02 * _scroll->viewport()->height()));
    QScrollBar *bar = _scroll->verticalScrollBar();
    // The bar limits the value to its current maximum. With a goal of 988 and a maximum of 700 it
    // stops at 700 and the target is kept; when the range later grows past 988, the next call
    // reaches the goal and clears it.
    bar->setValue(top);
    // The range grows once the new parts are laid out: follow it until the place is reached.
    if (bar->value() == top || bar->maximum() >= top)
        _scrollTarget.clear();
}

void CriticDialog::refresh()
{
    // Redraws the dialog from the state and can be called at any time, with or without a loaded
    // detail. Repeated calls are cheap where stamps are unchanged.
    const std::optional<CriticDetail> &detail = _state->detail();
    const QString busy = _state->busy();
    const bool idle = busy.isEmpty();
    setWindowTitle(detail && !detail->document.title.isEmpty() ? QStringLiteral("Критик · ") + detail->document.title
                                                               : QStringLiteral("Критик"));

    // The next step.
    if (detail) {
        const CriticNext step = detail->next();
        // Holds what buildNext draws from: the action, the hint, whether the proposal is running
        // (progress instead of a plain hint), the right to edit (button or none) and the busy key
        // (icon and enabled state).
        const QByteArray stamp = step.action.toUtf8() + '\x1f' + step.hint.toUtf8() + '\x1f'
            + QByteArray::number(detail->proposal && detail->proposal->running())
            + QByteArray::number(_state->canEdit()) + busy.toUtf8();
        _next->show(stamp, [this] { return buildNext(); });
    } else {
        // A fixed stamp for the time without a detail: the builder returns null, so the part
        // hides, and further refreshes leave it alone.
        _next->show("none", [] { return nullptr; });
    }

    if (const auto &error = _state->actionError()) {
        _actionError->setError(*error);
        _actionError->show();
    } else {
        _actionError->hide();
    }

    // A loaded detail wins over a load error, so content already on screen is not replaced by the
    // error page. The spinner is what remains when there is neither.
    if (detail)
        _body->setCurrentWidget(_scroll);
    else if (const auto &error = _state->loadError()) {
        _loadError->setError(*error);
        _body->setCurrentIndex(1);
    } else
        _body->setCurrentWidget(_spinner);

    // Has to come before the sweep over the buttons below, so that the sweep meets the widgets
    // that are now in place and not those about to be replaced.
    refreshBody();

    _fullReview->setVisible(detail && _state->canEdit() && detail->review);
    _fullReview->setEnabled(idle && detail && !detail->working());
    _fullReview->setIcon(MaterialIcons::icon(busy == QLatin1String("full") ? QStringLiteral("hourglass_top")
                                                                           : QStringLiteral("checklist"),
                                             18, NolvaTokens::current().primary()));
    // Buttons made meanwhile start in the right state; the others follow a change of busy.
    if (idle != _idle) {
        _idle = idle;
        // Needed for widgets whose stamp did not change. While one finding is being saved, the
        // other cards are kept as they are, because their stamps record just their own busy key;
        // this loop is what disables their buttons and later enables them again.
        for (QPushButton *b : findChildren<QPushButton *>())
            if (b->property(idleOnly).toBool())
                b->setEnabled(idle);
    }
}

void CriticDialog::refreshBody()
{
    const std::optional<CriticDetail> &detail = _state->detail();
    // The build methods dereference the detail without a test of their own, so this return is what
    // protects them. The cards and parts keep their contents, hidden, until a detail is there
    // again.
    if (!detail) {
        _findings->hide();
        _history->hide();
        return;
    }
    // Colours are written into the widgets when they are built, so a switch between the light and
    // dark theme has to change the stamps as well.
    const QByteArray dark = NolvaTokens::current().dark() ? "d" : "l";
    // The head shows the summary and the document, not the parts below it.
    CriticSummary summary = *detail;
    // Dropping the proposal from the copy keeps its progress from rebuilding the head, which does
    // not display it.
    summary.proposal.reset();
    const HeadShown head{summary, detail->document, detail->keepReasons};
    // The next action is part of the stamp because buildHead leaves out its note on an outdated
    // review when that action is "check".
    _head->show(_headSeen.stamp(head) + detail->next().action.toUtf8() + dark, [this] { return buildHead(); });
    // The titles of the proposal and of the check name findings by number. Those come from the
    // detail and not from the two records, so a stamp of the record alone would not notice a
    // change in them.
    const QByteArray proposalNumbers
        = detail->proposal ? detail->numbersOf(detail->proposal->findingIds).toUtf8() : QByteArray();
    const QByteArray checkNumbers
        = detail->check ? detail->numbersOf(detail->check->findingIds).toUtf8() : QByteArray();
    // The busy key swaps buttons for a progress bar, and the fold state is included because the
    // builder reads it. Opening the text does not itself cause a rebuild; the next refresh does
    // one and restores the fold from _proposalOpen.
    _proposal->show(_proposalSeen.stamp(detail->proposal) + _state->busy().toUtf8()
                        + QByteArray::number(_state->canEdit()) + QByteArray::number(_proposalOpen) + proposalNumbers
                        + _state->subject().toUtf8() + dark,
                    [this]() -> QWidget * { return _state->detail()->proposal ? buildProposal() : nullptr; });
    // The failed run is included because buildCheck returns nothing when the head already reports
    // the same failure.
    _check->show(_checkSeen.stamp({detail->check, detail->failed}) + checkNumbers + dark,
                 [this]() -> QWidget * { return _state->detail()->check ? buildCheck() : nullptr; });
    refreshFindings();

    _history->setVisible(!detail->history.isEmpty());
    _historyToggle->setText(QStringLiteral("История проверок: %1").arg(detail->history.size()));
    const bool open = _historyToggle->isChecked();
    // While folded, the stamp is a constant and the builder gives null, so the lines are dropped
    // and changes in the history cost nothing. Unfolding switches to the real stamp and builds
    // them.
    _historyLines->show(open ? _historySeen.stamp(detail->history) : QByteArray("closed"),
                        [this, open] { return open ? buildHistory() : nullptr; });
}

// Draws the score line, a failure note and the review's text. There may be no review yet, or a
// failure without one, so the review is tested separately before each group that uses it.
QWidget *CriticDialog::buildHead() const
{
    const CriticDetail &detail = *_state->detail();
    const std::optional<CriticReview> &review = detail.review;
    auto *w = new QWidget;
    auto *column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *row = new QWidget;
    auto *flow = new FlowLayout(row, 10, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    if (review) {
        if (CriticPill *score = criticScore(*review, 16, row))
            flow->addWidget(score);
        if (!review->verdict.isEmpty()) {
            auto *verdict = line(review->verdict, 15, {}, QFont::DemiBold);
            verdict->setObjectName(QStringLiteral("critic.verdict"));
            flow->addWidget(verdict);
        }
    }
    const QString stage
        = detail.document.stageTitle.isEmpty() ? QStringLiteral("Документ") : detail.document.stageTitle;
    auto *doc = line(QStringLiteral("%1 · редакция %2").arg(stage, QString::number(detail.document.version)), 13);
    doc->setObjectName(QStringLiteral("critic.document"));
    flow->addWidget(doc);
    if (review && review->pending > 0)
        flow->addWidget(line(QStringLiteral("ждут решения: %1").arg(review->pending), 13, NolvaTokens::amber()));
    const QString rounds = detail.roundsText();
    if (!rounds.isEmpty())
        flow->addWidget(muted(rounds));
    column->addWidget(row);
    if (review) {
        const QString counts = review->countsText();
        if (!counts.isEmpty())
            column->addWidget(muted(counts));
        if (review->repeat)
            column->addWidget(
                line(QStringLiteral("Повторная проверка: новых замечаний — %1").arg(review->newCount), 13));
        if (review->stale && detail.next().action != QLatin1String("check"))
            column->addWidget(muted(QStringLiteral("Оценка относится к редакции %1: %2 с тех пор изменился.")
                                        .arg(QString::number(review->subjectVersion), _state->subject())));
    }
    // A failure is hidden while a new run is under way. The closing sentence depends on what
    // failed: a check of fixes leaves findings waiting, a first review leaves no score at all, and
    // a later review leaves the earlier score in place.
    if (detail.failed && !detail.running) {
        const CriticFailure &failure = *detail.failed;
        QString text = failure.text();
        const QString at = CriticDialogState::stamp(failure.at);
        if (!at.isEmpty())
            text += QStringLiteral(" (") + at + QStringLiteral(")");
        text += QStringLiteral(". ");
        if (failure.fixes())
            text += QStringLiteral("Замечания ждут повторной проверки правок.");
        else if (!review)
            text += QStringLiteral("Оценки ещё не было — запустите проверку снова.");
        else
            text += QStringLiteral("Прежняя оценка и замечания остались.");
        QFrame *note = tinted(NolvaTokens::red(), 0.08, 0.0);
        // Renaming the frame detaches it from the rule that tinted() wrote, hence the style sheet
        // of its own on the next line.
        note->setObjectName(QStringLiteral("critic.failure"));
        note->setStyleSheet(QStringLiteral("QFrame#critic\\.failure { background: %1; border-radius: 8px; }")
                                .arg(rgba(NolvaTokens::red(), 0.08)));
        columnOf(note)->addWidget(line(text, 13, NolvaTokens::red(), QFont::Normal, true));
        column->addWidget(note);
    }
    if (review) {
        if (!review->summary.isEmpty())
            column->addWidget(line(review->summary, 14, {}, QFont::Normal, true));
        if (QWidget *good = listBlock(QStringLiteral("Что получилось"), review->good))
            column->addWidget(good);
        if (!review->drift.isEmpty()) {
            column->addWidget(line(QStringLiteral("Дрейф от цели"), 13, {}, QFont::DemiBold));
            column->addWidget(line(review->drift, 13, {}, QFont::Normal, true));
        }
        if (QWidget *top = listBlock(QStringLiteral("Если оставить три функции"), review->keepTop3))
            column->addWidget(top);
        if (QWidget *unchecked = listBlock(QStringLiteral("Что не проверено"), review->notChecked))
            column->addWidget(unchecked);
        // Collects the parts that are known and joins them at the end, so a missing one leaves no
        // stray separator: with just a model M and prompt version 3 the line reads "модель M ·
        // промпт v3". The version is tested for presence and not for being above zero.
        QStringList meta;
        const QString finished = CriticDialogState::stamp(review->finishedAt);
        if (!finished.isEmpty())
            meta << QStringLiteral("проверено ") + finished;
        if (review->autoStarted)
            meta << QStringLiteral("критик посмотрел сам");
        if (!review->model.isEmpty())
            meta << QStringLiteral("модель ") + review->model;
        if (review->promptVersion)
            meta << QStringLiteral("промпт v") + QString::number(*review->promptVersion);
        if (!meta.isEmpty())
            column->addWidget(muted(meta.join(QStringLiteral(" · "))));
    }
    return w;
}

QWidget *CriticDialog::buildNext()
{
    const bool idle = _state->busy().isEmpty();
    const CriticDetail &detail = *_state->detail();
    const CriticNext step = detail.next();
    const NolvaTokens tokens = NolvaTokens::current();
    QFrame *box = tinted(tokens.primary(), 0.06, 0.0);
    // Replaces the rule from tinted() with one that has no border; the object name is unchanged,
    // so it applies to this same frame.
    box->setStyleSheet(QStringLiteral("QFrame#critic\\.box { background: %1; border-radius: 8px; }")
                           .arg(rgba(tokens.primary(), 0.06)));
    QVBoxLayout *column = columnOf(box);
    column->addWidget(line(QStringLiteral("Что дальше"), 13, {}, QFont::DemiBold));
    if (!step.hint.isEmpty()) {
        // With a wait in progress the hint moves into a progress widget; otherwise it is text that
        // can be selected and copied.
        if (step.waiting() || (detail.proposal && detail.proposal->running())) {
            column->addWidget(new CriticProgress(step.hint));
        } else {
            auto *hint = line(step.hint, 13, {}, QFont::Normal, true);
            hint->setObjectName(QStringLiteral("critic.next-hint"));
            column->addWidget(hint);
        }
    }
    const std::optional<CriticNextButton> button = criticNextButton(step.action);
    // Two conditions bring up a button: the action must have one, and the user must either be
    // allowed to edit or the action must not need that right. A reader thus still gets the steps
    // that change nothing under the edit right, and just the hint for the rest.
    if (button && (_state->canEdit() || !criticNextNeedsEdit(step.action))) {
        const bool spinning = _state->busy() == QLatin1String("next");
        auto *b = idleButton(idle, build::Button::Filled, button->text, QStringLiteral("critic.next"));
        b->setIcon(
            MaterialIcons::icon(spinning ? QStringLiteral("hourglass_top") : button->icon, 18, tokens.primary()));
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; "
                                        "padding: 6px 14px; } QPushButton:disabled { color: %3; }")
                             .arg(NolvaTokens::css(tokens.primarySoft()), NolvaTokens::css(tokens.primary()),
                                  NolvaTokens::css(tokens.muted())));
        // The action is added to the telemetry id, so the one button reports differently for each
        // kind of step.
        connect(b, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("critic.next.") + step.action, [this] {
                    detach(_state->next(), this, QStringLiteral("critic next step"));
                }));
        column->addWidget(b, 0, Qt::AlignLeft);
    }
    return box;
}

// Draws one of four boxes, tested in this order: running, failed, outdated, and finally the full
// proposal. The order carries meaning: a proposal that is ready but outdated stops at the third
// box, which offers to reject it and has no button to accept it.
QWidget *CriticDialog::buildProposal()
{
    const CriticDetail &detail = *_state->detail();
    const CriticProposal &p = *detail.proposal;
    const NolvaTokens tokens = NolvaTokens::current();
    const QString busy = _state->busy();
    const bool idle = busy.isEmpty();
    const bool canEdit = _state->canEdit();
    QStringList title{QStringLiteral("Предложенная редакция")};
    if (p.round > 0)
        title << QStringLiteral("раунд %1").arg(p.round);
    const QString numbers = detail.numbersOf(p.findingIds);
    if (!numbers.isEmpty())
        title << QStringLiteral("по замечаниям ") + numbers;
    // Makes a new label at each call, as a widget can sit in one box only. It captures by
    // reference, which is fine because the calls happen within this method.
    auto titleLine = [&] {
        auto *l = line(title.join(QStringLiteral(" · ")), 14, {}, QFont::DemiBold);
        l->setObjectName(QStringLiteral("critic.proposal-title"));
        return l;
    };
    // The click handlers run long after this method has returned, when the detail behind p may
    // have been replaced, so they capture a copy of the id.
    const QString proposalId = p.id;
    // Adds the control for putting away a failed or outdated proposal: nothing for a reader, a
    // progress bar while the rejection runs, else the hide button. Hiding is the same call to
    // reject() as the reject button's, under another name.
    auto hideControl = [&](QVBoxLayout *column) {
        if (!canEdit)
            return;
        if (busy == QLatin1String("reject")) {
            column->addWidget(linearProgress(QStringLiteral("critic.proposal-progress")));
            return;
        }
        auto *hide = idleButton(idle, build::Button::Text, QStringLiteral("Скрыть"), QStringLiteral("critic.hide"));
        connect(hide, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("critic.hide"), [this, proposalId] {
                    detach(_state->reject(proposalId), this, QStringLiteral("critic reject"));
                }));
        column->addWidget(hide, 0, Qt::AlignLeft);
    };
    if (p.running()) {
        QFrame *box = tinted(tokens.primary());
        columnOf(box)->addWidget(titleLine());
        columnOf(box)->addWidget(new CriticProgress(
            QStringLiteral("ИИ готовит правку… Текущий документ не меняется, пока правку не приняли.")));
        return box;
    }
    if (p.state == QLatin1String("failed")) {
        QFrame *box = tinted(NolvaTokens::red());
        columnOf(box)->addWidget(titleLine());
        columnOf(box)->addWidget(line(
            QStringLiteral("ИИ не подготовил правку") + (p.error.isEmpty() ? QString() : QStringLiteral(": ") + p.error)
                + QStringLiteral(". Документ не менялся, замечания снова открыты — исправьте вручную или "
                                 "запросите правку ещё раз."),
            13, NolvaTokens::red()));
        hideControl(columnOf(box));
        return box;
    }
    if (p.stale()) {
        QFrame *box = tinted(NolvaTokens::amber());
        columnOf(box)->addWidget(titleLine());
        columnOf(box)->addWidget(line(QStringLiteral("Документ изменился, пока готовилось предложение, — подготовьте "
                                                     "правку заново: чужие правки не затираются."),
                                      13));
        // A finished but outdated proposal gets the plain reject button; an outdated one in
        // another state gets the hide control.
        if (canEdit && p.ready()) {
            if (busy == QLatin1String("reject")) {
                columnOf(box)->addWidget(linearProgress(QStringLiteral("critic.proposal-progress")));
            } else {
                auto *reject = idleButton(idle, build::Button::Outlined, QStringLiteral("Отклонить"),
                                          QStringLiteral("critic.reject"));
                connect(reject, &QPushButton::clicked, this,
                        Telemetry::on(QStringLiteral("critic.reject"), [this, proposalId] {
                            detach(_state->reject(proposalId), this, QStringLiteral("critic reject"));
                        }));
                columnOf(box)->addWidget(reject, 0, Qt::AlignLeft);
            }
        } else {
            hideControl(columnOf(box));
        }
        return box;
    }
    QFrame *box = tinted(tokens.primary());
    QVBoxLayout *column = columnOf(box);
    column->addWidget(titleLine());
    column->addWidget(muted(QStringLiteral("Текущий %1 не меняется, пока правку не приняли.").arg(_state->subject())));
    if (!p.changes.isEmpty()) {
        column->addWidget(line(QStringLiteral("Что сделано"), 13, {}, QFont::DemiBold));
        for (const CriticChange &c : p.changes) {
            const QColor color = c.done ? NolvaTokens::green() : NolvaTokens::amber();
            // A change that was not carried out stands out by colour, weight and icon, so a reader
            // can spot what the new text leaves open before accepting it.
            auto *text = line(QStringLiteral("№%1: %2").arg(QString::number(c.number), c.note), 13,
                              c.done ? QColor() : NolvaTokens::amber(), c.done ? QFont::Normal : QFont::DemiBold);
            column->addLayout(
                Row(6)
                    .add(build::icon(c.done ? QStringLiteral("check") : QStringLiteral("warning_amber"), 16, color), 0,
                         Qt::AlignTop)
                    .add(text, 1)
                    .layout());
        }
        if (p.skipped() > 0) {
            auto *skipped = line(QStringLiteral("Не учтено замечаний: %1 — их правка не закрывает.").arg(p.skipped()),
                                 12, NolvaTokens::amber());
            skipped->setObjectName(QStringLiteral("critic.skipped"));
            column->addWidget(skipped);
        }
    }
    if (p.diff && !p.diff->empty()) {
        const CriticDiff &d = *p.diff;
        column->addWidget(line(QStringLiteral("Что поменяется"), 13, {}, QFont::DemiBold));
        if (!d.sectionsChanged.isEmpty())
            column->addWidget(
                line(QStringLiteral("Разделы изменены: ") + d.sectionsChanged.join(QStringLiteral("; ")), 13));
        if (!d.sectionsAdded.isEmpty())
            column->addWidget(
                line(QStringLiteral("Разделы добавлены: ") + d.sectionsAdded.join(QStringLiteral("; ")), 13));
        if (!d.sectionsRemoved.isEmpty())
            column->addWidget(
                line(QStringLiteral("Разделы убраны: ") + d.sectionsRemoved.join(QStringLiteral("; ")), 13));
        // Shown for a non-empty diff even if no section list is, so edits inside the text still
        // have a visible size. Three lines added and one removed read "+3 / −1".
        auto *lines = muted(QStringLiteral("Строк: +%1 / \u2212%2")
                                .arg(QString::number(d.linesAdded), QString::number(d.linesRemoved)));
        lines->setObjectName(QStringLiteral("critic.diff-lines"));
        column->addWidget(lines);
    }
    if (!p.contentMd.isEmpty()) {
        auto *toggle
            = foldButton(QStringLiteral("Полный текст предложенной редакции"), QStringLiteral("critic.proposal-text"));
        // Restores the fold before the handler below is connected, so a rebuild is not taken for a
        // click. The arrow still follows, because foldButton made that connection itself.
        toggle->setChecked(_proposalOpen);
        column->addWidget(toggle, 0, Qt::AlignLeft);
        auto *scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("critic.proposal-scroll"));
        scroll->setWidgetResizable(true);
        scroll->setMaximumHeight(420);
        scroll->setWidget(new MarkdownView(p.contentMd));
        scroll->setVisible(_proposalOpen);
        column->addWidget(scroll);
        // Changes the flag and the visibility directly, without a refresh, so the box is not
        // rebuilt under the user's cursor. The toggle and the scroll area belong to the same box
        // and go away together, which keeps the captured pointer valid.
        connect(toggle, &QToolButton::toggled, this,
                Telemetry::onValue<bool>(QStringLiteral("critic.proposal-text"), [this, scroll](bool on) {
                    _proposalOpen = on;
                    scroll->setVisible(on);
                }));
    }
    if (canEdit) {
        // While one of the two decisions is being carried out, a progress bar takes the place of
        // both buttons, so the opposite decision cannot be started meanwhile.
        if (busy == QLatin1String("accept") || busy == QLatin1String("reject")) {
            column->addWidget(linearProgress(QStringLiteral("critic.proposal-progress")));
        } else {
            auto *accept = idleButton(idle, build::Button::Filled, QStringLiteral("Принять и перепроверить"),
                                      QStringLiteral("critic.accept"));
            accept->setIcon(MaterialIcons::icon(QStringLiteral("check"), 18, Qt::white));
            connect(accept, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("critic.accept"), [this, proposalId] {
                        detach(_state->accept(proposalId), this, QStringLiteral("critic accept"));
                    }));
            auto *reject = idleButton(idle, build::Button::Outlined, QStringLiteral("Отклонить"),
                                      QStringLiteral("critic.reject"));
            connect(reject, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("critic.reject"), [this, proposalId] {
                        detach(_state->reject(proposalId), this, QStringLiteral("critic reject"));
                    }));
            column->addLayout(Row(8).add(accept).add(reject).stretch().layout());
        }
        column->addWidget(muted(QStringLiteral("Принятая редакция станет текущей, и критик один раз проверит выбранные "
                                               "замечания: принятие само исправление не подтверждает.")));
    }
    return box;
}

QWidget *CriticDialog::buildCheck() const
{
    const CriticDetail &detail = *_state->detail();
    const CriticCheck &c = *detail.check;
    // A check in progress has no result to show, so the part is hidden.
    if (c.running())
        return nullptr;
    if (c.failed()) {
        // When the detail's failed run is this very check, the head already carries the message;
        // returning null avoids showing it twice.
        if (detail.failed && detail.failed->id == c.id)
            return nullptr;
        QFrame *box = tinted(NolvaTokens::red());
        columnOf(box)->addWidget(line(QStringLiteral("Проверка правок"), 14, {}, QFont::DemiBold));
        columnOf(box)->addWidget(
            line(QStringLiteral("Не прошла") + (c.error.isEmpty() ? QString() : QStringLiteral(": ") + c.error), 13,
                 NolvaTokens::red()));
        return box;
    }
    QFrame *box = tinted(NolvaTokens::green());
    QVBoxLayout *column = columnOf(box);
    // The title is assembled from the parts that are present: for version 4 without numbers or a
    // time it reads "Проверка правок · редакция 4".
    QStringList title{QStringLiteral("Проверка правок")};
    if (c.subjectVersion > 0)
        title << QStringLiteral("редакция %1").arg(c.subjectVersion);
    const QString numbers = detail.numbersOf(c.findingIds);
    if (!numbers.isEmpty())
        title << QStringLiteral("замечания ") + numbers;
    const QString finished = CriticDialogState::stamp(c.finishedAt);
    if (!finished.isEmpty())
        title << finished;
    auto *head = line(title.join(QStringLiteral(" · ")), 14, {}, QFont::DemiBold);
    head->setObjectName(QStringLiteral("critic.check-title"));
    column->addWidget(head);
    if (!c.summary.isEmpty())
        column->addWidget(line(c.summary, 13, {}, QFont::Normal, true));
    column->addWidget(muted(QStringLiteral("Общей оценки проверка правок не меняет — она только у полной проверки.")));
    if (!c.newIssues.isEmpty()) {
        column->addWidget(line(QStringLiteral("Новые проблемы от правок"), 13, NolvaTokens::amber(), QFont::DemiBold));
        column->addWidget(muted(QStringLiteral("В правки сами не включаются: решите по ним отдельно или запустите "
                                               "полную проверку.")));
        // Place and detail bring their own separators: title A, place B and detail C give "• A —
        // B: C", and without the place "• A: C".
        for (const CriticNewIssue &issue : c.newIssues)
            column->addWidget(line(QStringLiteral("• ") + issue.title
                                       + (issue.place.isEmpty() ? QString() : QStringLiteral(" — ") + issue.place)
                                       + (issue.detail.isEmpty() ? QString() : QStringLiteral(": ") + issue.detail),
                                   13, {}, QFont::Normal, true));
    }
    return box;
}

QWidget *CriticDialog::buildHistory()
{
    auto *w = new QWidget;
    auto *column = new QVBoxLayout(w);
    column->setContentsMargins(16, 0, 0, 0);
    column->setSpacing(2);
    // Called just while the history is unfolded. An entry without a readable time is shown by its
    // text alone, with no separator in front.
    for (const CriticHistoryItem &item : _state->detail()->history) {
        const QString at = CriticDialogState::stamp(item.createdAt);
        column->addWidget(line(at.isEmpty() ? item.text() : at + QStringLiteral(" · ") + item.text(), 13));
    }
    return w;
}

QString CriticDialog::stateText(const CriticFinding &f) const
{
    // One stored state covers three stages, told apart by the rest of the detail: a running check
    // of fixes comes first, then a proposal waiting for a decision, and otherwise the AI is still
    // writing. As the text depends on more than the finding, refreshFindings adds it to the card's
    // stamp.
    if (f.state == QLatin1String("fixing")) {
        const CriticDetail &d = *_state->detail();
        if (d.running && d.running->fixes())
            return QStringLiteral("правка проверяется");
        if (d.proposal && d.proposal->ready())
            return QStringLiteral("правка ждёт решения");
        return QStringLiteral("ИИ правит");
    }
    return f.stateTitle();
}

QColor CriticDialog::stateColor(const CriticFinding &f) const
{
    const NolvaTokens tokens = NolvaTokens::current();
    const QString &s = f.state;
    // An open finding is red unless it is advice. A state not named here, "kept" among them, falls
    // through to the muted colour at the end.
    if (s == QLatin1String("open"))
        return f.advice() ? tokens.muted() : NolvaTokens::red();
    if (s == QLatin1String("fixing") || s == QLatin1String("answered"))
        return tokens.primary();
    if (s == QLatin1String("fixed"))
        return NolvaTokens::green();
    if (s == QLatin1String("not_fixed"))
        return NolvaTokens::red();
    if (s == QLatin1String("unverified") || s == QLatin1String("asked"))
        return NolvaTokens::amber();
    return tokens.muted();
}

void CriticDialog::refreshFindings()
{
    const CriticDetail &detail = *_state->detail();
    // Without a review the section is hidden and the cards stay in _cards, so they can be reused
    // if their stamps still match later.
    if (!detail.review) {
        _findings->hide();
        return;
    }
    _findings->show();
    const bool canEdit = _state->canEdit();
    const QString busy = _state->busy();
    const bool idle = busy.isEmpty();
    const int selectable = int(detail.selectable().size());
    const int ticked = int(_state->selected().size());
    const QString subject = _state->subject();
    // The selection buttons and the hint need both the right to edit and at least one finding that
    // can be ticked.
    const bool controls = canEdit && selectable > 0;

    _findingsTitle->setText(QStringLiteral("Замечания: %1").arg(detail.findings.size()));
    _selectAll->setVisible(controls);
    _selectAll->setText(_state->allTicked() ? QStringLiteral("Снять выбор") : QStringLiteral("Выбрать все"));
    const NolvaTokens tokens = NolvaTokens::current();

    _fix->setVisible(controls);
    _fix->setText(ticked == 0 ? QStringLiteral("Исправить с ИИ") : QStringLiteral("Исправить с ИИ (%1)").arg(ticked));
    _fix->setIcon(MaterialIcons::icon(busy == QLatin1String("fix") ? QStringLiteral("hourglass_top")
                                                                   : QStringLiteral("auto_fix_high"),
                                      18, Qt::white));
    _fix->setEnabled(idle && detail.canFix() && ticked > 0);
    // Gives the first reason that applies, from the most pressing down: a running check, an
    // undecided proposal, then nothing ticked. With something ticked and nothing in the way the
    // tooltip is cleared, since an old one would otherwise remain.
    if (detail.running)
        _fix->setToolTip(QStringLiteral("Идёт проверка — дождитесь её итога"));
    else if (detail.proposalBusy())
        _fix->setToolTip(QStringLiteral("Есть предложенная редакция — примите её или отклоните"));
    else if (ticked > 0)
        _fix->setToolTip(QString());
    else
        _fix->setToolTip(QStringLiteral("Отметьте замечания галочками"));

    _checkFixes->setVisible(controls);
    _checkFixes->setText(ticked == 0 ? QStringLiteral("Проверить правки")
                                     : QStringLiteral("Проверить правки (%1)").arg(ticked));
    _checkFixes->setIcon(
        MaterialIcons::icon(busy == QLatin1String("check") ? QStringLiteral("hourglass_top") : QStringLiteral("rule"),
                            18, tokens.primary()));
    _checkFixes->setEnabled(idle && detail.canCheck() && ticked > 0);
    // Checking makes sense after an edit by hand, that is, when the document is newer than the one
    // reviewed. With review version 4 and document version 4 there is nothing to check; at
    // document version 5 the other reasons are considered.
    if (detail.review->subjectVersion >= detail.document.version)
        _checkFixes->setToolTip(
            QStringLiteral("После правки руками: %1 не менялся с полной проверки — проверять нечего").arg(subject));
    else if (detail.running)
        _checkFixes->setToolTip(QStringLiteral("Идёт проверка — дождитесь её итога"));
    else if (detail.proposalBusy())
        _checkFixes->setToolTip(QStringLiteral("Есть предложенная редакция — примите её или отклоните"));
    else if (ticked > 0)
        _checkFixes->setToolTip(QString());
    else
        _checkFixes->setToolTip(QStringLiteral("Отметьте замечания, правки по которым нужно проверить"));

    _hint->setVisible(controls);
    if (controls) {
        QString rounds;
        // The part on rounds is left out when no maximum of at least 1 is set; the hint then
        // simply has nothing in that place.
        if (detail.rounds.max >= 1)
            rounds = QStringLiteral("; раундов правок с ИИ — %1 из %2")
                         .arg(QString::number(detail.rounds.used), QString::number(detail.rounds.max));
        // Both values go into a single arg() call, which fills the places in one pass; chained
        // calls would treat a "%2" inside the document's name as a place to fill.
        _hint->setText(QStringLiteral("Отметьте замечания галочками. «Исправить с ИИ» готовит предлагаемую редакцию — "
                                      "%1 не меняется, пока её не приняли%2. «Проверить правки» — для отмеченных, если "
                                      "правили руками.")
                           .arg(subject, rounds));
    }
    _decisions->setVisible(canEdit && !detail.findings.isEmpty());
    _decisions->setText(
        detail.document.type == QLatin1String("brief")
            ? QStringLiteral("Что будет с брифом. «Исправить с ИИ» — принятая правка войдёт в бриф новой редакцией и "
                             "сохранится, когда бриф снова перепишется по интервью. «Спросить заказчика» — вопрос "
                             "уйдёт в интервью, ответ перепишет бриф сам. «Оставить как есть» — бриф не меняется, "
                             "замечание закрыто. Сборку замечания не держат.")
            : QStringLiteral(
                "Что будет с документом. «Исправить с ИИ» — принятая правка войдёт в документ новой редакцией. "
                "«Спросить заказчика» — вопрос уйдёт в интервью, ответ появится у замечания. «Оставить как есть» — "
                "документ не меняется, замечание закрыто. Переход этапа замечания не держат."));
    _noRights->setVisible(!canEdit);
    _none->setVisible(detail.findings.isEmpty());

    // Cards: one per finding, redrawn only when their own inputs changed;
    // the column is laid out once for all of them. Showing a card lays out
    // every shown ancestor with a layout at once, so those layouts wait too.
    QList<QPointer<QLayout>> paused;
    // Starting from _findings this pauses the findings column and the content column, then stops
    // at the scroll area's viewport, which has no layout. Stopping at a layout that is already
    // disabled matters too: the guard below must not enable one that it did not pause.
    for (QWidget *w = _findings; w && w->layout() && w->layout()->isEnabled(); w = w->parentWidget()) {
        paused << w->layout();
        w->layout()->setEnabled(false);
        if (w->isWindow())
            break;
    }
    // Runs however this method is left, so the layouts cannot stay disabled. Pointers that a
    // rebuild has cleared are skipped, and invalidate() discards sizes cached before the cards
    // changed.
    const auto relayout = qScopeGuard([&paused] {
        for (const QPointer<QLayout> &layout : std::as_const(paused))
            if (layout) {
                layout->setEnabled(true);
                layout->invalidate();
            }
    });
    const bool working = detail.working();
    QStringList order;
    QHash<QString, Card> kept;
    for (const CriticFinding &f : detail.findings) {
        // Cards are keyed by id, so a repeated id is skipped and the first finding with it is the
        // one shown.
        if (order.contains(f.id))
            continue;
        order << f.id;
        // Adds to the finding's own fields what else shapes its card: the right to edit, a run in
        // progress, whether this finding is the busy one, the derived state text and the theme.
        // Ticks are left out on purpose, because the last loop updates them without a rebuild.
        const QByteArray stamp = findingStamp(f) + QByteArray::number(canEdit) + QByteArray::number(working)
            + QByteArray::number(busy == QStringLiteral("f:") + f.id) + stateText(f).toUtf8()
            + (tokens.dark() ? "d" : "l");
        auto it = _cards.find(f.id);
        if (it != _cards.end() && it->stamp == stamp) {
            // Moving reused cards out of _cards means that, after the loop, what is left there
            // belongs to findings that no longer exist.
            kept.insert(f.id, *it);
            _cards.erase(it);
            continue;
        }
        // The iterator found above is used again after this call, so buildFinding must not insert
        // into or remove from _cards.
        Card card = buildFinding(f, stamp);
        if (it != _cards.end()) {
            // In the old card's place.
            it->widget->hide();
            // replaceWidget returns the old layout item, which now belongs to the caller and is
            // deleted here. That does not delete the widget, which goes through deleteLater below
            // because one of its buttons may have caused this redraw.
            delete _cardsColumn->replaceWidget(it->widget, card.widget);
            card.widget->show();
            it->widget->deleteLater();
            _cards.erase(it);
        } else {
            _cardOrder.clear(); // a new finding: the column is laid out anew below
        }
        kept.insert(f.id, card);
    }
    // Removes the cards whose findings are gone from the detail. The deletion is deferred for the
    // same reason as with a replaced card.
    for (const Card &gone : std::as_const(_cards)) {
        gone.widget->hide();
        gone.widget->setParent(nullptr);
        gone.widget->deleteLater();
    }
    _cards = kept;
    // Replaced cards keep their place and need no move. A removal does: from A, B, C to A, C the
    // orders differ and the column is laid out again. A new finding has cleared _cardOrder, so it
    // ends up here as well.
    if (order != _cardOrder) {
        // Takes out all the cards before adding them back, so the column follows the order of the
        // findings whatever it was before.
        for (const QString &id : std::as_const(order))
            _cardsColumn->removeWidget(_cards[id].widget);
        for (const QString &id : std::as_const(order)) {
            _cardsColumn->addWidget(_cards[id].widget);
            _cards[id].widget->show();
        }
        _cardOrder = order;
    }
    for (const Card &card : std::as_const(_cards)) {
        if (card.tick) {
            // Bringing the box in line with the selection is not a click; with signals on, it
            // would call setTicked and be reported as the user's choice.
            const QSignalBlocker blocker(card.tick);
            card.tick->setChecked(_state->selected().contains(card.tick->property("findingId").toString()));
        }
    }
}

// Builds a card whose frame has no parent yet; the caller puts it into the column and shows it.
// The stamp is stored with the card for the comparison at the next refresh.
CriticDialog::Card CriticDialog::buildFinding(const CriticFinding &f, const QByteArray &stamp)
{
    Card card;
    card.stamp = stamp;
    const bool idle = _state->busy().isEmpty();
    const NolvaTokens tokens = NolvaTokens::current();
    // Fixed and kept findings need nothing more from the team: they get a neutral border instead
    // of the severity colour and are faded at the end.
    const bool closed = f.state == QLatin1String("fixed") || f.state == QLatin1String("kept");
    const QColor severity = criticSeverityColor(tokens, f.severity);
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("critic.finding"));
    frame->setProperty("findingId", f.id);
    frame->setStyleSheet(QStringLiteral("QFrame#critic\\.finding { border: 1px solid %1; border-radius: 8px; }")
                             .arg(closed ? NolvaTokens::css(tokens.border()) : rgba(severity, 0.4)));
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(10, 10, 12, 10);
    row->setSpacing(8);
    auto *left = new QWidget;
    // The column keeps its width even without a checkbox, so the texts of cards with and without
    // one line up.
    left->setFixedWidth(24);
    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    const bool canEdit = _state->canEdit();
    if (canEdit && f.selectable()) {
        card.tick = new QCheckBox;
        card.tick->setObjectName(QStringLiteral("critic.select"));
        card.tick->setProperty("findingId", f.id);
        // Set before the connection is made, so creating a card for a ticked finding does not run
        // the handler.
        card.tick->setChecked(_state->selected().contains(f.id));
        const QString id = f.id;
        connect(card.tick, &QCheckBox::toggled, this,
                Telemetry::onArg<bool>(QStringLiteral("critic.select"),
                                       [this, id](bool on) { _state->setTicked(id, on); }));
        leftColumn->addWidget(card.tick);
    }
    leftColumn->addStretch();
    row->addWidget(left);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *head = new QWidget;
    auto *flow = new FlowLayout(head, 8, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->addWidget(line(QStringLiteral("№%1").arg(f.number), 13, {}, QFont::Bold));
    if (f.isNew)
        flow->addWidget(new CriticPill(QStringLiteral("новое"), tokens.primary(), true, 12));
    flow->addWidget(new CriticPill(f.severityTitle, severity, false, 12));
    if (!f.categoryTitle.isEmpty())
        flow->addWidget(muted(f.categoryTitle));
    auto *state = line(stateText(f), 12, stateColor(f));
    state->setObjectName(QStringLiteral("critic.finding-state"));
    flow->addWidget(state);
    column->addWidget(head);
    column->addWidget(line(f.title, 14, {}, QFont::DemiBold, true));
    // Label and value pairs in display order. Fields without a value are passed over, so a card
    // shows just what the critic filled in.
    const QList<QPair<QString, QString>> fields{{QStringLiteral("Место"), f.place},
                                                {QStringLiteral("Что не так"), f.detail},
                                                {QStringLiteral("Основание"), f.evidence},
                                                {QStringLiteral("Последствие"), f.consequence},
                                                {QStringLiteral("Признак исправления"), f.fixSign}};
    for (const auto &[label, value] : fields)
        if (!value.isEmpty())
            column->addWidget(line(label + QStringLiteral(": ") + value, 13, {}, QFont::Normal, true));
    if (!f.checkNote.isEmpty())
        column->addWidget(
            line(QStringLiteral("Проверка правок: ") + f.checkNote, 13, stateColor(f), QFont::Normal, true));
    if (f.state == QLatin1String("asked"))
        column->addWidget(muted(QStringLiteral("Вопрос задан заказчику — он в интервью проекта, ждём ответа.")));
    if (f.state == QLatin1String("answered"))
        column->addWidget(line(QStringLiteral("Заказчик ответил: ") + f.answer, 13, {}, QFont::DemiBold, true));
    if (f.state == QLatin1String("kept")) {
        // Falls back to the reason's key when it has no title. With a note and a person the line
        // reads as reason, note and person joined by dashes, and either of the last two may be
        // absent.
        QString text = QStringLiteral("Оставлено как есть: ") + (f.reasonTitle.isEmpty() ? f.reason : f.reasonTitle);
        if (!f.note.isEmpty())
            text += QStringLiteral(" — ") + f.note;
        if (!f.decidedBy.isEmpty())
            text += QStringLiteral(" — ") + f.decidedBy;
        column->addWidget(line(text, 13, {}, QFont::Normal, true));
    }
    // The busy key names the finding, as in "f:" followed by its id, so just this card shows
    // progress. The other cards keep their buttons, which refresh disables.
    if (_state->busy() == QStringLiteral("f:") + f.id) {
        column->addWidget(linearProgress(QStringLiteral("critic.finding-progress")));
    } else if (canEdit && !_state->detail()->working()) {
        auto *actions = new QWidget;
        auto *actionsFlow = new FlowLayout(actions, 8, 4);
        actionsFlow->setContentsMargins(0, 0, 0, 0);
        // The detail that f refers to may be replaced before the user clicks, so the handlers
        // carry their own copy of the finding.
        const CriticFinding finding = f;
        // The three tests are independent: a finding may get several of these buttons, one, or
        // none.
        if (f.waits()) {
            auto *b = idleButton(idle, build::Button::Outlined, QStringLiteral("Спросить заказчика"),
                                 QStringLiteral("critic.ask"));
            b->setIcon(MaterialIcons::icon(QStringLiteral("record_voice_over"), 18, tokens.primary()));
            connect(b, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("critic.ask"), [this, finding] { ask(finding); }));
            actionsFlow->addWidget(b);
            card.actions << b;
        }
        if (f.canKeep()) {
            auto *b = idleButton(idle, build::Button::Text, QStringLiteral("Оставить как есть"),
                                 QStringLiteral("critic.keep"));
            connect(b, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("critic.keep"), [this, finding] { keep(finding); }));
            actionsFlow->addWidget(b);
            card.actions << b;
        }
        if (f.canReopen()) {
            auto *b = idleButton(idle, build::Button::Text, QStringLiteral("Вернуть"), QStringLiteral("critic.reopen"));
            const QString id = f.id;
            connect(b, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("critic.reopen"), [this, id] {
                        detach(_state->reopen(id), this, QStringLiteral("critic reopen"));
                    }));
            actionsFlow->addWidget(b);
            card.actions << b;
        }
        // An unused container has no parent that would delete it, so it is deleted here; adding it
        // empty would leave a gap in the card.
        if (actionsFlow->count() > 0)
            column->addWidget(actions);
        else
            delete actions;
    }
    if (closed) {
        // The effect covers the body alone, so the border and the column on the left stay at full
        // strength. The body takes ownership of the effect.
        auto *fade = new QGraphicsOpacityEffect(body);
        fade->setOpacity(0.7);
        body->setGraphicsEffect(fade);
    }
    row->addWidget(body, 1);
    card.widget = frame;
    return card;
}

QCoro::Task<std::optional<QPair<QString, QString>>> CriticDialog::keepQuestion(QWidget *parent, CriticFinding finding,
                                                                               QList<QPair<QString, QString>> reasons)
{
    // Opens up the file-local dialog to other code. The answer holds the note first and the
    // reason's key second, or no value if the user backed out.
    return askKeep(parent, std::move(finding), std::move(reasons));
}

QCoro::Task<std::optional<QString>> CriticDialog::askQuestion(QWidget *parent, CriticFinding finding)
{
    return askCustomer(parent, std::move(finding));
}

void CriticDialog::keep(const CriticFinding &finding)
{
    detach(keepFlow(finding), this, QStringLiteral("critic keep"));
}

// Takes the finding by value: its id is used after the wait, when the card and the detail it came
// from may both be gone.
QCoro::Task<void> CriticDialog::keepFlow(CriticFinding finding)
{
    const CoGuard guard(this);
    auto asking = askKeep(this, finding, _state->keepReasons());
    const auto result = co_await guard(asking);
    // The dialog stays open to the user for as long as they like, so the state is tested again
    // afterwards; it may have been closed in the meantime.
    if (!result || _state->isClosed())
        co_return;
    // The pair is swapped on purpose: the reason's key, stored second, is passed before the note.
    auto keeping = _state->keep(finding.id, result->second, result->first);
    co_await guard(keeping);
}

void CriticDialog::ask(const CriticFinding &finding)
{
    detach(askFlow(finding), this, QStringLiteral("critic ask"));
}

QCoro::Task<void> CriticDialog::askFlow(CriticFinding finding)
{
    const CoGuard guard(this);
    auto asking = askCustomer(this, finding);
    const auto result = co_await guard(asking);
    // Stops on a refusal, an empty question or a closed state, so no request is started in these
    // cases. The finding is held by value for its id, as in keepFlow.
    if (!result || result->isEmpty() || _state->isClosed())
        co_return;
    auto sending = _state->ask(finding.id, *result);
    co_await guard(sending);
}

void CriticDialog::fix()
{
    // The question on exhausted rounds is passed in as a callback, so the state can put it in the
    // middle of its own request and wait for the answer without knowing about widgets.
    detach(_state->fix([this](QString message) { return confirmLimit(this, message); }), this,
           QStringLiteral("critic fix"));
}

void CriticDialog::fullReview()
{
    detach(fullReviewFlow(), this, QStringLiteral("critic full review"));
}

QCoro::Task<void> CriticDialog::fullReviewFlow()
{
    const CoGuard guard(this);
    auto asking = confirmCriticFullReview(this, _state->subject());
    // The review is started after an explicit yes, and just if the state is still open by then.
    const bool yes = co_await guard(asking);
    if (!yes || _state->isClosed())
        co_return;
    auto reviewing = _state->fullReview();
    co_await guard(reviewing);
}

QCoro::Task<bool> CriticDialog::open(QWidget *context, CriticDialogState::Opening opening)
{
    // A null context gives a dialog without a parent. Otherwise it belongs to the top-level window
    // and not to the widget that asked for it.
    auto *dialog = new CriticDialog(std::move(opening), context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("critic"));
    // Every way of closing reports what the dialog changed.
    auto changed = std::make_shared<bool>(false);
    // Keeps the answer up to date while the dialog lives, so it is already recorded if the dialog
    // goes away before the closing callback can read the state. The state is a child of the
    // dialog, and the connection ends with it.
    connect(dialog->state(), &CriticDialogState::changed, dialog,
            [changed, state = dialog->state()] { *changed = state->somethingChanged(); });
    auto waiting = awaitDialog(
        dialog, [changed](QDialog *d, int) { *changed = static_cast<CriticDialog *>(d)->state()->somethingChanged(); });
    co_await std::move(waiting);
    // Read from shared memory, because the dialog and its state may already be deleted when the
    // coroutine resumes.
    co_return *changed;
}
