/*
 * Shows a project's chats as sections behind a row of pills, with one stack page for each kind of
 * section. The current section's name drives everything: a pill click or openSection() goes
 * through go(), which stores the name, lets showSection() build and raise the page, then tells the
 * callback and the signal. refreshPills() redraws the pills after each switch and whenever the
 * notices or the coding chats change. The AI screen is dropped on leaving its section, while the
 * other two are kept.
 */
#include "ui/chat/comms_screen.h"

#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/navigation/project_tab.h"
#include "services/ports/settings_notices.h"
#include "services/project_events/project_hooks.h"
#include "services/telemetry/telemetry.h"
#include "ui/chat/chat_screen.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/material_icons.h"
#include "ui/ports/meetings_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The names serve both as the keys compared throughout and as the text on the pills.
const QString kAi = ProjectTabs::chatsAi();
const QString kTeam = ProjectTabs::chatsTeam();
const QString kConferences = ProjectTabs::chatsConferences();

// The result is also the stem for the ".work" and ".badge" object names. A name that is neither of
// the first two counts as the conferences.
QString pillName(const QString &section)
{
    if (section == kAi)
        return QStringLiteral("chats.section.ai");
    if (section == kTeam)
        return QStringLiteral("chats.section.team");
    return QStringLiteral("chats.section.conferences");
}

QString pillIcon(const QString &section)
{
    if (section == kAi)
        return QStringLiteral("smart_toy");
    if (section == kTeam)
        return QStringLiteral("chat_bubble");
    return QStringLiteral("video_call");
}
} // namespace

// Worked out afresh on each call. The order is the order of the pills, and the first entry is the
// one pick() falls back to.
QStringList CommsScreen::sectionsFor()
{
    // The meetings offer the third section when they are installed.
    const MeetingsViews *meetings = Ports::get<MeetingsViews>();
    if (meetings && meetings->offersMeetingTab())
        return {kAi, kTeam, kConferences};
    return {kAi, kTeam};
}

// Turns a name that isn't offered into the first section: the conferences asked for while the
// meetings don't offer them give the AI section.
QString CommsScreen::pick(const QString &section)
{
    const QStringList sections = sectionsFor();
    return sections.contains(section) ? section : sections.first();
}

CommsScreen::CommsScreen(const Project &project, Builder aiSection, const QString &initialSection,
                         std::function<void(const QString &)> onSection, QWidget *parent)
    : QWidget(parent), _project(project), _aiBuilder(std::move(aiSection)), _onSection(std::move(onSection)),
      _section(pick(initialSection))
{
    setObjectName(QStringLiteral("chats"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("chats.bar"));
    // The dot in the object name is escaped, since in a style sheet selector a bare dot would
    // start a class name.
    bar->setStyleSheet(QStringLiteral("#chats\\.bar { border-bottom: 1px solid %1; }")
                           .arg(NolvaTokens::css(NolvaTokens::current().border())));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setSpacing(6);
    const QStringList sections = sectionsFor();
    for (int i = 0; i < sections.size(); ++i) {
        const QString name = sections.at(i);
        auto *pill = new QToolButton(bar);
        pill->setObjectName(pillName(name));
        pill->setText(name);
        pill->setCheckable(true);
        pill->setFont(Typography::font(TextStyle::LabelLarge));
        pill->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        pill->setProperty("iconName", pillIcon(name));
        connect(pill, &QToolButton::clicked, this, [this, name] {
            Telemetry::tap(QStringLiteral("chats.section"), name);
            go(name);
        });
        auto *work = new BusySpinner(12, NolvaTokens::current().primary(), bar);
        work->setObjectName(pill->objectName() + QStringLiteral(".work"));
        work->setRunning(false);
        auto *badge = new QLabel(bar);
        badge->setObjectName(pill->objectName() + QStringLiteral(".badge"));
        badge->setFont(Typography::font(TextStyle::LabelSmall));
        badge->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 7px; padding: 0 5px;")
                                 .arg(NolvaTokens::css(NolvaTokens::current().primary())));
        barLayout->addWidget(pill);
        barLayout->addWidget(work);
        barLayout->addWidget(badge);
        // The three lists are filled in step, one entry per section, so that refreshPills() can
        // use a single index for the pill, its spinner and its badge.
        _pills << pill;
        _pillWork << work;
        _pillBadges << badge;
    }
    barLayout->addStretch();
    layout->addWidget(bar);

    auto *stackHost = new QWidget(this);
    _stack = new QStackedLayout(stackHost);
    // The three pages exist from the start, but stay empty until showSection() puts a screen in
    // them.
    _aiHost = new QWidget(stackHost);
    new QVBoxLayout(_aiHost);
    _aiHost->layout()->setContentsMargins(0, 0, 0, 0);
    _teamHost = new QWidget(stackHost);
    new QVBoxLayout(_teamHost);
    _teamHost->layout()->setContentsMargins(0, 0, 0, 0);
    _confHost = new QWidget(stackHost);
    new QVBoxLayout(_confHost);
    _confHost->layout()->setContentsMargins(0, 0, 0, 0);
    _stack->addWidget(_aiHost);
    _stack->addWidget(_teamHost);
    _stack->addWidget(_confHost);
    layout->addWidget(stackHost, 1);

    // The bar follows the notices and the coding chats.
    Ports::watch<SettingsNotices>(this, [this] { refreshPills(); });
    connect(&ProjectHooks::codingChats(), &ProjectHookSignal::changed, this, &CommsScreen::refreshPills);
    // Comes last because it needs the pages and pills made above. Going straight to showSection()
    // rather than go() means the initial section isn't reported to the callback or the signal.
    showSection();
}

