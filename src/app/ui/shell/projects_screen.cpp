#include "ui/shell/projects_screen.h"

#include "core/app_settings.h"
#include "core/backends.h"
#include "core/nolva_theme.h"
#include "core/open_projects.h"
#include "core/project_activity.h"
#include "core/typography.h"
#include "services/api/api_error.h"
#include "services/api/nolva_api_projects.h"
#include "ui/common/error_notice.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_pages.h"
#include "ui/shell/busy_ring.h"
#include "ui/shell/new_project_dialog.h"
#include "ui/shell/settings_host.h"
#include "ui/shell/shell_hooks.h"
#include "ui/shell/shell_icons.h"
#include "ui/shell/shell_telemetry.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int cardHeight = 168;
constexpr int cardMaxWidth = 420;
constexpr int gap = 12;

QString userTitle()
{
    AppSettings *settings = AppSettings::instance();
    if (!settings)
        return QStringLiteral("Проекты — ");
    const QString name = settings->userName();
    return QStringLiteral("Проекты — ") + (name.isEmpty() ? settings->userEmail() : name);
}

QLabel *centred(const QString &text)
{
    auto *label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

QWidget *newsLine(const QString &text, bool compact)
{
    auto *row = new QWidget();
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, compact ? 4 : 8);
    layout->setSpacing(4);
    auto *bullet = new QLabel(QStringLiteral("• "));
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(compact ? 12.5 : 14);
    bullet->setFont(font);
    label->setFont(font);
    layout->addWidget(bullet, 0, Qt::AlignTop);
    layout->addWidget(label, 1, Qt::AlignTop);
    return row;
}

} // namespace

// ---- Model ----

int ProjectsModel::rowCount(const QModelIndex &parent) const
{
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
        return QVariant::fromValue(project);
    case Qt::ToolTipRole: {
        const QString work = ProjectActivity::instance()->workingFor(project.id);
        return work.isEmpty() ? QVariant() : QVariant(work);
    }
    default:
        return {};
    }
}

void ProjectsModel::setProjects(const QList<Project> &projects)
{
    beginResetModel();
    _projects = projects;
    endResetModel();
}

void ProjectsModel::touch()
{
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
    return {status, 0xFF626A75};
}

QList<Project> sortedProjects(QList<Project> projects)
{
    std::stable_sort(projects.begin(), projects.end(), [](const Project &a, const Project &b) {
        const bool da = a.createdAt.isValid();
        const bool db = b.createdAt.isValid();
        if (da != db)
            return da;
        if (da)
            return a.createdAt > b.createdAt;
        return a.name < b.name; // plain character-code order
    });
    return projects;
}

// ---- Card ----

