/*
 * Shows the user's projects as a grid of painted cards, or one of four other pages when there is
 * an error, nothing loaded yet, a customer account or an empty list. The view state does the
 * loading; its changed signal runs showState(), which refills the model if the list is new and
 * then lets refresh() pick the page. Cards are drawn by a delegate that reads activity and unread
 * counts as it paints, so changes to those need only a repaint, not a reload. Creating a project,
 * signing out and the version notes are coroutines, guarded because the screen may be destroyed
 * while they wait.
 */
#include "ui/shell/projects_screen.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/backends.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "core/open_projects.h"
#include "core/project_activity.h"
#include "core/startup_trace.h"
#include "core/typography.h"
#include "services/ports/settings_notices.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/elided_label.h"
#include "ui/common/error_notice.h"
#include "ui/ports/standups_views.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_pages.h"
#include "ui/shell/busy_ring.h"
#include "ui/shell/new_project_dialog.h"
#include "ui/shell/projects_screen_dialogs.h"
#include "ui/shell/settings_host.h"
#include "ui/shell/shell_hooks.h"
#include "ui/shell/shell_icons.h"
#include "ui/shell/shell_telemetry.h"

#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

std::optional<UpdateOffer> offeredUpdate()
{
    // No registered service and a service without an offer both come back as an empty optional, so
    // callers test just one thing.
    const SettingsNotices *updates = Ports::get<SettingsNotices>();
    return updates ? updates->offer() : std::nullopt;
}

constexpr int cardHeight = 168;
constexpr int cardMaxWidth = 420;
constexpr int gap = 12;

// The colour scheme's tertiary container, derived from the seed 0xFF1B56CA
// by the Material 3 tonal rules (tertiary hue, tone 90 light and 30 dark),
// and the text on it (tone 10 and 90).
QColor tertiaryContainer(bool dark)
{
    return QColor::fromRgba(dark ? 0xFF5A3D58 : 0xFFFFD6F9);
}
QColor onTertiaryContainer(bool dark)
{
    return QColor::fromRgba(dark ? 0xFFFFD6F9 : 0xFF2B122B);
}

QString userTitle()
{
    AppSettings *settings = AppSettings::instance();
    if (!settings)
        return QStringLiteral("Проекты — ");
    const QString name = settings->userName();
    // The e-mail address stands in for an empty name. Without settings the title ends after the
    // dash.
    return QStringLiteral("Проекты — ") + (name.isEmpty() ? settings->userEmail() : name);
}

QLabel *centred(const QString &text, const QFont &font = Typography::font(TextStyle::BodyMedium))
{
    QLabel *label = build::label(text, font, {}, true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A news line: a bullet and the text beside it, aligned at the top.
QWidget *newsLine(const QString &text, bool compact, const QColor &color = {})
{
    const QFont font = build::font(TextStyle::BodyMedium, compact ? 13 : 14);
    QLabel *label = build::label(text, font, color, true);
    label->setObjectName(QStringLiteral("projects.news"));
    return Row(4, QMargins(0, 0, 0, compact ? 4 : 8))
        .add(build::label(QStringLiteral("• "), font, color), 0, Qt::AlignTop)
        .add(label, 1, Qt::AlignTop)
        .widget();
}

} // namespace

// ---- Model ----

int ProjectsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a card, and cards have no children. Returning the full count
    // there would make the model look like a tree.
    return parent.isValid() ? 0 : int(_projects.size());
}

QVariant ProjectsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _projects.size())
        return {};
    const Project &project = _projects.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return project.name;
    case ProjectRole:
        // The whole project travels in one role. The delegate and the click handler both read it
        // from here, so neither needs the model's internals.
        return QVariant::fromValue(project);
    case Qt::ToolTipRole: {
        // Looked up at each request and not stored, so the tooltip follows the running work. With
        // no work there is no tooltip.
        const QString work = ProjectActivity::instance()->workingFor(project.id);
        return work.isEmpty() ? QVariant() : QVariant(work);
    }
    default:
        return {};
    }
}

void ProjectsModel::setProjects(const QList<Project> &projects)
{
    // The list may change only between these two calls; the view drops its old indexes on a reset
    // and reads everything again.
    beginResetModel();
    _projects = projects;
    endResetModel();
}

