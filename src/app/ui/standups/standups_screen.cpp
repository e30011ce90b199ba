/*
 * Shows the user's teams beside a calendar, or a spinner, an error or an empty text in their
 * place. load() starts a fetch in StandupsListState; its changed signal runs render(), which picks
 * the view, and its loaded signal reloads the calendar. Closing a board or a meeting opened from a
 * card calls load() again, so the list follows what was done there. Cards are kept by team id
 * between renders, and only their texts are rewritten.
 */
#include "ui/standups/standups_screen.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/standups/standup_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/common/keyed_rows.h"
#include "ui/standups/standup_calendar.h"
#include "ui/standups/standup_pages.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// A team's card: a click on it (outside its button) opens the board.
class TeamCard final : public QFrame
{
public:
    explicit TeamCard(std::function<void()> open) : _open(std::move(open))
    {
        setCursor(Qt::PointingHandCursor);
        build::pressable(this);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Only a left release inside the card counts, so a press that is dragged off the card
        // opens nothing. The button on the card takes its own left clicks, which is why they do
        // not arrive here.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _open)
            _open();
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> _open;
};

} // namespace

StandupsScreen::StandupsScreen(QWidget *parent)
    : StandupPage(QStringLiteral("standups"), QStringLiteral("standups"), parent)
{
    setTitle(QStringLiteral("Планёрка"));
    _state = new StandupsListState(this);
    _stack = new QStackedWidget;
    _error = new ErrorNotice;
    _error->setObjectName(QStringLiteral("standups.error"));
    _error->setOnRetry([this] { load(); });
    auto *progress = new QWidget;
    auto *progressColumn = new QVBoxLayout(progress);
    auto *spinner = new BusySpinner(28, NolvaTokens::current().primary());
    spinner->setRunning(true);
    progressColumn->addWidget(spinner, 0, Qt::AlignCenter);
    _empty = build::label(QStringLiteral("Вы не участник ни одной команды. Команды собирает администратор во вкладке "
                                         "«Команда» на сайте."),
                          TextStyle::BodyLarge, NolvaTokens::current().muted(), true);
    _empty->setObjectName(QStringLiteral("standups.empty"));
    _empty->setAlignment(Qt::AlignCenter);

    // The calendar is on the left and the teams are in the 400 wide column on the right; below
    // 1100 the calendar comes first in the single list.
    _columns = new StandupColumns(1100, 400);
    QFrame *calendarCard = StandupUi::section(QStringLiteral("Календарь"), QStringLiteral("standups.calendar"));
    _calendar = new StandupCalendar(QString(), false);
    StandupUi::sectionLayout(calendarCard)->addWidget(_calendar);
    _teams = new QWidget;
    _teams->setObjectName(QStringLiteral("standups.teams"));
    auto *teamsColumn = new QVBoxLayout(_teams);
    teamsColumn->setContentsMargins(0, 0, 0, 0);
    auto *cards = new QVBoxLayout;
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    teamsColumn->addLayout(cards);
    // The stretch sits beside the layout given to KeyedRows, not in it: it holds the cards at the
    // top and is no row that an update would have to step around.
    teamsColumn->addStretch(1);
    _teamRows = std::make_unique<KeyedRows>(cards);
    _columns->setCards({calendarCard}, {_teams}, {calendarCard, _teams});

    // The spinner page has to be added first, because render() selects it by index 0.
    _stack->addWidget(progress);
    _stack->addWidget(_error);
    _stack->addWidget(_empty);
    _stack->addWidget(_columns);
    body()->addWidget(_stack);
    // Both signals are connected before load(), so the first result cannot be missed. The render()
    // before it puts the stack on the right view while nothing has arrived yet.
    connect(_state, &StandupsListState::changed, this, &StandupsScreen::render);
    connect(_state, &StandupsListState::loaded, this, [this] { _calendar->reload(); });
    render();
    load();
}

StandupsScreen::~StandupsScreen() = default;

void StandupsScreen::load()
{
    // Does not wait for the answer: teams or an error come back through the state's signals.
    // Besides the constructor, the retry button and the closing of a pushed page call this.
    detach(_state->load(), this, QStringLiteral("the stand-up teams"));
}

void StandupsScreen::render()
{
    // The order of the checks matters. An error wins even if teams are held, teams that are not
    // there yet show the spinner, and only then can the list be read and found empty.
    if (!_state->loadError().isEmpty()) {
        _error->setError(CaughtError(_state->loadError()));
        _stack->setCurrentWidget(_error);
        return;
    }
    if (!_state->teams()) {
        _stack->setCurrentIndex(0);
        return;
    }
    const QList<StandupTeam> teams = *_state->teams();
    if (teams.isEmpty()) {
        _stack->setCurrentWidget(_empty);
        return;
    }
    _stack->setCurrentWidget(_columns);
    // A team's card stays while the team does; its texts follow.
    QList<KeyedRows::Row> rows;
    const NolvaTokens tokens = NolvaTokens::current();
    for (const StandupTeam &team : teams) {
        const QString id = team.id;
        // Runs only when a team has no card yet, so it captures the id and the colours but no
        // texts; what may change between loads belongs in `update`. The local name does not hide
        // the namespace in build::label and the like, since a name before :: is looked up among
        // namespaces and types only.
        auto build = [this, id, tokens] {
            auto *card = new TeamCard(Telemetry::on(QStringLiteral("standups.team"), [this, id] {
                StandupUi::push(StandupPages::board(id), this, [this] { load(); });
            }));
            card->setObjectName(QStringLiteral("standups.team.") + id);
            card->setFrameShape(QFrame::StyledPanel);
            // The object name is set first because the selector is made from it. Without the name
            // in the selector the border would also be drawn around the labels inside, as QLabel
            // is a QFrame too.
            card->setStyleSheet(build::selector(QStringLiteral("QFrame"), card->objectName())
                                + QStringLiteral(" { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                      .arg(NolvaTokens::css(tokens.surface()), NolvaTokens::css(tokens.border())));
            auto *row = new QHBoxLayout(card);
            row->setContentsMargins(12, 10, 12, 10);
            row->addWidget(build::icon(QStringLiteral("groups"), 24, tokens.primary()));
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            // Left empty here and found again by `update` through this name. The search starts at
            // the card, so the same name on other cards does no harm.
            QLabel *name = build::label(QString(), TextStyle::TitleMedium);
            name->setObjectName(QStringLiteral("standups.team.name"));
            texts->addWidget(name);
            QLabel *line = build::label(QString(), TextStyle::BodySmall, tokens.muted(), true);
            line->setObjectName(QStringLiteral("standups.team.line"));
            texts->addWidget(line);
            row->addLayout(texts, 1);
            QPushButton *now = build::button(build::Button::Text, QStringLiteral("Встреча сейчас"),
                                             QStringLiteral("standups.meet-now"), QStringLiteral("video_call"));
            StandupUi::onClick(now, QStringLiteral("standups.meet-now"),
                               [this, id] { StandupUi::meetNow(this, id, [this] { load(); }); });
            row->addWidget(now);
            return static_cast<QWidget *>(card);
        };
        auto update = [team](QWidget *card) {
            if (auto *name = card->findChild<QLabel *>(QStringLiteral("standups.team.name")))
                name->setText(team.name);
            if (auto *line = card->findChild<QLabel *>(QStringLiteral("standups.team.line")))
                line->setText(StandupsListState::teamLine(team));
        };
        rows.append({id, build, update});
    }
    _teamRows->setRows(rows);
}