QSize ProjectCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const QWidget *view = option.widget;
    int width = cardMaxWidth;
    if (view) {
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
    const QRectF card = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    p->setPen(QPen(QColor::fromRgba(theme.cardBorder ? theme.cardBorder : tokens.border().rgba()), 1));
    p->setBrush(QColor::fromRgba(theme.cardBackground ? theme.cardBackground : tokens.raised().rgba()));
    if (option.state & QStyle::State_MouseOver)
        p->setBrush(tokens.subtle());
    p->drawRoundedRect(card, 10, 10);

    const QRect inner = option.rect.adjusted(12, 12, -12, -12);
    int y = inner.top();

    // Row 1: name, activity ring, unread badge, status chip.
    QFont chipFont = Typography::font(TextStyle::LabelSmall);
    chipFont.setPointSizeF(11 * 0.75 * 1.33);
    chipFont.setWeight(QFont::DemiBold);
    const StatusChip chip = statusChip(project.status);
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
    const int unread = ShellHooks::instance()->unreadFor(project.id);
    if (unread > 0) {
        QFont badgeFont = chipFont;
        const QString text = QString::number(unread);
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
        p->drawArc(r, 0, 270 * 16);
        right = r.left() - 6;
    }
    QFont titleFont = Typography::font(TextStyle::TitleMedium);
    p->setFont(titleFont);
    p->setPen(tokens.text());
    const QRect nameRect(inner.left(), y, right - inner.left(), 22);
    p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(titleFont).elidedText(project.name, Qt::ElideRight, nameRect.width()));
    y += 26;

    // Row 2: function label and workgroup.
    QFont small = Typography::font(TextStyle::BodySmall);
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
    const QString desc = project.description.simplified();
    QString first = desc;
    QString second;
    if (sm.horizontalAdvance(desc) > inner.width()) {
        int cut = desc.size();
        while (cut > 0 && sm.horizontalAdvance(desc.left(cut)) > inner.width())
            cut = desc.lastIndexOf(QLatin1Char(' '), cut - 1);
        if (cut <= 0)
            cut = qMax(1, int(desc.size() / 2));
        first = desc.left(cut);
        second = sm.elidedText(desc.mid(cut).trimmed(), Qt::ElideRight, inner.width());
    }
    if (y + 16 <= barTop)
        p->drawText(QRect(inner.left(), y, inner.width(), 16), Qt::AlignLeft | Qt::AlignVCenter, first);
    if (!second.isEmpty() && y + 34 <= barTop)
        p->drawText(QRect(inner.left(), y + 17, inner.width(), 16), Qt::AlignLeft | Qt::AlignVCenter, second);

    // Row 4: express mark or stage bar.
    if (project.isExpress()) {
        QFont bolt = small;
        bolt.setPointSizeF(12 * 0.75 * 1.33);
        bolt.setWeight(QFont::DemiBold);
        p->setFont(bolt);
        p->drawPixmap(inner.left(), barTop - 2, shellIcon(ShellIcon::Bolt, 14, NolvaTokens::amber()).pixmap(14, 14));
        p->setPen(NolvaTokens::amber());
        p->drawText(QRect(inner.left() + 16, barTop - 3, 120, 16), Qt::AlignLeft | Qt::AlignVCenter,
                    QStringLiteral("Экспресс"));
    } else {
        const int total = qMax(1, project.stagesTotal);
        const qreal w = (inner.width() - 3.0 * (total - 1)) / total;
        p->setPen(Qt::NoPen);
        for (int i = 1; i <= total; ++i) {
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
    int x = inner.left() + sm.horizontalAdvance(stageText) + 8;
    if (project.stage == 1 && project.openQuestions > 0) {
        p->setPen(NolvaTokens::amber());
        const QString q = QStringLiteral("❓ ") + QString::number(project.openQuestions);
        p->drawText(QRect(x, bottomRow, sm.horizontalAdvance(q) + 4, 16), Qt::AlignLeft | Qt::AlignVCenter, q);
        x += sm.horizontalAdvance(q) + 8;
    }
    int end = inner.right();
    QFont dotFont = small;
    dotFont.setPointSizeF(10 * 0.75 * 1.33);
    const QList<std::pair<QString, QString>> dots
        = {{QStringLiteral("prod"), project.infraProd}, {QStringLiteral("dev"), project.infraDev}};
    for (const auto &[label, state] : dots) {
        p->setFont(dotFont);
        const int lw = QFontMetrics(dotFont).horizontalAdvance(label);
        p->setPen(QColor::fromRgba(0xFF626A75));
        p->drawText(QRect(end - lw, bottomRow, lw + 1, 16), Qt::AlignLeft | Qt::AlignVCenter, label);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor::fromRgba(state == QLatin1String("done") ? 0xFF2A9D67 : 0xFFDBDEE3));
        p->drawEllipse(QRectF(end - lw - 11, bottomRow + 4, 8, 8));
        end -= lw + 18;
    }
    if (!project.customer.isEmpty() && end - x > 20) {
        p->setFont(small);
        p->setPen(QColor::fromRgba(0xFF626A75));
        p->drawText(QRect(x, bottomRow, end - x, 16), Qt::AlignRight | Qt::AlignVCenter,
                    sm.elidedText(project.customer, Qt::ElideRight, end - x));
    }
    p->restore();
}

// ---- Screen ----