void ProjectsModel::touch()
{
    // The projects themselves have not changed, but the cards also paint activity and unread
    // counts kept elsewhere. Announcing all rows makes the view redraw them. An empty list is
    // skipped, since its last row would be -1.
    if (!_projects.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(_projects.size()) - 1));
}

StatusChip statusChip(const QString &status)
{
    if (status == QLatin1String("active"))
        return {QStringLiteral("в работе"), 0xFF2A9D67};
    if (status == QLatin1String("paused"))
        return {QStringLiteral("пауза"), 0xFFD79628};
    if (status == QLatin1String("production"))
        return {QStringLiteral("прод"), 0xFF1B56CA};
    if (status == QLatin1String("archived"))
        return {QStringLiteral("архив"), 0xFF626A75};
    // An unknown status is shown as it came, in grey. An empty one gives an empty text, and
    // paint() then leaves the chip out.
    return {status, 0xFF626A75};
}

// ---- Card ----

QSize ProjectCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const QWidget *view = option.widget;
    int width = cardMaxWidth;
    if (view) {
        // The cast requires the delegate to be used with a QListView. The viewport width is taken
        // because it excludes the scroll bar.
        const int room = static_cast<const QListView *>(view)->viewport()->width() - 2 * gap;
        const int columns
            = qMax(1, (room + gap) / (cardMaxWidth + gap) + ((room + gap) % (cardMaxWidth + gap) ? 1 : 0));
        width = qMin(cardMaxWidth, qMax(200, (room - (columns - 1) * gap) / columns - 1));
    }
    return QSize(width, cardHeight);
}

void ProjectCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Project project = index.data(ProjectsModel::ProjectRole).value<Project>();
    const NolvaTokens tokens = NolvaTokens::current();
    const NolvaTheme theme = NolvaAppearance::installed();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel border on pixel centres; with antialiasing it would
    // otherwise smear over two rows of pixels.
    const QRectF card = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // A theme value of 0 counts as not set, and the token colour is used instead. The background
    // below follows the same rule.
    p->setPen(QPen(QColor::fromRgba(theme.cardBorder ? theme.cardBorder : tokens.border().rgba()), 1));
    p->setBrush(QColor::fromRgba(theme.cardBackground ? theme.cardBackground : tokens.raised().rgba()));
    if (option.state & QStyle::State_MouseOver)
        p->setBrush(tokens.subtle());
    p->drawRoundedRect(card, 10, 10);

    const QRect inner = option.rect.adjusted(12, 12, -12, -12);
    int y = inner.top();

    // Row 1: name, activity ring, unread badge, status chip.
    const QFont chipFont = build::font(TextStyle::LabelSmall, 11, QFont::DemiBold);
    const StatusChip chip = statusChip(project.status);
    // The running right edge of the first row. Each mark drawn moves it left by its own width and
    // a gap of 6, and the name gets what is left. With the edge at 300, a chip 60 wide covers 241
    // to 300 and the next mark ends at 235.
    int right = inner.right();
    if (!chip.text.isEmpty()) {
        const QFontMetrics fm(chipFont);
        const int w = fm.horizontalAdvance(chip.text) + 16;
        const QRect r(right - w + 1, y, w, 20);
        QColor bg = QColor::fromRgba(chip.color);
        bg.setAlphaF(0.12);
        p->setPen(Qt::NoPen);
        p->setBrush(bg);
        p->drawRoundedRect(r, 10, 10);
        p->setPen(QColor::fromRgba(chip.color));
        p->setFont(chipFont);
        p->drawText(r, Qt::AlignCenter, chip.text);
        right = r.left() - 6;
    }
    const int unread = ShellHooks::unreadFor(project.id);
    if (unread > 0) {
        QFont badgeFont = chipFont;
        const QString text = QString::number(unread);
        // The minimum of 18 equals the badge's height, so a single digit sits in a circle and
        // longer numbers stretch it to a pill.
        const int w = qMax(18, QFontMetrics(badgeFont).horizontalAdvance(text) + 10);
        const QRect r(right - w + 1, y + 1, w, 18);
        p->setPen(Qt::NoPen);
        p->setBrush(NolvaTokens::red());
        p->drawRoundedRect(r, 9, 9);
        p->setPen(Qt::white);
        p->setFont(badgeFont);
        p->drawText(r, Qt::AlignCenter, text);
        right = r.left() - 6;
    }
    if (!ProjectActivity::instance()->workingFor(project.id).isEmpty()) {
        const QRect r(right - 12 + 1, y + 4, 12, 12);
        p->setPen(QPen(tokens.primary(), 1.6, Qt::SolidLine, Qt::RoundCap));
        p->setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, so this is a three-quarter ring. It is a
        // still picture; the card has no animation.
        p->drawArc(r, 0, 270 * 16);
        right = r.left() - 6;
    }
    QFont titleFont = Typography::font(TextStyle::TitleMedium);
    p->setFont(titleFont);
    p->setPen(tokens.text());
    const QRect nameRect(inner.left(), y, right - inner.left(), 22);
    // The name is cut to the space left by the marks, so a long one cannot run under them.
    p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(titleFont).elidedText(project.name, Qt::ElideRight, nameRect.width()));
    y += 26;

    // Row 2: function label and workgroup.
    const QFont small = Typography::font(TextStyle::BodySmall);
    p->setFont(small);
    p->setPen(QColor::fromRgba(0xFF626A75));
    const QString where = project.funcLabel.isEmpty() ? project.workgroup
                                                      : project.funcLabel + QStringLiteral(" · ") + project.workgroup;
    p->drawText(QRect(inner.left(), y, inner.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(small).elidedText(where, Qt::ElideRight, inner.width()));
    y += 20;

    // Row 3: description, two lines at most.
    const int bottomRow = inner.bottom() - 16;
    const int barTop = bottomRow - 14;
    p->setPen(tokens.text());
    const QFontMetrics sm(small);
    // Line breaks and runs of blanks become single spaces. The search for a break below can then
    // look for one character only.
    const QString desc = project.description.simplified();
    QString first = desc;
    QString second;
    if (sm.horizontalAdvance(desc) > inner.width()) {
        int cut = desc.size();
        // Steps back one word at a time until the start fits. If only "alpha beta" fits of "alpha
        // beta gamma", the cut goes from 16 to 10, and the second line gets "gamma".
        while (cut > 0 && sm.horizontalAdvance(desc.left(cut)) > inner.width())
            cut = desc.lastIndexOf(QLatin1Char(' '), cut - 1);
        // The first word alone is too wide, so there is no space to break at. The text is split at
        // half its length, at least one character in, so that the first line is never empty.
        if (cut <= 0)
            cut = qMax(1, int(desc.size() / 2));
        first = desc.left(cut);
        second = sm.elidedText(desc.mid(cut).trimmed(), Qt::ElideRight, inner.width());
    }
    // Each line is drawn only if it ends above the bar, so a lower card would lose description
    // lines instead of overlapping the row below.
    if (y + 16 <= barTop)
        p->drawText(QRect(inner.left(), y, inner.width(), 16), Qt::AlignLeft | Qt::AlignVCenter, first);
    if (!second.isEmpty() && y + 34 <= barTop)
        p->drawText(QRect(inner.left(), y + 17, inner.width(), 16), Qt::AlignLeft | Qt::AlignVCenter, second);

    // Row 4: express mark or stage bar.
    if (project.isExpress()) {
        p->setFont(build::font(TextStyle::LabelMedium, 12, QFont::DemiBold));
        p->drawPixmap(inner.left(), barTop - 2, shellPixmap(ShellIcon::Bolt, 14, NolvaTokens::amber()));
        p->setPen(NolvaTokens::amber());
        p->drawText(QRect(inner.left() + 16, barTop - 3, 120, 16), Qt::AlignLeft | Qt::AlignVCenter,
                    QStringLiteral("Экспресс"));
    } else {
        // At least one segment, so that a project without a stage count does not divide by zero.
        const int total = qMax(1, project.stagesTotal);
        // The gaps of 3 are taken off before dividing. With 292 pixels and 5 stages a segment is
        // (292 - 12) / 5 = 56 wide, and the third one starts 118 from the left.
        const qreal w = (inner.width() - 3.0 * (total - 1)) / total;
        p->setPen(Qt::NoPen);
        for (int i = 1; i <= total; ++i) {
            // Stages count from 1 and the current one is filled as well: stage 2 of 5 colours two
            // segments.
            p->setBrush(i <= project.stage ? QColor::fromRgba(0xFF1B56CA)
                                           : QColor::fromRgba(tokens.dark() ? 0xFF1A2430 : 0xFFEBEFF4));
            p->drawRoundedRect(QRectF(inner.left() + (i - 1) * (w + 3), barTop + 2, w, 5), 3, 3);
        }
    }

    // Row 5: stage text, open questions, environment dots, customer.
    p->setFont(small);
    p->setPen(QColor::fromRgba(0xFF626A75));
    QString stageText = project.isExpress() ? QStringLiteral("без согласований")
                                            : QStringLiteral("Этап ") + QString::number(project.stage);
    if (!project.isExpress() && !project.phaseLabel.isEmpty())
        stageText += QStringLiteral(" · ") + project.phaseLabel;
    const QRect row(inner.left(), bottomRow, inner.width(), 16);
    p->drawText(row, Qt::AlignLeft | Qt::AlignVCenter, stageText);
    // Where the next item on the left may start. It moves on past the question count and later
    // limits the customer's name.
    int x = inner.left() + sm.horizontalAdvance(stageText) + 8;
    // Open questions are counted on the card at stage 1 only; at later stages the number is not
    // shown even if it is above zero.
    if (project.stage == 1 && project.openQuestions > 0) {
        p->setPen(NolvaTokens::amber());
        const QString q = QStringLiteral("❓ ") + QString::number(project.openQuestions);
        p->drawText(QRect(x, bottomRow, sm.horizontalAdvance(q) + 4, 16), Qt::AlignLeft | Qt::AlignVCenter, q);
        x += sm.horizontalAdvance(q) + 8;
    }
    // At the right end: the environment dots, then the customer's name.
    const QFont dotFont = build::font(TextStyle::LabelSmall, 10);
    const QFontMetrics dm(dotFont);
    const QList<std::pair<QString, QString>> dots
        = {{QStringLiteral("dev"), project.infraDev}, {QStringLiteral("prod"), project.infraProd}};
    int dotsWidth = 0;
    // For each mark, 8 pixels of dot and 3 of gap, the label, and 7 behind it. Labels 18 and 22
    // wide give 36 + 40 = 76.
    for (const auto &dot : dots)
        dotsWidth += 11 + dm.horizontalAdvance(dot.first) + 7;
    int end = inner.right();
    if (!project.customer.isEmpty()) {
        // The customer gets its own width or what is left between the two sides, whichever is
        // less. With the end at 300, x at 150 and dots 76 wide, 66 pixels remain, so a name of 90
        // is cut to 66. At 20 or less it is left out, as little more than the ellipsis would be
        // readable.
        const int room = qMax(0, qMin(sm.horizontalAdvance(project.customer), end - x - dotsWidth - 8));
        if (room > 20) {
            p->setFont(small);
            p->setPen(QColor::fromRgba(NolvaColors::grey));
            p->drawText(QRect(end - room + 1, bottomRow, room, 16), Qt::AlignRight | Qt::AlignVCenter,
                        sm.elidedText(project.customer, Qt::ElideRight, room));
            end -= room + 8;
        }
    }
    // Computed after the customer, because a drawn name has moved the end to the left. In the same
    // example the end becomes 226 and the dots start at 151, still clear of the text on the left.
    int dotX = end - dotsWidth + 1;
    for (const auto &[label, state] : dots) {
        p->setPen(Qt::NoPen);
        // Only the state "done" is green. Any other value, an empty one included, gets the neutral
        // colour.
        p->setBrush(QColor::fromRgba(state == QLatin1String("done") ? NolvaColors::green : 0xFFDBDEE3));
        p->drawEllipse(QRectF(dotX, bottomRow + 4, 8, 8));
        const int lw = dm.horizontalAdvance(label);
        p->setFont(dotFont);
        p->setPen(QColor::fromRgba(NolvaColors::grey));
        p->drawText(QRect(dotX + 11, bottomRow, lw + 1, 16), Qt::AlignLeft | Qt::AlignVCenter, label);
        dotX += 11 + lw + 7;
    }
    p->restore();
}

