/*
 * Runs the coding page: the chat list on one side, banners, conversation and input bar on the
 * other. A change in a service raises the shared activity signal, onActivity gathers a burst into
 * one refresh, and that rereads the service returned by shown, either the main one or the lane on
 * view. User actions go the other way, through small slots that start a coroutine on a service. A
 * service can end while a coroutine waits, so it is tested again before further use. The flow bar
 * and the skip card do not exist in express mode.
 */
#include "ui/coding/coding_screen.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "services/ai_routing/ai_routing.h"
#include "services/coding/coding_hooks.h"
#include "services/coding/coding_service.h"
#include "services/telemetry/telemetry.h"
#include "services/workplace/workplace.h"
#include "ui/agent_questions/questions_form.h"
#include "ui/agent_runs/agent_continuation_card.h"
#include "ui/agent_runs/agent_questions_dialog.h"
#include "ui/coding/auto_stop_card.h"
#include "ui/coding/chat_list.h"
#include "ui/coding/confirm_dialog.h"
#include "ui/coding/conversation_view.h"
#include "ui/coding/flow_bar.h"
#include "ui/coding/skip_coding_card.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"
#include "ui/ports/agent_setup_views.h"
#include "ui/project/workplace_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// The task field: one to six lines high; Enter sends, Shift+Enter breaks the line.
class TaskField : public QPlainTextEdit
{
public:
    std::function<void()> onSubmit;

    TaskField()
    {
        setObjectName(QStringLiteral("coding.task"));
        setPlaceholderText(QStringLiteral("Задача агенту… (Shift+Enter — новая строка)"));
        setTabChangesFocus(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        connect(document(), &QTextDocument::contentsChanged, this, [this] { fit(); });
        fit();
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Enter is swallowed even when the callback declines to send, so it does not add a line;
        // with Shift the key goes on to the editor, which does.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            && !(event->modifiers() & Qt::ShiftModifier)) {
            if (onSubmit)
                onSubmit();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    // It asks for no more than its least width: the row's spare room comes
    // to it only after the chip beside it shows its whole text.
    QSize sizeHint() const override { return {CodingScreen::minimumTaskWidth, QPlainTextEdit::sizeHint().height()}; }

    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        // A new width wraps the text (or the hint) onto more or fewer lines.
        // The new height is set once this resize is through: set inside it,
        // the viewport can keep the old height.
        if (event->size().width() != event->oldSize().width() && !_refit) {
            // Keeps one pending call at most while the width is being dragged. The flag is cleared
            // before fit runs, so a width change caused by the fit itself can queue the next one.
            _refit = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    _refit = false;
                    fit();
                },
                Qt::QueuedConnection);
        }
    }

private:
    bool _refit = false;

    // Sets the height from the line count of the laid-out document, in which wrapped lines count
    // too. Three lines at a spacing of 16, with a margin of 4 and a frame of 1, give 48 + 8 + 2 +
    // 4 = 62.
    void fit()
    {
        const int margin = int(document()->documentMargin());
        int lines = int(document()->lineCount());
        // An empty field shows its whole hint, wrapped as the field wraps it.
        if (toPlainText().isEmpty() && !placeholderText().isEmpty()) {
            // The rectangle is far taller than needed so that only its width limits the text. The
            // width is held at 1 or more, because a viewport without a real size yet could make it
            // zero or negative.
            const QRect room(0, 0, std::max(1, viewport()->width() - 2 * margin), 100000);
            const int high = fontMetrics().boundingRect(room, Qt::TextWordWrap, placeholderText()).height();
            // Division rounded up: a hint 33 high at a spacing of 16 needs (33 + 15) / 16 = 3
            // lines.
            lines = std::max(lines, (high + fontMetrics().lineSpacing() - 1) / fontMetrics().lineSpacing());
        }
        lines = std::clamp(lines, 1, 6);
        const int line = fontMetrics().lineSpacing();
        setFixedHeight(lines * line + 2 * margin + frameWidth() * 2 + 4);
    }
};

QFrame *strip(const QString &name, const QColor &tint)
{
    auto *frame = new QFrame;
    frame->setObjectName(name);
    // The selector is built with the frame's name. QLabel is a QFrame too, so a bare QFrame rule
    // would also tint the labels inside.
    frame->setStyleSheet(build::selector(QStringLiteral("QFrame"), name)
                         + QStringLiteral(" { background: %1; }").arg(NolvaTokens::css(tint)));
    return frame;
}

QColor tinted(QColor c, qreal alpha)
{
    c.setAlphaF(alpha);
    return c;
}

QString questionsButtonText(int count)
{
    // Zero leaves the number off, which is the text the button is first built with; 3 gives
    // "Посмотреть вопросы (3)".
    QString text = QStringLiteral("Посмотреть вопросы");
    if (count >= 1)
        text += QStringLiteral(" (") + QString::number(count) + QStringLiteral(")");
    return text;
}

// Two lines at most, the rest cut with an ellipsis.
void setTwoLines(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setToolTip(text);
    const QFontMetrics fm(label->font());
    // This cap on the height keeps a third line out of view, 34 for a spacing of 16, while the
    // tooltip holds the full text.
    label->setMaximumHeight(2 * fm.lineSpacing() + 2);
}

// Holds a button that shows its full text where it fits and a short one
// in a narrow column, so the column's least width is the short form's.
class FitText : public QWidget
{
public:
    // The layout's own size constraint is switched off, since it would force the button's width on
    // this widget as a minimum. The stretch takes the spare width, so the button stays at the left
    // in its fixed width.
    FitText(QAbstractButton *button, const QString &shortText) : _button(button)
    {
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSizeConstraint(QLayout::SetNoConstraint);
        l->addWidget(button);
        l->addStretch(1);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setTexts(button->text(), shortText);
    }
    void setTexts(const QString &full, const QString &shortText)
    {
        if (full == _full && shortText == _short)
            return;
        _full = full;
        _short = shortText;
        // Default sizes are invalid, which marks the cache as stale for measure.
        _fullHint = _shortHint = {};
        updateGeometry();
        fit();
    }
    QSize sizeHint() const override
    {
        measure();
        return _fullHint;
    }
    QSize minimumSizeHint() const override
    {
        measure();
        return _shortHint;
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        fit();
    }
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        fit();
    }