// Asking for the current section or one not offered does nothing, so it neither touches the page
// nor reports a change.
void CommsScreen::openSection(const QString &section)
{
    if (section == _section || !sectionsFor().contains(section))
        return;
    go(section);
}

void CommsScreen::projectCall(const QString &, const QJsonObject &) {}

// The page and pills are up to date before anyone is told, and both listeners get the name pick()
// settled on, which may differ from the one passed in.
void CommsScreen::go(const QString &section)
{
    _section = pick(section);
    showSection();
    if (_onSection)
        _onSection(_section);
    Q_EMIT sectionChanged(_section);
}

void CommsScreen::showSection()
{
    _shown.insert(_section);
    if (_section == kAi) {
        // If the builder returns null the page stays empty, and the next showing of this section
        // tries again.
        if (!_ai && _aiBuilder) {
            _ai = _aiBuilder(_aiHost);
            if (_ai)
                _aiHost->layout()->addWidget(_ai);
        }
        _stack->setCurrentWidget(_aiHost);
    } else if (_section == kConferences) {
        // Deletion is deferred so that a switch started from within the AI screen doesn't destroy
        // it while its code is still running. The pointer is cleared at once, because until the
        // event loop deletes the screen it would still look alive, and a quick return to the
        // section would reuse it.
        if (_ai) {
            _ai->hide();
            _ai->deleteLater();
            _ai = nullptr;
        }
        // Without the meetings, or when they give no tab, the pointer stays null and the next
        // showing asks again.
        if (!_conferences) {
            if (MeetingsViews *meetings = Ports::get<MeetingsViews>())
                _conferences = meetings->meetingTab(_confHost, _project);
            if (_conferences)
                _confHost->layout()->addWidget(_conferences);
        }
        _stack->setCurrentWidget(_confHost);
    } else {
        // The AI section's screen is made afresh each time it becomes current.
        if (_ai) {
            _ai->hide();
            _ai->deleteLater();
            _ai = nullptr;
        }
        if (!_chat) {
            _chat = new ChatScreen(_project, _teamHost);
            _teamHost->layout()->addWidget(_chat);
        }
        _stack->setCurrentWidget(_teamHost);
    }
    refreshPills();
}

// Counts only for the AI and team sections, and only while they aren't on screen. With 2 unread
// notices on the AI section and 3 unread in the coding chats its pill shows 5; the team pill
// counts notices alone. A source that isn't there adds nothing.
int CommsScreen::unread(const QString &section) const
{
    if (section == _section || (section != kAi && section != kTeam))
        return 0;
    const SettingsNotices *notices = Ports::get<SettingsNotices>();
    int count = notices ? notices->unreadOnSection(_project.id, section) : 0;
    auto &coding = ProjectHooks::codingChats();
    if (section == kAi && coding)
        count += coding->unread(_project.id);
    return count;
}

// Brings each pill's look, badge and spinner in line with the current state. It reads everything
// anew, so it can be called at any time once the pills are built.
void CommsScreen::refreshPills()
{
    const QStringList sections = sectionsFor();
    const NolvaTokens tokens = NolvaTokens::current();
    auto &coding = ProjectHooks::codingChats();
    for (int i = 0; i < sections.size(); ++i) {
        const bool current = sections.at(i) == _section;
        QToolButton *pill = _pills.at(i);
        // A click has already toggled the checkable pill, so clicking the current one would leave
        // it unchecked; this sets it back.
        pill->setChecked(current);
        // The size is the style's own, so only the weight differs between the current pill and the
        // rest.
        pill->setFont(Typography::font(TextStyle::LabelLarge, Typography::spec(TextStyle::LabelLarge).pixelSize,
                                       current ? QFont::DemiBold : QFont::Normal));
        pill->setIcon(MaterialIcons::icon(pill->property("iconName").toString(), 16,
                                          current ? QColor(Qt::white) : tokens.muted()));
        pill->setStyleSheet(current
                                ? QStringLiteral("QToolButton { background: %1; color: white; border-radius: 12px; "
                                                 "padding: 3px 10px; }")
                                      .arg(NolvaTokens::css(tokens.primary()))
                                : QStringLiteral("QToolButton { color: %1; border-radius: 12px; padding: 3px 10px; }")
                                      .arg(NolvaTokens::css(tokens.muted())));
        const int count = unread(sections.at(i));
        _pillBadges.at(i)->setText(QString::number(count));
        _pillBadges.at(i)->setVisible(count > 0);
        // Only the AI section has a work status. A non-empty text means work is going on: it
        // becomes the spinner's tooltip and starts it, and an empty one stops it.
        const QString work = (sections.at(i) == kAi && coding) ? coding->status(_project.id) : QString();
        _pillWork.at(i)->setToolTip(work);
        _pillWork.at(i)->setRunning(!work.isEmpty());
    }
}