// ---- Screen ----

ProjectsScreen::ProjectsScreen(OpenProject open, QWidget *parent) : QWidget(parent), _open(std::move(open))
{
    setObjectName(QStringLiteral("projects"));
    // Made before everything else, since the pages, the model and refresh() all depend on it. The
    // screen is its parent and destroys it.
    _state = new ProjectsViewState(this);
    const NolvaTokens tokens = NolvaTokens::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Title bar: the user, then the stand-ups, creating and refreshing.
    // A long name ends in "…" before it widens the page past the window.
    _title = new ElidedLabel;
    _title->setTextFormat(Qt::PlainText);
    _title->setFont(Typography::font(TextStyle::TitleLarge));
    _title->setObjectName(QStringLiteral("projects.title"));
    auto *standups = build::button(build::Button::Outlined, QStringLiteral("Планёрка"),
                                   QStringLiteral("projects.standups"), shellIconName(ShellIcon::Group));
    connect(standups, &QPushButton::clicked, this, [] {
        shell_telemetry::tap(QStringLiteral("projects.standups"));
        StandupsViews *views = Ports::get<StandupsViews>();
        QWidget *page = views ? views->standupsPage() : nullptr;
        // The page comes first and the navigator second, so there may be a page with nowhere to
        // go. It is deleted then; deleting null, when no page was made, does nothing.
        if (RootNavigator *navigator = RootNavigator::current(); page && navigator)
            navigator->push(page);
        else
            delete page;
    });
    // Sets the state for now, and the watcher on the next line repeats the test whenever the
    // registration changes. The button is the watcher's context, so the two end together.
    standups->setEnabled(Ports::get<StandupsViews>() != nullptr);
    Ports::watch<StandupsViews>(standups, [standups] { standups->setEnabled(Ports::get<StandupsViews>() != nullptr); });
    auto *create = build::button(build::Button::Filled, QStringLiteral("Создать проект"),
                                 QStringLiteral("projects.create"), shellIconName(ShellIcon::Plus));
    connect(create, &QPushButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("projects.create"));
        detach(newProject(), this, QStringLiteral("the new-project flow"));
    });
    auto *refreshButton = build::iconButton(shellIconName(ShellIcon::Refresh), 18, tokens.muted(),
                                            QStringLiteral("Обновить"), QStringLiteral("projects.refresh"));
    connect(refreshButton, &QToolButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("projects.refresh"));
        reload();
    });
    QWidget *bar = Row(8, QMargins(16, 8, 12, 8)).add(_title, 1).add(standups).add(create).add(refreshButton).widget();
    bar->setProperty("nolvaRole", QStringLiteral("titleBar"));
    column->addWidget(bar);

    // The pages are told apart by position: error 0, loading 1, customer gate 2, empty 3, grid 4.
    // refresh() and the names in body() use the same numbers, so a page added or moved here means
    // changing both.
    _body = new QStackedWidget();
    column->addWidget(_body, 1);

    // error
    auto *errorPage = new QWidget();
    auto *errorLayout = new QVBoxLayout(errorPage);
    _errorNotice = new ErrorNotice(
        CaughtError(QString()), [this] { reload(); }, false);
    _errorNotice->setObjectName(QStringLiteral("projects.error"));
    errorLayout->addStretch(1);
    errorLayout->addWidget(_errorNotice);
    errorLayout->addStretch(1);
    _body->addWidget(errorPage);
    // loading
    auto *loadingPage = new QWidget();
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    loadingLayout->addWidget(new BusyRing(28), 0, Qt::AlignCenter);
    _body->addWidget(loadingPage);
    // customer gate
    auto *gate = new QWidget();
    gate->setObjectName(QStringLiteral("projects.gate"));
    auto *gateLayout = new QVBoxLayout(gate);
    gateLayout->addStretch(1);
    gateLayout->addWidget(build::icon(shellIconName(ShellIcon::Globe), 56, NolvaTokens::blue()), 0, Qt::AlignHCenter);
    gateLayout->addWidget(centred(QStringLiteral("Вы участвуете в проектах как заказчик"),
                                  build::font(TextStyle::TitleLarge, 18, QFont::DemiBold)));
    auto *gateText = centred(QStringLiteral(
        "Это приложение — рабочее место команды. Кабинет заказчика — на сайте: там макеты, файлы, чат и конференции."));
    gateText->setMaximumWidth(420);
    gateLayout->addWidget(gateText, 0, Qt::AlignHCenter);
    auto *site = build::button(build::Button::Filled, QStringLiteral("Открыть сайт"), QStringLiteral("projects.site"));
    connect(site, &QPushButton::clicked, this, [] {
        shell_telemetry::tap(QStringLiteral("projects.site"));
        AppSettings *settings = AppSettings::instance();
        // The configured server wins; the production address serves when there are no settings or
        // the field is empty.
        const QString url
            = settings && !settings->serverUrl().isEmpty() ? settings->serverUrl() : productionServerUrl();
        QDesktopServices::openUrl(QUrl(url));
    });
    gateLayout->addWidget(site, 0, Qt::AlignHCenter);
    auto *logoutButton = build::button(build::Button::Text, QStringLiteral("Выйти"), QStringLiteral("projects.logout"));
    connect(logoutButton, &QPushButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("projects.logout"));
        detach(logout(), this, QStringLiteral("signing out"));
    });
    gateLayout->addWidget(logoutButton, 0, Qt::AlignHCenter);
    gateLayout->addStretch(1);
    _body->addWidget(gate);
    // empty
    auto *empty = centred(QStringLiteral("Проектов, открытых вашей роли, пока нет"));
    empty->setObjectName(QStringLiteral("projects.empty"));
    _body->addWidget(empty);
    // grid
    _gridPage = new QWidget();
    auto *gridLayout = new QVBoxLayout(_gridPage);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(0);
    _updateCard = new QWidget();
    _updateCard->setObjectName(QStringLiteral("projects.update.place"));
    _updateLayout = new QVBoxLayout(_updateCard);
    _updateLayout->setContentsMargins(12, 12, 12, 0);
    gridLayout->addWidget(_updateCard);
    _model = new ProjectsModel(this);
    // Connected before the first reload() at the end of the constructor, so the result of that
    // load cannot be missed.
    connect(_state, &ProjectsViewState::changed, this, &ProjectsScreen::showState);
    _grid = new QListView();
    _grid->setObjectName(QStringLiteral("projects.grid"));
    _grid->setViewMode(QListView::IconMode);
    _grid->setFlow(QListView::LeftToRight);
    _grid->setWrapping(true);
    // The cards are laid out again as the view is resized, which lets the delegate choose a new
    // number of columns.
    _grid->setResizeMode(QListView::Adjust);
    _grid->setMovement(QListView::Static);
    _grid->setSpacing(gap / 2);
    // Lets the view ask for one size and use it for every card. This holds only while the
    // delegate's sizeHint() ignores the index.
    _grid->setUniformItemSizes(true);
    _grid->setSelectionMode(QAbstractItemView::NoSelection);
    _grid->setFrameShape(QFrame::NoFrame);
    _grid->setMouseTracking(true);
    _grid->setContentsMargins(gap / 2, gap / 2, gap / 2, gap / 2);
    _grid->setItemDelegate(new ProjectCardDelegate(_grid));
    _grid->setModel(_model);
    _grid->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    connect(_grid, &QListView::clicked, this, [this](const QModelIndex &index) {
        shell_telemetry::tap(QStringLiteral("projects.open"));
        // The screen does not open projects itself. It hands a copy of the project to the callback
        // from the constructor, which may be empty.
        if (_open)
            _open(index.data(ProjectsModel::ProjectRole).value<Project>());
    });
    gridLayout->addWidget(_grid, 1);
    _body->addWidget(_gridPage);

    // Work starting or ending repaints the cards through touch() without loading the list again.
    connect(ProjectActivity::instance(), &ProjectActivity::changed, _model, &ProjectsModel::touch);
    ShellHooks::watchUnread(_model, [this] { _model->touch(); });
    // The card follows the offered update alone (the port reports notices too).
    Ports::watch<SettingsNotices>(this, [this, shown = offeredUpdate()]() mutable {
        std::optional<UpdateOffer> now = offeredUpdate();
        // The last seen offer lives inside the lambda, which is why it is mutable. Equal offers
        // stop here, so the card is not rebuilt for nothing.
        if (now == shown)
            return;
        shown = std::move(now);
        refreshUpdateCard();
    });
    if (AppSettings *settings = AppSettings::instance())
        connect(settings, &AppSettings::changed, this, [this] { _title->setText(userTitle()); });
    if (ExpressActionsHook *actions = ShellHooks::get<ExpressActionsHook>())
        actions->flush();
    // A stacked widget starts on its first page, which is the error page here. This call picks the
    // page that fits the present state before the load begins.
    refresh();
    reload();
}

