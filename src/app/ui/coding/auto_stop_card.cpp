/*
 * Builds the card that explains a stopped development run and offers the ways on. The constructor
 * makes the widgets once and wires their clicks; after that, refresh alone decides what they show,
 * from the stored report, the fold state and the service's present answers. Clicks fold the
 * agent's words, call the service, or start openDialog, a coroutine that shows a list of questions
 * and then reloads the service. The service is held by a weak pointer and may end before the card
 * does, so handlers test it first.
 */
#include "ui/coding/auto_stop_card.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/agent_runs/agent_questions_dialog.h"
#include "ui/common/card_builder.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Walks the service's chats and returns the first development chat of the epic. Without a service
// or a match the result is a null pointer, which callers use as a yes or no: refresh hides the
// chat button on it.
ChatPtr devChatOf(const CodingService *svc, const QString &epic)
{
    if (!svc)
        return {};
    for (const ChatPtr &c : svc->chats())
        if (c->epic == epic && c->kind == QLatin1String("dev"))
            return c;
    return {};
}

// The first eight lines of a text.
QString firstLines(const QString &text, int lines)
{
    // Each pass moves to the next line break, starting from -1 so that the first search begins at
    // index 0. For "a\nb\nc" and two lines the position goes to 1, then 3, and left(3) gives two
    // lines without the closing break. A text with fewer breaks is returned whole.
    int at = -1;
    for (int i = 0; i < lines; ++i) {
        at = int(text.indexOf(QLatin1Char('\n'), at + 1));
        if (at < 0)
            return text;
    }
    return text.left(at);
}

} // namespace

// The closing refresh call reaches through the widget pointers filled here, so it has to stay
// after the last of them is made.
AutoStopCard::AutoStopCard(Project project, CodingService *service, StopReport report, QWidget *parent)
    : QWidget(parent), _project(std::move(project)), _service(service), _report(std::move(report))
{
    setObjectName(QStringLiteral("coding.auto-stop"));
    const NolvaTokens tokens = NolvaTokens::current();
    QColor tint = NolvaTokens::red();
    tint.setAlphaF(tokens.dark() ? 0.18 : 0.08);

    _header = build::label(QString(), build::font(TextStyle::BodyMedium, 13, QFont::Bold), {}, true);
    _header->setObjectName(QStringLiteral("auto-stop.header"));
    _hide = build::iconButton(QStringLiteral("close"), 18, tokens.muted(), QStringLiteral("Скрыть"),
                              QStringLiteral("coding.auto.hide-note"));
    connect(_hide, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("coding.auto.hide-note"), [this] {
                if (_service)
                    _service->dismissAutoNote();
            }));

    _words = build::label(QString(), TextStyle::BodySmall, {}, true);
    _words->setObjectName(QStringLiteral("auto-stop.words"));
    _words->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *wordsFrame = Card(QStringLiteral("auto-stop.words-box")).inset(QMargins(10, 4, 4, 4)).add(_words).frame();
    // The dot in the object name is escaped because a bare dot in a style sheet selector starts a
    // class name; unescaped, the rule would not match this frame.
    wordsFrame->setStyleSheet(QStringLiteral("QFrame#auto-stop\\.words-box { border-left: 3px solid %1; }")
                                  .arg(NolvaTokens::css(tokens.border())));
    _toggle = build::button(build::Button::Text, QString(), QStringLiteral("coding.auto.details"));
    connect(_toggle, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("coding.auto.details"), [this] { toggleWords(); }));
    _wordsBox = new QWidget;
    auto *wordsColumn = new QVBoxLayout(_wordsBox);
    wordsColumn->setContentsMargins(0, 0, 0, 0);
    wordsColumn->addWidget(build::label(QStringLiteral("Что агент сказал последним"),
                                        build::font(TextStyle::LabelSmall, 11, QFont::Bold)));
    wordsColumn->addWidget(wordsFrame);
    wordsColumn->addWidget(_toggle, 0, Qt::AlignLeft);

    _questions = build::button(build::Button::Filled, QString(), QStringLiteral("coding.auto.questions"),
                               QStringLiteral("help"));
    connect(_questions, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("coding.auto.questions"), [this] {
                detach(openDialog(false), this, "stop questions");
            }));
    _decisions = build::button(build::Button::Outlined, QString(), QStringLiteral("coding.auto.decisions"),
                               QStringLiteral("checklist"));
    connect(_decisions, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("coding.auto.decisions"), [this] {
                detach(openDialog(true), this, "stop decisions");
            }));
    _questionRow = Row(8).add(_questions).add(_decisions).stretch().widget();

    _continue = build::button(build::Button::Filled, QStringLiteral("Продолжить разработку"),
                              QStringLiteral("coding.auto.continue"), QStringLiteral("play_arrow"));
    connect(_continue, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("coding.auto.continue"), [this] {
                if (_service)
                    detach(_service->retryStopped(), this, "continue development");
            }));
    _skip = build::button(build::Button::Outlined, QStringLiteral("Пропустить эпик"),
                          QStringLiteral("coding.auto.skip"), QStringLiteral("skip_next"));
    connect(_skip, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("coding.auto.skip"), [this] {
                if (_service)
                    detach(_service->skipStopped(), this, "skip epic");
            }));
    _openChat = build::button(build::Button::Text, QStringLiteral("Открыть чат эпика"),
                              QStringLiteral("coding.auto.open-chat"), QStringLiteral("chat"));
    connect(_openChat, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("coding.auto.open-chat"), [this] {
                if (!_service)
                    return;
                if (ChatPtr chat = devChatOf(_service, _report.epicId))
                    detach(_service->switchTo(chat), this, "open epic chat");
            }));

    Card card(QStringLiteral("auto-stop.box"));
    card.fill(tint).radius(10).inset(12).spacing(8);
    card.add(Row(8)
                 .add(build::icon(QStringLiteral("warning"), 20, NolvaTokens::red()), 0, Qt::AlignTop)
                 .add(_header, 1)
                 .add(_hide, 0, Qt::AlignTop)
                 .widget());
    card.add(build::label(QStringLiteral("Что можно сделать: ответить на вопросы агента или поправить решения, "
                                         "которые он принял сам, — и продолжить: агент получит ответы в задании. Если "
                                         "эпик упёрся в то, что сейчас не решить, — пропустите его, разработка пойдёт "
                                         "дальше."),
                          TextStyle::BodySmall, tokens.muted(), true));
    card.add(_wordsBox);
    card.add(_questionRow);
    card.add(Row(8).add(_continue).add(_skip).add(_openChat).stretch().widget());
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(card.frame());
    refresh();
}