private:
    // Puts both texts on the button in turn to read their sizes, then restores the one it had.
    // Polishing comes first, because a font from the style sheet would otherwise be missing from
    // the sizes. A valid full size stands for both being known.
    void measure() const
    {
        if (_fullHint.isValid())
            return;
        _button->ensurePolished();
        const QString now = _button->text();
        _button->setText(_short);
        _shortHint = _button->sizeHint();
        _button->setText(_full);
        _fullHint = _button->sizeHint();
        _button->setText(now);
    }
    void fit()
    {
        // The button's icon or font may have changed since the last look.
        const QSize before = _fullHint;
        _fullHint = {};
        measure();
        // Layouts cache size hints; a changed one has to be announced or the old width stays in
        // use.
        if (_fullHint != before)
            updateGeometry();
        // Until laid out the width means nothing: the full text.
        const bool full = !isVisible() || width() >= _fullHint.width();
        // With a full width of 160 and a short one of 24, a visible widget 159 wide shows the
        // short form and one 160 wide the full. The hints come from the texts and not from the
        // current width, so the choice does not feed back into itself.
        _button->setText(full ? _full : _short);
        _button->setFixedWidth(full ? _fullHint.width() : _shortHint.width());
    }
    QAbstractButton *_button;
    QString _full;
    QString _short;
    mutable QSize _fullHint;
    mutable QSize _shortHint;
};

} // namespace

namespace {
// Coding screens alive per project: the main service counts as viewed while
// any of them lives (a screen made anew may start before the old one ends).
QHash<QString, int> &viewers()
{
    static QHash<QString, int> map;
    return map;
}
} // namespace

// Times of the last workplace check by project id, shared by the screens for the life of the
// process, so reopening a page need not check again. The static flag registers the test reset
// once, on the first call.
QHash<QString, QDateTime> &CodingScreen::checkedAt()
{
    static QHash<QString, QDateTime> map;
    static const bool reset = [] {
        TestResets::add(QStringLiteral("CodingScreen::checkedAt"), [] { map.clear(); });
        return true;
    }();
    Q_UNUSED(reset);
    return map;
}

CodingScreen::CodingScreen(CodingScreenParams params, QWidget *parent) : QWidget(parent), _params(std::move(params))
{
    setObjectName(QStringLiteral("coding.screen"));
    _main = CodingService::of(_params.project);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildChatColumn());
    auto *divider = new QFrame;
    divider->setFixedWidth(1);
    divider->setProperty("nolvaRole", QStringLiteral("divider"));
    divider->setFrameShape(QFrame::VLine);
    row->addWidget(divider);

    auto *column = new QWidget;
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // Makes the banners, the flow bar and the conversation but places none of them in the column;
    // the lines below set their order. It must run before them because they use the pointers it
    // fills.
    buildBanners();
    row->addWidget(column, 1);

    // What the conversation column holds, in order.
    col->addWidget(_noDir);
    if (_skipCard)
        col->addWidget(_skipCard);
    col->addWidget(_workplace);
    if (_flowBar)
        col->addWidget(_flowBar);
    auto *pauseRow = new QHBoxLayout;
    pauseRow->setContentsMargins(16, 4, 16, 0);
    pauseRow->addStretch(1);
    pauseRow->addWidget(_pause);
    col->addLayout(pauseRow);
    col->addWidget(_pausedLine);
    col->addWidget(_continuationHost);
    col->addWidget(_questionsNotice);
    col->addWidget(_errorArea);
    col->addWidget(_conversation, 1);
    col->addWidget(_questionBanner);
    col->addWidget(_permissionBanner);
    col->addWidget(buildInputBar());

    // Start: follow every coding service, mark the main one viewed, load.
    connect(CodingService::activity(), &CodingPulse::changed, this, &CodingScreen::onActivity);
    // Paired with the destructor, which lowers the count and takes the viewed mark off only when
    // no screen of the project is left.
    ++viewers()[_params.project.id];
    _main->setViewing(true);
    shown()->markRead();
    // Stored in the service shown at that moment, so each lane keeps its own offset and a later
    // screen can go back to it.
    connect(_conversation, &ConversationView::scrolled, this, [this](double offset) {
        if (CodingService *svc = shown())
            svc->setScrollOffset(offset);
    });
    detach(shown()->load(), this, "coding load");
    // The lambda captures nothing. Captures would live in the lambda object, which is gone when
    // the constructor returns, while parameters are moved into the coroutine's frame. The refresh
    // at the end puts the chats of the loaded lanes into the list.
    auto lanes = [](CodingScreen *screen, Project project) -> QCoro::Task<void> {
        const CoGuard guard(screen);
        auto t = CodingService::loadLanes(project);
        co_await guard(t);
        screen->refresh();
    };
    detach(lanes(this, _params.project), this, "coding lanes");
    if (!_params.express)
        detach(shown()->loadFlow(), this, "coding flow");
    checkWorkplace();
    refresh();
    // After the first frame: back to where the list was.
    QTimer::singleShot(0, this, [this] {
        if (shown())
            _conversation->restore(shown()->scrollOffset());
    });
}

// When a new screen starts before the old one is destroyed, the count goes 1, 2, 1 and the service
// stays viewed. Only the last screen brings it to 0, drops the entry and ends the viewing.
CodingScreen::~CodingScreen()
{
    const int left = --viewers()[_params.project.id];
    if (left <= 0)
        viewers().remove(_params.project.id);
    if (_main && left <= 0)
        _main->setViewing(false);
}

// The conversation is granted 320 and the list gets the rest, within 150 and 220: a page 600 wide
// gives 220, 500 gives 180, 400 gives 150. The column's minimum must not exceed 220, as std::clamp
// needs ordered bounds.
void CodingScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The chat list narrows before the conversation does.
    if (QWidget *chats = _chatList->parentWidget())
        chats->setMaximumWidth(std::clamp(width() - 320, chats->minimumWidth(), 220));
}