ProjectsScreen::~ProjectsScreen() = default;

QString ProjectsScreen::title() const
{
    return _title->text();
}

QString ProjectsScreen::body() const
{
    static const char *names[] = {"error", "loading", "gate", "empty", "grid"};
    return QString::fromLatin1(names[_body->currentIndex()]);
}

void ProjectsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    shell_telemetry::screen(QStringLiteral("projects"));
    // A show event comes each time the user returns to this list, but the check runs once per
    // screen. The flag is set before the timer, so a second show cannot queue another check.
    if (!_whatsNewChecked) {
        _whatsNewChecked = true;
        // After the first frame.
        Clock::singleShot(std::chrono::milliseconds(0), this,
                          [this] { detach(maybeShowWhatsNew(), this, QStringLiteral("the what's-new check")); });
    }
}

void ProjectsScreen::refresh()
{
    _title->setText(userTitle());
    const std::optional<QList<Project>> projects = _state->projects();
    // An error is tested first and hides even a list that was loaded earlier. After that, no list
    // at all means still loading, while an empty list means loaded with nothing in it.
    if (!_state->error().isEmpty()) {
        _errorNotice->setError(CaughtError(_state->error()));
        _body->setCurrentIndex(0);
    } else if (!projects) {
        _body->setCurrentIndex(1);
    } else if (_state->customerOnly()) {
        _body->setCurrentIndex(2);
    } else if (projects->isEmpty()) {
        _body->setCurrentIndex(3);
    } else {
        // The offer card sits on the grid page, so it is brought up to date just before that page
        // is shown.
        refreshUpdateCard();
        _body->setCurrentIndex(4);
    }
}