ProjectsScreen::ProjectsScreen(OpenProject open, QWidget *parent) : QWidget(parent), _open(std::move(open))
{
    setObjectName(QStringLiteral("projects"));
    const NolvaTokens tokens = NolvaTokens::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget();
    bar->setProperty("nolvaRole", QStringLiteral("titleBar"));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 8, 12, 8);
    _title = new QLabel();
    _title->setObjectName(QStringLiteral("projects.title"));
    _title->setFont(Typography::font(TextStyle::TitleLarge));
    barRow->addWidget(_title, 1);
    auto *standups = new QPushButton(shellIcon(ShellIcon::Group, 16, tokens.primary()), QStringLiteral("Планёрка"));
    standups->setObjectName(QStringLiteral("projects.standups"));
    connect(standups, &QPushButton::clicked, this, [] {
        shell_telemetry::tap(QStringLiteral("projects.standups"));
        const auto page = ShellHooks::instance()->standupsPage;
        if (page && RootNavigator::current())
            RootNavigator::current()->push(page());
    });
    standups->setEnabled(bool(ShellHooks::instance()->standupsPage));
    barRow->addWidget(standups);
    auto *create = new QPushButton(shellIcon(ShellIcon::Plus, 16, Qt::white), QStringLiteral("Создать проект"));
    create->setObjectName(QStringLiteral("projects.create"));
    create->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: white; border: none; border-radius: 6px; padding: 6px 12px; }")
            .arg(NolvaTokens::css(tokens.primary())));
    connect(create, &QPushButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("projects.create"));
        newProject();
    });
    barRow->addWidget(create);
    auto *refreshButton = new QToolButton();
    refreshButton->setObjectName(QStringLiteral("projects.refresh"));
    refreshButton->setToolTip(QStringLiteral("Обновить"));
    refreshButton->setIcon(shellIcon(ShellIcon::Refresh, 18, tokens.muted()));
    refreshButton->setAutoRaise(true);
    connect(refreshButton, &QToolButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("projects.refresh"));
        reload();
    });
    barRow->addWidget(refreshButton);
    column->addWidget(bar);

    _body = new QStackedWidget();
    column->addWidget(_body, 1);

    // error
    auto *errorPage = new QWidget();
    auto *errorLayout = new QVBoxLayout(errorPage);
    _errorNotice = new ErrorNotice(
        CaughtError(QString()), [this] { reload(); }, false);
    _errorNotice->setObjectName(QStringLiteral("projects.error"));
    errorLayout->addStretch(1);
    errorLayout->addWidget(_errorNotice, 0, Qt::AlignHCenter);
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
    auto *globe = new QLabel();
    globe->setPixmap(shellIcon(ShellIcon::Globe, 56, QColor::fromRgba(0xFF1B56CA)).pixmap(56, 56));
    gateLayout->addWidget(globe, 0, Qt::AlignHCenter);
    auto *gateTitle = centred(QStringLiteral("Вы участвуете в проектах как заказчик"));
    QFont gateFont = gateTitle->font();
    gateFont.setPointSizeF(18 * 0.75);
    gateFont.setWeight(QFont::DemiBold);
    gateTitle->setFont(gateFont);
    gateLayout->addWidget(gateTitle);
    auto *gateText = centred(QStringLiteral(
        "Это приложение — рабочее место команды. Кабинет заказчика — на сайте: там макеты, файлы, чат и конференции."));
    gateText->setMaximumWidth(420);
    gateLayout->addWidget(gateText, 0, Qt::AlignHCenter);
    auto *site = new QPushButton(QStringLiteral("Открыть сайт"));
    site->setObjectName(QStringLiteral("projects.site"));
    connect(site, &QPushButton::clicked, this, [] {
        shell_telemetry::tap(QStringLiteral("projects.site"));
        AppSettings *settings = AppSettings::instance();
        const QString url
            = settings && !settings->serverUrl().isEmpty() ? settings->serverUrl() : productionServerUrl();
        QDesktopServices::openUrl(QUrl(url));
    });
    gateLayout->addWidget(site, 0, Qt::AlignHCenter);
    auto *logoutButton = new QPushButton(QStringLiteral("Выйти"));
    logoutButton->setObjectName(QStringLiteral("projects.logout"));
    logoutButton->setFlat(true);
    connect(logoutButton, &QPushButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("projects.logout"));
        logout();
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
    _updateCard = new QFrame();
    _updateCard->setObjectName(QStringLiteral("projects.update"));
    _updateLayout = new QVBoxLayout(_updateCard);
    auto *cardWrap = new QWidget();
    auto *cardWrapLayout = new QVBoxLayout(cardWrap);
    cardWrapLayout->setContentsMargins(12, 12, 12, 0);
    cardWrapLayout->addWidget(_updateCard);
    gridLayout->addWidget(cardWrap);
    _model = new ProjectsModel(this);
    _grid = new QListView();
    _grid->setObjectName(QStringLiteral("projects.grid"));
    _grid->setViewMode(QListView::IconMode);
    _grid->setFlow(QListView::LeftToRight);
    _grid->setWrapping(true);
    _grid->setResizeMode(QListView::Adjust);
    _grid->setMovement(QListView::Static);
    _grid->setSpacing(gap / 2);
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
        if (_open)
            _open(index.data(ProjectsModel::ProjectRole).value<Project>());
    });
    gridLayout->addWidget(_grid, 1);
    _body->addWidget(_gridPage);

    connect(ProjectActivity::instance(), &ProjectActivity::changed, _model, &ProjectsModel::touch);
    connect(ShellHooks::instance(), &ShellHooks::changed, this, [this] {
        _model->touch();
        refreshUpdateCard();
    });
    if (AppSettings *settings = AppSettings::instance())
        connect(settings, &AppSettings::changed, this, [this] { _title->setText(userTitle()); });
    if (const auto flush = ShellHooks::instance()->flushExpressActions)
        flush();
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
    if (!_whatsNewChecked) {
        _whatsNewChecked = true;
        QPointer<ProjectsScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->maybeShowWhatsNew();
        });
    }
}