// Looked up on each call, since the viewed lane can change between two events. The result can be
// null, and code that keeps it across a wait needs a weak pointer.
CodingService *CodingScreen::shown() const
{
    if (!_main)
        return nullptr;
    const QString lane = _main->viewLane();
    if (lane.isEmpty())
        return _main;
    return CodingService::forLane(_params.project, lane);
}

void CodingScreen::projectCall(const QString &op, const QJsonObject &)
{
    if (op == QLatin1String("startAuto"))
        startAuto();
}

// Without a flow bar, as in express mode, the call does nothing.
void CodingScreen::startAuto()
{
    if (_flowBar)
        _flowBar->startAuto();
}

// ---- Building ----

QWidget *CodingScreen::buildChatColumn()
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("coding.chats"));
    // The list gives up width first when the page is narrow.
    column->setMinimumWidth(150);
    column->setMaximumWidth(220);
    column->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(8, 10, 8, 8);
    box->setSpacing(8);
    auto *add = build::button(build::Button::Outlined, QStringLiteral("Новый чат"), QStringLiteral("coding.chat.new"),
                              QStringLiteral("add"));
    connect(add, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("coding.chat.new"), [this] { newChat(); }));
    box->addWidget(add);
    _chatModel = new ChatListModel(this);
    _chatList = new QListView;
    _chatList->setObjectName(QStringLiteral("coding.chat-list"));
    _chatList->setModel(_chatModel);
    _chatList->setItemDelegate(new ChatTileDelegate(_chatList));
    _chatList->setFrameShape(QFrame::NoFrame);
    // The highlight is drawn from the model's selected role, so the view's own selection is
    // switched off; otherwise a click could mark a row that is not the current chat.
    _chatList->setSelectionMode(QAbstractItemView::NoSelection);
    _chatList->setMouseTracking(true);
    _chatList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _chatList->viewport()->setAutoFillBackground(false);
    // Mouse events of an item view arrive at its viewport, so the filter sits there and not on the
    // list.
    _chatList->viewport()->installEventFilter(this);
    box->addWidget(_chatList, 1);
    return column;
}