void ProjectsScreen::refreshUpdateCard()
{
    const std::optional<UpdateOffer> offer = offeredUpdate();
    // Hiding the whole holder also removes its margins, so the grid starts at the top when there
    // is no offer.
    _updateCard->setVisible(offer.has_value());
    // The card is rebuilt from nothing each time. takeAt() hands over the layout item but not the
    // widget in it, so the two are disposed of separately.
    while (QLayoutItem *item = _updateLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    if (!offer)
        return;
    const bool dark = NolvaTokens::current().dark();
    const QColor ink = onTertiaryContainer(dark);
    auto *open = new QPushButton();
    open->setObjectName(QStringLiteral("projects.update.open"));
    open->setFlat(true);
    open->setCursor(Qt::PointingHandCursor);
    open->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; text-align: left; }"));
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(build::label(QStringLiteral("Вышла версия ") + offer->version, TextStyle::TitleSmall, ink));
    QLabel *how = build::label(offer->packaged ? QStringLiteral("Новую версию ставит apt — подробнее в настройках")
                                               : QStringLiteral("Скачать и установить — в настройках"),
                               TextStyle::BodySmall, ink);
    how->setObjectName(QStringLiteral("projects.update.how"));
    texts->addWidget(how);
    auto *row = Row(12).add(build::icon(shellIconName(ShellIcon::Update), 22, ink)).add(texts, 1).layout();
    open->setLayout(row);
    // A push button does not grow with a layout placed inside it, so the height for the two lines
    // of text is set by hand.
    open->setMinimumHeight(48);
    connect(open, &QPushButton::clicked, this, [] {
        shell_telemetry::tap(QStringLiteral("projects.update"));
        SettingsPanel::open();
    });
    Card card(QStringLiteral("projects.update"));
    card.fill(tertiaryContainer(dark)).radius(12).inset(QMargins(12, 8, 12, 8)).add(open);
    // At most five news lines are listed, and the rest become a count: with seven entries, five
    // are shown and the last line says 2 more.
    for (int i = 0; i < qMin(5, int(offer->news.size())); ++i)
        card.add(newsLine(offer->news.at(i), true, ink));
    if (offer->news.size() > 5) {
        QLabel *more = build::label(QStringLiteral("…и ещё ") + QString::number(offer->news.size() - 5),
                                    build::font(TextStyle::BodySmall, 13), ink);
        more->setObjectName(QStringLiteral("projects.update.more"));
        card.add(more);
    }
    _updateLayout->addWidget(card.frame());
}