void ProjectsScreen::refresh()
{
    _title->setText(userTitle());
    if (!_error.isEmpty()) {
        _errorNotice->setError(CaughtError(_error));
        _body->setCurrentIndex(0);
    } else if (!_projects) {
        _body->setCurrentIndex(1);
    } else if (_customerOnly) {
        _body->setCurrentIndex(2);
    } else if (_projects->isEmpty()) {
        _body->setCurrentIndex(3);
    } else {
        refreshUpdateCard();
        _body->setCurrentIndex(4);
    }
}

void ProjectsScreen::refreshUpdateCard()
{
    const auto offerHook = ShellHooks::instance()->updateOffer;
    const std::optional<UpdateOffer> offer = offerHook ? offerHook() : std::nullopt;
    _updateCard->parentWidget()->setVisible(offer.has_value());
    while (QLayoutItem *item = _updateLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    if (!offer)
        return;
    const NolvaTheme theme = NolvaAppearance::installed();
    _updateCard->setStyleSheet(
        QStringLiteral("QFrame#projects\\.update { background: %1; border-radius: 10px; }")
            .arg(NolvaTokens::css(QColor::fromRgba(theme.secondaryContainer ? theme.secondaryContainer : 0xFFE3ECF9))));
    auto *row = new QPushButton();
    row->setObjectName(QStringLiteral("projects.update.open"));
    row->setFlat(true);
    auto *rowLayout = new QHBoxLayout(row);
    auto *icon = new QLabel();
    icon->setPixmap(shellIcon(ShellIcon::Update, 20, NolvaTokens::current().primary()).pixmap(20, 20));
    rowLayout->addWidget(icon);
    auto *texts = new QVBoxLayout();
    texts->addWidget(new QLabel(QStringLiteral("Вышла версия ") + offer->version));
    texts->addWidget(new QLabel(QStringLiteral("Скачать и установить — в настройках")));
    rowLayout->addLayout(texts, 1);
    row->setMinimumHeight(48);
    connect(row, &QPushButton::clicked, this, [] {
        shell_telemetry::tap(QStringLiteral("projects.update"));
        SettingsPanel::open();
    });
    _updateLayout->addWidget(row);
    for (int i = 0; i < qMin(5, int(offer->news.size())); ++i)
        _updateLayout->addWidget(newsLine(offer->news.at(i), true));
    if (offer->news.size() > 5) {
        auto *more = new QLabel(QStringLiteral("…и ещё ") + QString::number(offer->news.size() - 5));
        more->setObjectName(QStringLiteral("projects.update.more"));
        QFont font = more->font();
        font.setPointSizeF(12.5);
        more->setFont(font);
        _updateLayout->addWidget(more);
    }
}

void ProjectsScreen::reload()
{
    load();
}

QCoro::Task<void> ProjectsScreen::load()
{
    QPointer<ProjectsScreen> self(this);
    _error.clear();
    refresh();
    try {
        auto task = NolvaApi::projects();
        const QList<Project> all = co_await std::move(task);
        if (!self)
            co_return;
        QList<Project> kept;
        for (const Project &project : all)
            if (!project.isClient())
                kept << project;
        kept = sortedProjects(kept);
        self->_projects = kept;
        self->_customerOnly = !all.isEmpty() && kept.isEmpty();
        self->_model->setProjects(kept);
        self->refresh();
        OpenProjects::instance()->restore(kept);
    } catch (const ApiError &error) {
        if (self) {
            self->_error = error.text();
            self->refresh();
        }
    } catch (const std::exception &error) {
        if (self) {
            self->_error = QString::fromUtf8(error.what());
            self->refresh();
        }
    } catch (...) {
        if (self) {
            self->_error = QStringLiteral("Неизвестная ошибка");
            self->refresh();
        }
    }
}

QCoro::Task<void> ProjectsScreen::newProject()
{
    QPointer<ProjectsScreen> self(this);
    try {
        auto dialog = showNewProjectDialog(this);
        const std::optional<QString> id = co_await std::move(dialog);
        if (!self || !id)
            co_return;
        auto reloading = self->load();
        co_await std::move(reloading);
        if (!self || !self->_projects)
            co_return;
        for (const Project &project : std::as_const(*self->_projects)) {
            if (project.id == *id || project.slug == *id) {
                if (self->_open)
                    self->_open(project);
                break;
            }
        }
    } catch (...) {
    }
}

QCoro::Task<void> ProjectsScreen::logout()
{
    QPointer<ProjectsScreen> self(this);
    shell_telemetry::flush();
    try {
        if (AppSettings *settings = AppSettings::instance()) {
            auto task = settings->logout();
            co_await std::move(task);
        }
    } catch (...) {
    }
    if (!self)
        co_return;
    if (RootNavigator *navigator = RootNavigator::current(); navigator && navigator->isAncestorOf(self))
        navigator->replaceAll(RootPages::createFirstPage(false));
}

QCoro::Task<void> ProjectsScreen::maybeShowWhatsNew()
{
    QPointer<ProjectsScreen> self(this);
    AppSettings *settings = AppSettings::instance();
    if (!settings)
        co_return;
    const QString version = QStringLiteral(NOLVA_VERSION);
    const QString seen = settings->lastSeenVersion();
    if (seen == version)
        co_return;
    std::optional<QStringList> entry;
    if (!seen.isEmpty()) {
        if (const auto load = ShellHooks::instance()->whatsNew)
            entry = load(version);
    }
    {
        auto mark = settings->setLastSeenVersion(version);
        co_await std::move(mark);
    }
    if (!self || !entry || seen.isEmpty())
        co_return;
    auto *dialog = new QDialog(self);
    dialog->setObjectName(QStringLiteral("whats-new"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Что нового в ") + version);
    auto *layout = new QVBoxLayout(dialog);
    auto *title = new QLabel(dialog->windowTitle());
    title->setFont(Typography::font(TextStyle::TitleLarge));
    layout->addWidget(title);
    auto *scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(460);
    auto *lines = new QWidget();
    auto *linesLayout = new QVBoxLayout(lines);
    for (const QString &line : std::as_const(*entry))
        linesLayout->addWidget(newsLine(line, false));
    scroll->setWidget(lines);
    layout->addWidget(scroll);
    auto *buttons = new QDialogButtonBox();
    auto *ok = buttons->addButton(QStringLiteral("Понятно"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("whats-new.ok"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    shell_telemetry::dialog(dialog, QStringLiteral("whats-new"));
    dialog->open();
}