// Both limits are exclusive: 500 characters or 8 line breaks still count as short, 501 or 9 as
// long.
bool AutoStopCard::longWords(const QString &words)
{
    return words.size() > 500 || words.count(QLatin1Char('\n')) > 8;
}

// The title is optional: id E1, title Login and reason timeout end the text in E1 «Login»:
// timeout, and without a title in E1: timeout.
QString AutoStopCard::headerText(const StopReport &report)
{
    QString text = QStringLiteral("Разработка остановилась на ") + report.epicId;
    if (!report.epicTitle.isEmpty())
        text += QStringLiteral(" «") + report.epicTitle + QStringLiteral("»");
    return text + QStringLiteral(": ") + report.reason;
}

// Leaves the fold state as it is, so words the user has unfolded stay unfolded for the next
// report.
void AutoStopCard::setReport(const StopReport &report)
{
    _report = report;
    refresh();
}

void AutoStopCard::toggleWords()
{
    _expanded = !_expanded;
    refresh();
}

// Derives the look from present state, so it can be called as often as needed. The card does not
// listen to the service; its owner has to call this when the service changes.
void AutoStopCard::refresh()
{
    _header->setText(headerText(_report));
    const QString &words = _report.lastWords;
    _wordsBox->setVisible(!words.isEmpty());
    const bool isLong = longWords(words);
    _words->setText(isLong && !_expanded ? firstLines(words, 8) : words);
    _toggle->setVisible(isLong);
    _toggle->setText(_expanded ? QStringLiteral("Свернуть") : QStringLiteral("Показать целиком"));

    // Open questions are counted live from the service, decisions from the stored report. With 2
    // open and 0 decided the row shows only the first button; with both at zero the whole row
    // goes.
    const int open = _service ? int(_service->openQuestions().size()) : 0;
    const int decided = int(_report.decided.size());
    _questionRow->setVisible(open > 0 || decided > 0);
    _questions->setVisible(open > 0);
    _questions->setText(QStringLiteral("Ответить на вопросы агента (") + QString::number(open) + QStringLiteral(")"));
    _decisions->setVisible(decided > 0);
    _decisions->setText(QStringLiteral("Проверить решения агента (") + QString::number(decided) + QStringLiteral(")"));

    // Continuing and skipping are barred while the service is busy. Opening the chat is not; its
    // button depends only on the chat being there.
    const bool busy = _service && _service->busy();
    _continue->setEnabled(!busy);
    _skip->setEnabled(!busy);
    _openChat->setVisible(bool(devChatOf(_service, _report.epicId)));
}

// Runs the questions dialog for one of two lists: the report's decisions when the flag is set,
// else the service's open questions. The items are copied first, so a report set meanwhile does
// not disturb the open dialog.
QCoro::Task<void> AutoStopCard::openDialog(bool decided)
{
    CoGuard guard(this);
    if (!_service)
        co_return;
    // A weak pointer held by the coroutine and by the answer callback. The service can be
    // destroyed while the dialog is open or a load is running, hence the test in the callback and
    // between the waits.
    QPointer<CodingService> svc = _service;
    const QList<DevQuestion> items = decided ? _report.decided : _service->openQuestions();
    auto dialog = showAgentQuestionsDialog(
        this,
        [svc](QString id) {
            if (svc)
                svc->answered(id);
        },
        _project, items, decided ? QStringLiteral("Агент решил сам — проверьте") : QStringLiteral("Агент ждёт ответа"));
    co_await guard(dialog);
    if (!svc)
        co_return;
    auto decidedLoad = svc->loadDecided();
    co_await guard(decidedLoad);
    if (!svc)
        co_return;
    auto flowLoad = svc->loadFlow();
    co_await guard(flowLoad);
}