void ProjectsScreen::reload()
{
    detach(load(), this, QStringLiteral("loading the projects"));
}

QCoro::Task<void> ProjectsScreen::load()
{
    const CoGuard guard(this);
    // The result is not returned here. The state emits changed, showState() takes the list from
    // it, and callers that wait for load() read the state afterwards.
    auto loading = _state->load();
    co_await guard(loading);
}

void ProjectsScreen::showState()
{
    // The state also signals changes that leave the list alone. Comparing revisions spares the
    // grid a model reset in those cases, while refresh() below still runs for each of them.
    if (_state->revision() != _shownRevision) {
        _shownRevision = _state->revision();
        _model->setProjects(_state->projects().value_or(QList<Project>()));
        // The first list of a start (a signed-in start ends here).
        static bool traced = false;
        if (!traced && _model->rowCount() > 0) {
            traced = true;
            StartupTrace::mark("projects shown");
        }
    }
    refresh();
}

QCoro::Task<void> ProjectsScreen::newProject()
{
    const CoGuard guard(this);
    auto dialog = showNewProjectDialog(this);
    const std::optional<QString> id = co_await guard(dialog);
    // No id means that the dialog ended without a project, and the list is left as it is.
    if (!id)
        co_return;
    // The dialog gives only an identifier, while opening needs the whole project. The list is
    // loaded again so that the new entry can be found in it.
    auto reloading = load();
    co_await guard(reloading);
    const std::optional<QList<Project>> projects = _state->projects();
    if (!projects)
        co_return;
    for (const Project &project : *projects) {
        // The identifier is compared with both the id and the slug. If neither matches, the
        // refreshed list is shown and nothing opens.
        if (project.id == *id || project.slug == *id) {
            if (_open)
                _open(project);
            break;
        }
    }
}