void CodingScreen::buildBanners()
{
    const NolvaTokens tokens = NolvaTokens::current();

    // 1. No folder.
    _noDir = strip(QStringLiteral("coding.no-dir"), tinted(tokens.primary(), tokens.dark() ? 0.2 : 0.1));
    _noDirButton = build::button(build::Button::Filled, QStringLiteral("Выбрать папку и синхронизировать"),
                                 QStringLiteral("coding.pick-folder"), QStringLiteral("sync"));
    _noDirButton->setEnabled(bool(_params.onOpenFiles));
    // Keeps the whole text at hand for when FitText shows the short one.
    _noDirButton->setToolTip(_noDirButton->text());
    if (_params.onOpenFiles)
        connect(_noDirButton, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("coding.pick-folder"), _params.onOpenFiles));
    {
        // Text over the button: the banner stays readable in a narrow column.
        auto *l = new QVBoxLayout(_noDir);
        l->setContentsMargins(16, 10, 16, 10);
        l->setSpacing(8);
        l->addWidget(build::label(QStringLiteral("Папка проекта ещё не выбрана — агенту негде работать. Выберите её и "
                                                 "синхронизируйте: приедет репозиторий, docs/ с утверждёнными "
                                                 "документами и навык сборки интерфейса по макету."),
                                  build::font(TextStyle::BodyMedium, 13), {}, true),
                     0);
        l->addWidget(new FitText(_noDirButton, QStringLiteral("Выбрать папку")), 0, Qt::AlignLeft);
    }
    // 2. Skip-coding card.
    if (!_params.express) {
        _skipCard = new SkipCodingCard(_params.project.id, _params.onOpenInfra);
        _skipCard->setContentsMargins(16, 8, 16, 0);
    }
    // 3. Workplace.
    _workplace = strip(QStringLiteral("coding.workplace-banner"), tinted(NolvaTokens::red(), 0.12));
    _workplaceText = build::label(QString(), TextStyle::BodyMedium, {}, true);
    _workplaceText->setObjectName(QStringLiteral("coding.workplace.text"));
    {
        auto *how
            = build::button(build::Button::Text, QStringLiteral("Как поставить"), QStringLiteral("coding.workplace"));
        connect(how, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("coding.workplace"), [this] { openWorkplace(); }));
        auto *l = new QHBoxLayout(_workplace);
        l->setContentsMargins(16, 8, 16, 8);
        l->addWidget(_workplaceText, 1);
        l->addWidget(how);
    }
    // 4. Flow bar.
    if (!_params.express) {
        // The bar gets functions and not a service pointer, so it follows the user from lane to
        // lane without being rebuilt.
        FlowBar::Context context;
        context.project = _params.project;
        // The bar is a child of the screen: its callbacks end with it.
        context.service = [this] { return shown(); };
        context.onOpenLocal = _params.onOpenLocal;
        context.openQuestions = [this] { openQuestions(); };
        context.openWorkplace = [this] { openWorkplace(); };
        context.toBottom = [this] { _conversation->toBottom(); };
        _flowBar = new FlowBar(context);
    }
    // 5, 6. Pause.
    _pause = build::button(build::Button::Text, QString(), QStringLiteral("coding.pause"));
    connect(_pause, &QPushButton::clicked, this, &CodingScreen::togglePause);
    _pausedLine = build::label(QStringLiteral("Разработка на паузе. Новые поручения не отправляются."),
                               TextStyle::BodySmall, NolvaTokens::amber(), true);
    _pausedLine->setObjectName(QStringLiteral("coding.paused"));
    _pausedLine->setContentsMargins(16, 0, 16, 4);
    // 7. Continuation card.
    _continuationHost = new QWidget;
    _continuationHost->setObjectName(QStringLiteral("coding.continuation"));
    auto *ch = new QVBoxLayout(_continuationHost);
    ch->setContentsMargins(16, 0, 16, 0);
    // 8. Questions notice.
    _questionsNotice = new QFrame;
    _questionsNotice->setObjectName(QStringLiteral("coding.questions-notice"));
    _questionsNotice->setStyleSheet(
        QStringLiteral("QFrame#coding\\.questions-notice { background: %1; border: 1px solid "
                       "%2; border-radius: 8px; }")
            .arg(NolvaTokens::css(tinted(NolvaTokens::amber(), 0.12)), NolvaTokens::css(NolvaTokens::amber())));
    _questionsNoticeText = build::label(QString(), build::font(TextStyle::BodyMedium, 13, QFont::Bold), {}, true);
    _questionsNoticeText->setObjectName(QStringLiteral("coding.questions-notice.text"));
    _questionsButton = build::button(build::Button::Filled, questionsButtonText(0), QStringLiteral("coding.questions"),
                                     QStringLiteral("help"));
    connect(_questionsButton, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("coding.questions"), [this] { openQuestions(); }));
    {
        // The button under the text, so a narrow column keeps both whole.
        auto *l = new QVBoxLayout(_questionsNotice);
        l->setContentsMargins(12, 8, 12, 8);
        l->setSpacing(6);
        auto *line = new QHBoxLayout;
        line->addWidget(build::icon(QStringLiteral("help_outline"), 20, NolvaTokens::amber()));
        line->addWidget(_questionsNoticeText, 1);
        l->addLayout(line);
        l->addWidget(_questionsButton, 0, Qt::AlignLeft);
    }
    // 9. Error area.
    _errorArea = new QWidget;
    _errorArea->setObjectName(QStringLiteral("coding.error-area"));
    {
        auto *l = new QVBoxLayout(_errorArea);
        l->setContentsMargins(16, 6, 16, 6);
        _errorText = build::label(QString(), TextStyle::BodyMedium, NolvaTokens::red(), true);
        _errorText->setObjectName(QStringLiteral("coding.notice"));
        _errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->addWidget(_errorText);
        // The remedies open the agent setup's windows; without its port
        // they are shown without an action.
        _installClaude = build::button(build::Button::Text, QStringLiteral("Как установить Claude Code"),
                                       QStringLiteral("coding.claude-install"), QStringLiteral("download"));
        _agentSetup = build::button(build::Button::Text, QString(), QStringLiteral("coding.agent-setup"),
                                    QStringLiteral("login"));
        // The setup port is looked up on the click, so a provider that arrives after the screen
        // was built is found.
        const auto openSetup = [this](const QString &agent) {
            if (AgentSetupViews *views = AgentSetupViews::setupFor(agent))
                views->setUp(agent, this);
        };
        connect(_installClaude, &QPushButton::clicked, this, [openSetup] { openSetup(QStringLiteral("claude")); });
        // One button serves several agents: refreshErrorArea writes the agent's name into the
        // property, and the click reads it from there.
        connect(_agentSetup, &QPushButton::clicked, this,
                [this, openSetup] { openSetup(_agentSetup->property("agent").toString()); });
        Ports::watch<AgentSetupViews>(this, [this] { refreshSetupButtons(); });
        refreshSetupButtons();
        l->addWidget(_installClaude, 0, Qt::AlignLeft);
        l->addWidget(_agentSetup, 0, Qt::AlignLeft);
    }
    // 10. Conversation.
    BubbleDelegate::Context context;
    // The conversation is a child of the screen: its callbacks end with it.
    context.workDir = [this] { return shown() ? shown()->workDir() : QString(); };
    context.openQuestions = [this] { return shown() ? int(shown()->openQuestions().size()) : 0; };
    context.now = [] { return Clock::instance()->now(); };
    _conversation = new ConversationView(context);
    _conversation->delegate()->onCopy = [this](const QString &text) { copy(text); };
    _conversation->delegate()->onQuestions = [this] { openQuestions(); };
    // 11. Question banner.
    _questionBanner = strip(QStringLiteral("coding.question-banner"), tinted(NolvaTokens::blue(), 0.12));
    _questionText = build::label(QString(), build::font(TextStyle::BodyMedium, 13), {}, true);
    _questionText->setObjectName(QStringLiteral("coding.question.text"));
    {
        auto *decline = build::button(build::Button::Text, QStringLiteral("Пусть спросит текстом"),
                                      QStringLiteral("coding.questions.decline"));
        connect(decline, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("coding.questions.decline"), [this] {
                    if (CodingService *svc = shown())
                        svc->declineQuestions();
                }));
        auto *answer = build::button(build::Button::Filled, QStringLiteral("Ответить"),
                                     QStringLiteral("coding.questions.answer"));
        connect(answer, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("coding.questions.answer"), [this] { answerAgentQuestions(); }));
        auto *l = new QHBoxLayout(_questionBanner);
        l->setContentsMargins(16, 8, 16, 8);
        l->addWidget(build::icon(QStringLiteral("help_outline"), 20, NolvaTokens::blue()));
        l->addWidget(_questionText, 1);
        l->addWidget(decline);
        l->addWidget(answer);
    }
    // 12. Permission banner.
    _permissionBanner = strip(QStringLiteral("coding.permission-banner"), tinted(NolvaTokens::amber(), 0.16));
    _permissionText = build::label(QString(), build::font(TextStyle::BodyMedium, 13), {}, true);
    _permissionText->setObjectName(QStringLiteral("coding.permission.text"));
    {
        auto *deny
            = build::button(build::Button::Text, QStringLiteral("Запретить"), QStringLiteral("coding.permission.deny"));
        connect(deny, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("coding.permission.deny"), [this] {
                    if (CodingService *svc = shown())
                        svc->answerPermission(false);
                }));
        // Kept as a member, unlike its neighbours, because refreshBanners shows it only for
        // requests that come with suggestions. The second argument sets its answer apart from a
        // plain permission.
        _always
            = build::button(build::Button::Text, QStringLiteral("Всегда"), QStringLiteral("coding.permission.always"));
        connect(_always, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("coding.permission.always"), [this] {
                    if (CodingService *svc = shown())
                        svc->answerPermission(true, true);
                }));
        auto *allow = build::button(build::Button::Filled, QStringLiteral("Разрешить"),
                                    QStringLiteral("coding.permission.allow"));
        connect(allow, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("coding.permission.allow"), [this] {
                    if (CodingService *svc = shown())
                        svc->answerPermission(true);
                }));
        auto *l = new QHBoxLayout(_permissionBanner);
        l->setContentsMargins(16, 8, 16, 8);
        l->addWidget(build::icon(QStringLiteral("lock_open"), 20, NolvaTokens::amber()));
        l->addWidget(_permissionText, 1);
        l->addWidget(deny);
        l->addWidget(_always);
        l->addWidget(allow);
    }
}