QCoro::Task<void> ProjectsScreen::logout()
{
    const CoGuard guard(this);
    shell_telemetry::flush();
    if (AppSettings *settings = AppSettings::instance()) {
        try {
            auto task = settings->logout();
            co_await guard(task);
        } catch (...) {
            // Signed out in memory all the same; the file is retried by the store.
        }
    }
    // The catch above lets any failure pass, so the screen is checked again before it is used.
    // Sign-out goes on to the first page even when the settings could not complete it.
    guard.check();
    // Only a screen that sits inside the current navigator may replace its pages. This must stay
    // the last step, since replacing them can destroy this screen.
    if (RootNavigator *navigator = RootNavigator::current(); navigator && navigator->isAncestorOf(this))
        navigator->replaceAll(RootPages::createFirstPage(false));
}

QCoro::Task<void> ProjectsScreen::maybeShowWhatsNew()
{
    const CoGuard guard(this);
    AppSettings *settings = AppSettings::instance();
    const QString version = QStringLiteral(NOLVA_VERSION);
    // The version was seen already, or there is nowhere to remember it. The signal is still sent,
    // so a listener learns that the check ended without a dialog.
    if (!settings || settings->lastSeenVersion() == version) {
        Q_EMIT whatsNewChecked(false);
        co_return;
    }
    const QString seen = settings->lastSeenVersion();
    std::optional<QStringList> entry;
    // An empty stored version means that nothing was recorded before. Such a user gets no notes,
    // but the version is stored below, so the next change of version will be noticed.
    if (!seen.isEmpty())
        if (const SettingsNotices *updates = Ports::get<SettingsNotices>())
            entry = updates->whatsNew(version);
    {
        // Stored before the dialog opens, so the notes are not shown again even if the program
        // quits while they are on screen. The earlier value was read above because this call
        // overwrites it.
        auto mark = settings->setLastSeenVersion(version);
        co_await guard(mark);
    }
    guard.check();
    // Without an entry there is nothing to show: the service is not registered, has no notes for
    // this version, or was never asked because no earlier version was known.
    if (!entry || seen.isEmpty()) {
        Q_EMIT whatsNewChecked(false);
        co_return;
    }
    QList<QWidget *> lines;
    for (const QString &line : std::as_const(*entry))
        lines << newsLine(line, false);
    DialogSize::open(ProjectsScreenDialogs::whatsNew(this, version, lines));
    Q_EMIT whatsNewChecked(true);
}