QWidget *CodingScreen::buildInputBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("coding.input-bar"));
    auto *column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setProperty("nolvaRole", QStringLiteral("divider"));
    column->addWidget(line);
    // On a narrow bar the chip takes a line of its own above the field, so
    // it keeps its words (placeChip).
    _chipLine = new QHBoxLayout;
    _chipLine->setContentsMargins(12, 8, 12, 0);
    column->addLayout(_chipLine);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(12, 8, 12, 10);
    row->setSpacing(8);
    column->addLayout(row);
    _inputRow = row;

    _allowAll = new QToolButton;
    _allowAll->setObjectName(QStringLiteral("coding.allow-all"));
    _allowAll->setText(QStringLiteral("Разрешать всё"));
    _allowAll->setCheckable(true);
    _allowAll->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Wired to clicked, which a programmatic setChecked does not emit. With toggled, the refresh
    // that mirrors the service's state would send that state back to the service.
    connect(_allowAll, &QToolButton::clicked, this, [this](bool on) {
        Telemetry::tap(QStringLiteral("coding.allow-all.") + (on ? QStringLiteral("on") : QStringLiteral("off")));
        if (CodingService *svc = shown())
            detach(svc->setAllowAll(on), this, "allow all");
    });
    // The short text is empty, so in a tight row the chip shrinks to its lock icon.
    _chip = new FitText(_allowAll, QString());
    row->addWidget(_chip, 0, Qt::AlignBottom);
    bar->installEventFilter(this);
    _inputBar = bar;

    auto *field = new TaskField;
    // Enter goes through the same gate as the button. While the send button is hidden or disabled,
    // the key does nothing and the text stays in the field.
    field->onSubmit = [this] {
        if (_send->isVisible() && _send->isEnabled()) {
            Telemetry::tap(QStringLiteral("coding.send"));
            send();
        }
    };
    _field = field;
    // The field keeps room to type in the narrowest page (beside the
    // project's rail and a side panel); the chip beside it gives way to its
    // short form first.
    _field->setMinimumWidth(minimumTaskWidth);
    row->addWidget(_field, 1, Qt::AlignBottom);

    _send = build::button(build::Button::Filled, QString(), QStringLiteral("coding.send"), QStringLiteral("send"));
    connect(_send, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("coding.send"), [this] { send(); }));
    _stop
        = build::button(build::Button::Outlined, QString(), QStringLiteral("coding.interrupt"), QStringLiteral("stop"));
    connect(_stop, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("coding.interrupt"), [this] { stopTurn(); }));
    // Both buttons sit in the row, and refreshInputBar shows one of them at a time.
    row->addWidget(_send, 0, Qt::AlignBottom);
    row->addWidget(_stop, 0, Qt::AlignBottom);
    return bar;
}

// Moves the chip between the input row and the line above it on each resize of the bar. It returns
// early until the send button exists, as that button's width goes into the sum.
void CodingScreen::placeChip()
{
    if (!_send)
        return;
    // The row's margins, its two gaps, the field's least width and the send
    // button beside the chip's whole width.
    const int room = 12 + 8 + minimumTaskWidth + 8 + _send->sizeHint().width() + 12;
    // The fixed margins and gaps add up to 40. With a send button 40 wide and a chip of 150, the
    // chip stays in the row from minimumTaskWidth + 230 on. The chip's hint is its full form
    // wherever it stands, so moving it does not change the answer.
    const bool above = _inputBar->width() < room + _chip->sizeHint().width();
    // Already in place: leaving here spares a new layout pass on each resize.
    if (above == (_chipLine->indexOf(_chip) >= 0))
        return;
    if (above) {
        // Taken out of one layout before it enters the other. On the way back it goes in at index
        // 0, so that it stands before the field again.
        _inputRow->removeWidget(_chip);
        _chipLine->addWidget(_chip, 0, Qt::AlignLeft);
    } else {
        _chipLine->removeWidget(_chip);
        _inputRow->insertWidget(0, _chip, 0, Qt::AlignBottom);
    }
}

bool CodingScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _inputBar && event->type() == QEvent::Resize)
        placeChip();
    if (watched == _chatList->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mouse->position().toPoint();
        const QModelIndex index = _chatList->indexAt(pos);
        if (mouse->button() == Qt::LeftButton && index.isValid()) {
            // The row's full rectangle is passed, as paint does, so the area that deletes matches
            // the drawn icon; a click elsewhere in the row opens the chat.
            if (ChatTileDelegate::deleteRect(_chatList->visualRect(index)).contains(pos)) {
                Telemetry::tap(QStringLiteral("coding.chat.delete"));
                deleteTile(index.row());
            } else {
                Telemetry::tap(QStringLiteral("coding.chat.open"));
                openTile(index.row());
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Updating ----

void CodingScreen::onActivity()
{
    // Changes come in bursts (several services, a flush and a save): one
    // update per turn of the event loop.
    if (_refreshQueued)
        return;
    _refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so a change raised while it runs queues another round and is
        // not lost.
        _refreshQueued = false;
        refresh();
        if (CodingService *svc = shown())
            svc->markRead();
        _conversation->afterChange();
    });
}

// Rewrites the visible state from the service on view, so it can be called at any time; without a
// service the last state stays on screen. The order matters little to the list, whose model
// announces only the differences.
void CodingScreen::refresh()
{
    CodingService *svc = shown();
    if (!svc)
        return;
    _chatModel->show(chatTiles(_main, CodingService::lanesOf(_params.project.id)), svc);
    refreshBanners(svc);
    refreshErrorArea(svc);
    ChatPtr current = svc->current();
    // A turn that waits for an answer or a permission is busy but not working: the activity label
    // goes, and the banner below the conversation speaks instead.
    const bool working = current && svc->busyIn(current) && !svc->pendingQuestions() && !svc->permission();
    _conversation->setStartButton(_flowBar ? FlowBar::startLabel(svc) : QString());
    _conversation->showChat(current.get(), working ? svc->agentActivityLabel() : QString());
    refreshInputBar(svc);
    if (_flowBar)
        _flowBar->refresh();
}

// Fits the stored results to the folder of the service on view, which after a switch of lane can
// differ from the folder they were made for. Before the first check the stored list counts as
// empty.
QList<WorkplaceCheck> CodingScreen::liveChecks() const
{
    CodingService *svc = shown();
    const QString dir = svc ? svc->workDir() : QString();
    const bool laneWithout = svc && !svc->lane().isEmpty() && dir.isEmpty();
    return Workplace::withLiveFolder(_checks.value_or(QList<WorkplaceCheck>()), dir, _checkedDir, laneWithout);
}

QStringList CodingScreen::workplaceProblems() const
{
    QStringList out;
    // Optional checks that fail are left out, so they do not raise the banner.
    for (const WorkplaceCheck &c : liveChecks())
        if (!c.ok && c.required)
            out << c.label;
    return out;
}

void CodingScreen::refreshBanners(CodingService *svc)
{
    _noDir->setVisible(svc->workDir().isEmpty());
    const QStringList problems = workplaceProblems();
    _workplace->setVisible(!problems.isEmpty());
    _workplaceText->setText(QStringLiteral("🧰 Рабочее место: не хватает — ")
                            + problems.join(QStringLiteral(", ")));

    const bool paused = CodingHooks::developmentPaused(_params.project.id);
    _pause->setText(paused ? QStringLiteral("Снять паузу") : QStringLiteral("Пауза"));
    _pause->setIcon(MaterialIcons::icon(paused ? QStringLiteral("play_arrow") : QStringLiteral("pause"), 18,
                                        NolvaTokens::current().primary()));
    _pausedLine->setVisible(paused);

    // The continuation card of the current chat.
    const ChatPtr current = svc->current();
    // Lane and chat id together name the card: lane a and chat 7 give a/7. The card is replaced
    // only when this key changes, so ordinary refreshes leave it alone.
    const QString key = current ? svc->lane() + QStringLiteral("/") + current->id : QString();
    if (key != _continuationKey) {
        _continuationKey = key;
        if (_continuation)
            _continuation->deleteLater();
        _continuation = nullptr;
        if (current) {
            _continuation = new AgentContinuationCard(_params.project.id, current->id, svc->lane());
            _continuationHost->layout()->addWidget(_continuation);
        }
    }
    _continuationHost->setVisible(bool(current));

    const QList<DevQuestion> open = svc->openQuestions();
    // Critical questions change the wording: 5 open with 2 critical reads as the agent waiting,
    // with both numbers; with none critical it is a plain notice with the count.
    const int critical
        = int(std::count_if(open.cbegin(), open.cend(), [](const DevQuestion &q) { return q.critical; }));
    _questionsNotice->setVisible(!open.isEmpty() && !FlowBar::stalledAll(svc));
    _questionsNoticeText->setText(critical == 0
                                      ? QStringLiteral("У агента есть вопросы: ") + QString::number(open.size())
                                      : QStringLiteral("Агент ждёт ответа: вопросов ") + QString::number(open.size())
                                          + QStringLiteral(", из них держат работу — ") + QString::number(critical));
    _questionsButton->setText(questionsButtonText(int(open.size())));
    _questionsButton->setEnabled(!open.isEmpty());

    const auto pending = svc->pendingQuestions();
    _questionBanner->setVisible(bool(pending));
    if (pending && !pending->questions.isEmpty()) {
        // Only the first question is quoted; of 3, the text adds that 2 more follow.
        QString text = QStringLiteral("Агент спрашивает: ") + pending->questions.first().question;
        if (pending->questions.size() >= 2)
            text += QStringLiteral(" (и ещё ") + QString::number(pending->questions.size() - 1) + QStringLiteral(")");
        setTwoLines(_questionText, text);
    }

    const auto permission = svc->permission();
    _permissionBanner->setVisible(bool(permission));
    if (permission) {
        const ChatPtr session = svc->sessionChat();
        // The request belongs to the session's chat, which need not be the one on screen. In that
        // case the text names the chat, so the user knows what the answer applies to.
        const bool same = current && session && current->id == session->id;
        QString text = same
            ? QStringLiteral("Агент")
            : QStringLiteral("Агент в чате «") + (session ? session->title : QString()) + QStringLiteral("»");
        text += QStringLiteral(" просит: ") + permission->toolName;
        if (!permission->description.isEmpty())
            text += QStringLiteral(" — ") + permission->description;
        setTwoLines(_permissionText, text);
        _always->setVisible(!permission->suggestions.isEmpty());
    }
}

// Chooses the remedies by reading the notice's text. The prefixes tested here must match the
// service's wording exactly; a reworded message would still be shown but lose its button.
void CodingScreen::refreshErrorArea(CodingService *svc)
{
    const QString notice = svc->notice();
    _errorArea->setVisible(!notice.isEmpty());
    _errorText->setText(notice);
    _installClaude->setVisible(notice.startsWith(QStringLiteral("Программа агента не найдена")));
    const QString missing = AiRouting::missingAgentIn(notice);
    const bool setup = missing == QLatin1String("kimi") || missing == QLatin1String("codex")
        || notice.startsWith(QStringLiteral("Kimi: ошибка без повтора — проверьте вход в Kimi (kimi login), "
                                            "квоту подписки и настройки Kimi"));
    _agentSetup->setVisible(setup);
    // Kimi is the fallback for both the text and the property, which covers the case where the
    // sentence tested above is what shows the button.
    _agentSetup->setText(missing == QLatin1String("codex") ? QStringLiteral("Подключить Codex")
                                                           : QStringLiteral("Подключить Kimi"));
    _agentSetup->setProperty("agent",
                             missing == QLatin1String("codex") ? QStringLiteral("codex") : QStringLiteral("kimi"));
    // Runs after the property is written, since the enabled state depends on it.
    refreshSetupButtons();
    // An expired sign-in named in the notice: its card under the text.
    const QString login = AiRouting::loginAgentIn(notice);
    // The card is rebuilt when the agent changes, and tried again when one is named but no card
    // exists, for instance because the port was not there at the last refresh. With the same agent
    // and a card present, nothing is touched.
    if (login != _loginAgent || (!login.isEmpty() && !_loginCard)) {
        // Later: the card's own button may have led here.
        if (_loginCard) {
            _loginCard->hide();
            _loginCard->deleteLater();
            _loginCard = nullptr;
        }
        _loginAgent = login;
        AgentSetupViews *views = Ports::get<AgentSetupViews>();
        if (views && !login.isEmpty() && (_loginCard = views->loginCard(login, true, _errorArea)))
            _errorArea->layout()->addWidget(_loginCard);
    }
}

// Enabled only where a setup exists for the agent. An empty agent name, the state before the first
// notice is read, leaves the second button off.
void CodingScreen::refreshSetupButtons()
{
    const QString agent = _agentSetup->property("agent").toString();
    _installClaude->setEnabled(AgentSetupViews::setupFor(QStringLiteral("claude")) != nullptr);
    _agentSetup->setEnabled(!agent.isEmpty() && AgentSetupViews::setupFor(agent) != nullptr);
}

void CodingScreen::refreshInputBar(CodingService *svc)
{
    const bool on = svc->allowAll();
    _allowAll->setChecked(on);
    _allowAll->setIcon(MaterialIcons::icon(on ? QStringLiteral("lock_open") : QStringLiteral("lock"), 16,
                                           on ? NolvaTokens::amber() : NolvaTokens::current().muted()));
    _allowAll->setToolTip(on ? QStringLiteral("Агенту разрешено всё: команды, правки файлов, сеть — без вопросов. "
                                              "Нажмите, чтобы снова спрашивать.")
                             : QStringLiteral("Разрешать агенту все действия без вопросов. Включайте, когда доверяете "
                                              "заданию целиком."));
    const ChatPtr current = svc->current();
    // Three states follow. Busy in this chat shows stop; busy in another chat shows send,
    // disabled, with that chat's title in the tooltip; idle shows send ready for use.
    const bool here = current && svc->busyIn(current);
    _stop->setVisible(here);
    _send->setVisible(!here);
    _stop->setToolTip(svc->autoOn() ? QStringLiteral("Остановить ход и непрерывную разработку")
                                    : QStringLiteral("Остановить ход"));
    if (!here && svc->busy()) {
        const ChatPtr session = svc->sessionChat();
        _send->setEnabled(false);
        _send->setToolTip(QStringLiteral("Агент работает в чате «") + (session ? session->title : QString())
                          + QStringLiteral("»"));
    } else {
        _send->setEnabled(true);
        _send->setToolTip(QStringLiteral("Отправить"));
    }
}

// ---- Actions ----

void CodingScreen::newChat()
{
    // New chats are made in the main service, so the view leaves any lane first; otherwise shown
    // would still return the lane and the conversation would not show the new chat.
    _main->setViewLane({});
    auto run = [](CodingScreen *screen, CodingService *main) -> QCoro::Task<void> {
        const CoGuard guard(screen);
        auto t = main->newChat();
        co_await guard(t);
        screen->refresh();
    };
    detach(run(this, _main), this, "new chat");
}

void CodingScreen::openTile(int row)
{
    detach(doOpenTile(row), this, "open chat");
}

QCoro::Task<void> CodingScreen::doOpenTile(int row)
{
    CoGuard guard(this);
    // A copy of the list: the model may be reset during the wait, and the row number could then
    // mean another chat.
    const QList<ChatTile> tiles = _chatModel->tiles();
    if (row < 0 || row >= tiles.size() || !tiles.at(row).service)
        co_return;
    const ChatTile tile = tiles.at(row);
    // The lane is switched before the chat, so a refresh that runs during the wait already reads
    // the right service.
    _main->setViewLane(tile.service->lane());
    auto t = tile.service->switchTo(tile.chat);
    co_await guard(t);
    refresh();
}

void CodingScreen::deleteTile(int row)
{
    detach(doDeleteTile(row), this, "delete chat");
}

QCoro::Task<void> CodingScreen::doDeleteTile(int row)
{
    CoGuard guard(this);
    const QList<ChatTile> tiles = _chatModel->tiles();
    if (row < 0 || row >= tiles.size() || !tiles.at(row).service)
        co_return;
    // Held by value through the dialog, so the chat deleted is the one named in the question even
    // if rows have moved.
    const ChatTile tile = tiles.at(row);
    ConfirmDialog::Spec spec;
    spec.name = QStringLiteral("chat-delete");
    spec.title = QStringLiteral("Удалить чат «") + tile.chat->title + QStringLiteral("»?");
    spec.confirm = QStringLiteral("Удалить");
    spec.confirmId = QStringLiteral("chat-delete.confirm");
    auto asking = ConfirmDialog::ask(this, spec);
    const ConfirmDialog::Result answer = co_await guard(asking);
    // The lane's service may have ended while the dialog was open, so it is tested again along
    // with the answer.
    if (!answer.yes || !tile.service)
        co_return;
    auto t = tile.service->deleteChat(tile.chat);
    co_await guard(t);
    refresh();
}

void CodingScreen::send()
{
    const QString text = _field->toPlainText().trimmed();
    if (text.isEmpty())
        return;
    // Cleared at once, so the user can type the next task while this one is on its way; doSend
    // brings the text back if it is refused.
    _field->clear();
    detach(doSend(text), this, "send");
}

QCoro::Task<void> CodingScreen::doSend(QString text)
{
    CoGuard guard(this);
    QPointer<CodingService> svc = shown();
    if (!svc)
        co_return;
    // Whether the task entered a chat: some chat's last user message is new.
    auto lastUser = [](const CodingService *s) -> quint64 {
        if (!s)
            return 0;
        quint64 newest = 0;
        for (const ChatPtr &c : s->chats()) {
            const qsizetype at = c->lastIndexOf(QStringLiteral("user"));
            if (at >= 0)
                newest = std::max(newest, c->messages.at(at).uid);
        }
        return newest;
    };
    // Refusal is found by comparing ids, not from a result of send. If the newest user message was
    // 41 and is still 41 afterwards, nothing was added and the text returns; 42 means it was
    // taken. The service's chats are all searched, so it does not matter which of them took the
    // message.
    const quint64 before = lastUser(svc);
    auto t = svc->send(text);
    co_await guard(t);
    // Refused before the message entered the chat: the task goes back into
    // the field, unless the user has typed something new meanwhile.
    if (svc && lastUser(svc) == before && _field->toPlainText().isEmpty()) {
        _field->setPlainText(text);
        // Setting the text leaves the cursor at the start, while the user will want to go on at
        // the end.
        _field->moveCursor(QTextCursor::End);
    }
}

void CodingScreen::stopTurn()
{
    detach(doStopTurn(), this, "stop turn");
}

QCoro::Task<void> CodingScreen::doStopTurn()
{
    QPointer<CodingService> svc = shown();
    if (!svc)
        co_return;
    // Continuous development is told to stop before the turn is interrupted, not after. No member
    // of the screen is touched once the wait begins, so this coroutine works without a guard on
    // it.
    if (svc->autoOn())
        svc->stopAuto();
    auto t = svc->interrupt();
    co_await std::move(t);
}

void CodingScreen::togglePause()
{
    detach(doPause(), this, "pause");
}

QCoro::Task<void> CodingScreen::doPause()
{
    CoGuard guard(this);
    // The target is the opposite of the state at the moment of the click, read from the same
    // source as the button's text.
    auto t = CodingHooks::setPaused(_params.project, !CodingHooks::developmentPaused(_params.project.id));
    co_await guard(t);
    refresh();
}

void CodingScreen::copy(const QString &text)
{
    QApplication::clipboard()->setText(text);
    SnackBar::show(this, QStringLiteral("Скопировано"), 4000);
}

QMap<QString, QStringList> CodingScreen::holds() const
{
    QMap<QString, QStringList> out;
    // Maps each stalled entry's id to the epics listed with it, for the questions dialog. The
    // service on view must exist here; doOpenQuestions tests it before the call. Without a flow
    // record the map is empty.
    const auto flow = shown()->flowRecord();
    if (!flow)
        return out;
    for (const StalledEpic &s : flow->stalled)
        out.insert(s.id, s.epics);
    return out;
}

void CodingScreen::openQuestions()
{
    detach(doOpenQuestions(), this, "open questions");
}

QCoro::Task<void> CodingScreen::doOpenQuestions()
{
    CoGuard guard(this);
    QPointer<CodingService> svc = shown();
    if (!svc)
        co_return;
    // The dialog works on the list as it is at this moment; questions that arrive later are not in
    // it. An empty list opens nothing.
    const QList<DevQuestion> open = svc->openQuestions();
    if (open.isEmpty())
        co_return;
    auto dialog = showAgentQuestionsDialog(
        this,
        [svc](QString id) {
            if (svc)
                svc->answered(id);
        },
        _params.project, open, QStringLiteral("Агент ждёт ответа"), holds());
    co_await guard(dialog);
    // The service can end during the dialog or the first load, so the weak pointer is tested
    // before each further use.
    if (!svc)
        co_return;
    auto flow = svc->loadFlow();
    co_await guard(flow);
    if (!svc)
        co_return;
    auto decided = svc->loadDecided();
    co_await guard(decided);
}

void CodingScreen::answerAgentQuestions()
{
    detach(doAnswerAgentQuestions(), this, "agent questions");
}

QCoro::Task<void> CodingScreen::doAnswerAgentQuestions()
{
    CoGuard guard(this);
    QPointer<CodingService> svc = shown();
    if (!svc || !svc->pendingQuestions())
        co_return;
    auto form = showQuestionsDialog(this, svc->pendingQuestions()->questions);
    const auto answers = co_await guard(form);
    // The pending questions are checked again after the form closes: they may be gone by then, and
    // the answers would have nothing to go to. A form that returns no answers leaves the questions
    // pending.
    if (!answers || !svc || !svc->pendingQuestions())
        co_return;
    svc->answerQuestions(*answers);
}

void CodingScreen::openWorkplace()
{
    detach(doOpenWorkplace(), this, "workplace");
}

QCoro::Task<void> CodingScreen::doOpenWorkplace()
{
    CoGuard guard(this);
    CodingService *svc = shown();
    // Stays without a value until a check has run, so the dialog can tell not checked from checked
    // with no results.
    std::optional<QList<WorkplaceCheck>> checks;
    if (_checks)
        checks = liveChecks();
    auto *dialog = new WorkplaceDialog(
        _params.project, svc ? svc->workDir() : QString(), checks,
        [guard, this](const QList<WorkplaceCheck> &fresh) {
            // Asked before any member is touched, in case the callback comes when the screen is
            // gone.
            if (!guard)
                return;
            _checks = fresh;
            CodingService *s = shown();
            // The folder is stored with the results, because liveChecks needs to know which one
            // they describe.
            _checkedDir = s ? s->workDir() : QString();
            refresh();
        },
        this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("workplace"));
    auto waiting = awaitDialog(dialog);
    co_await guard(waiting);
}

void CodingScreen::checkWorkplace()
{
    const QDateTime now = Clock::instance()->now();
    auto &map = checkedAt();
    const auto it = map.constFind(_params.project.id);
    // One check a day per project: after one at 10:00, a page opened at 9:59 the next day skips it
    // and one opened at 10:00 runs it.
    if (it != map.constEnd() && it->msecsTo(now) < 24LL * 3600 * 1000)
        return;
    // Recorded before the check runs, so a second page opened meanwhile does not start another.
    // For the same reason a check that fails is not repeated within the day.
    map.insert(_params.project.id, now);
    detach(runCheck(), this, "workplace check");
}

QCoro::Task<void> CodingScreen::runCheck()
{
    CoGuard guard(this);
    // Taken before the wait and stored with the result. The user may move to another lane while
    // the check runs, and the results still belong to the folder it started with.
    const QString folder = shown() ? shown()->workDir() : QString();
    auto t = WorkplaceChecks::check(_params.project, folder);
    const QList<WorkplaceCheck> checks = co_await guard(t);
    _checks = checks;
    _checkedDir = folder;
    refresh();
}
