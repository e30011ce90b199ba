/*
 * Shows a project's versions as a scrolling column of cards and runs the actions offered on them.
 * ArtifactsState holds the data: each change signal leads to render, which updates the head and
 * hands the version list to placeCards. Only cards near the visible part exist as widgets; the
 * heights of the others are estimated, and showCards measures, reuses and positions cards as the
 * view moves or resizes. The actions are coroutines that ask through a dialog, check that the
 * screen is still alive, and then call the state.
 */
#include "ui/hosting/artifacts_screen.h"
#include "ui/common/telemetry_watch.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/hosting/artifact_links_dialog.h"
#include "ui/hosting/artifacts_dialogs.h"
#include "ui/hosting/hosting_widgets.h"
#include "ui/hosting/version_card.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <QPointer>

#include <memory>

namespace {

using HostingWidgets::banner;
using HostingWidgets::showText;
using HostingWidgets::tint;

} // namespace

// ---- the screen ----------------------------------------------------------

ArtifactsScreen::ArtifactsScreen(const ProjectTabContext &context, QWidget *parent)
    : QWidget(parent), _project(context.project)
{
    // The widgets are all built before the state's signal is connected and render is called,
    // because render and showCards use them without null checks. Loading starts last, so its
    // changes already reach render.
    setObjectName(QStringLiteral("artifacts"));
    _state = new ArtifactsState(_project, this);
    const NolvaTokens tokens = NolvaTokens::current();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(this);
    outer->addWidget(_pages);

    auto *loadingPage = new QWidget(_pages);
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    _ring = new BusySpinner(32, NolvaTokens::blue(), loadingPage);
    _ring->setObjectName(QStringLiteral("artifacts.loading"));
    loadingLayout->addWidget(_ring, 0, Qt::AlignCenter);
    _pages->addWidget(loadingPage);

    auto *scroll = new QScrollArea(_pages);
    _scroll = scroll;
    scroll->setObjectName(QStringLiteral("artifacts.scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto *head = new QHBoxLayout;
    head->addWidget(build::icon(QStringLiteral("inventory_2"), 22, tokens.muted()));
    head->addWidget(build::label(QStringLiteral("Артефакты"), TextStyle::TitleLarge), 1);
    _newRing = new BusySpinner(16, NolvaTokens::blue(), content);
    _newRing->hide();
    head->addWidget(_newRing);
    _new = build::button(build::Button::Filled, QStringLiteral("Новая версия"), QStringLiteral("artifacts.version.new"),
                         QStringLiteral("add"));
    connect(_new, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("artifacts.version.new"), [this] {
                detach(newVersion(), this, QStringLiteral("artifacts new version"));
            }));
    head->addWidget(_new);
    QToolButton *refresh = build::iconButton(QStringLiteral("refresh"), 20, tokens.muted(), QStringLiteral("Обновить"),
                                             QStringLiteral("artifacts.refresh"));
    connect(refresh, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("artifacts.refresh"), [this] {
                detach(_state->load(), _state, QStringLiteral("artifacts load"));
            }));
    head->addWidget(refresh);
    column->addLayout(head);

    _caption = build::label({}, TextStyle::BodySmall, tokens.muted(), true);
    _caption->setObjectName(QStringLiteral("artifacts.caption"));
    column->addWidget(_caption);
    _error = banner(NolvaTokens::red(), QStringLiteral("artifacts.error"));
    column->addWidget(_error);
    _notice = banner(NolvaTokens::green(), QStringLiteral("artifacts.notice"));
    column->addWidget(_notice);

    _devBox = new QFrame(content);
    _devBox->setObjectName(QStringLiteral("artifacts.dev"));
    // The dot in the object name is escaped in the selector; without the backslash a style sheet
    // reads ".dev" as a class and the rule wouldn't match this frame.
    _devBox->setStyleSheet(tint(QStringLiteral("QFrame#artifacts\\.dev"), NolvaTokens::amber(), 28));
    auto *dev = new QHBoxLayout(_devBox);
    dev->addWidget(build::icon(QStringLiteral("swap_horiz"), 20, NolvaTokens::amber()));
    _devText = build::label({}, TextStyle::BodySmall, {}, true);
    _devText->setObjectName(QStringLiteral("artifacts.dev.text"));
    // The text includes a version label, which is shown literally even if it looks like markup.
    _devText->setTextFormat(Qt::PlainText);
    dev->addWidget(_devText, 1);
    _devReset
        = build::button(build::Button::Outlined, QStringLiteral("Вернуть dev"), QStringLiteral("artifacts.dev-reset"));
    connect(_devReset, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("artifacts.dev-reset"), [this] {
                detach(_state->resetDev(), _state, QStringLiteral("artifacts dev reset"));
            }));
    dev->addWidget(_devReset);
    _devBox->hide();
    column->addWidget(_devBox);

    column->addWidget(build::label(QStringLiteral("Версии"), TextStyle::TitleMedium));
    column->addWidget(build::note(QStringLiteral("Версию с меткой можно запустить на этой машине, пока в папке проекта "
                                                 "готовится следующая: у неё своя копия кода, свои порты и своя база с "
                                                 "демо-данными.")));
    _empty = build::label(QStringLiteral("Версий ещё нет. Зафиксируйте версию экспресса, выпустите релиз или заведите "
                                         "версию кнопкой «Новая версия»."),
                          TextStyle::BodyMedium, tokens.muted(), true);
    _empty->setObjectName(QStringLiteral("artifacts.empty"));
    column->addWidget(_empty);
    _column = new QWidget(content);
    _column->setObjectName(QStringLiteral("artifacts.versions"));
    // The column has no layout: showCards sets its height and the place of each card. The filter
    // reports its resizes, since a new width makes the measured heights invalid.
    _column->installEventFilter(this);
    column->addWidget(_column);
    column->addStretch(1);
    scroll->setWidget(content);
    _pages->addWidget(scroll);
    // The cards that come into view are given before the view is drawn.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { showCards(); });
    // Range changes come while layouts are still being worked out, so they are queued, unlike
    // scrolling just above, which is handled at once.
    connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ArtifactsScreen::queueShowCards);

    connect(_state, &ArtifactsState::changed, this, &ArtifactsScreen::render);
    render();
    detach(_state->load(), _state, QStringLiteral("artifacts load"));
}

ArtifactsScreen::~ArtifactsScreen() = default;

// Accepts calls by name: "scheduleLoad" leaves the timing to the state, "load" and "reload" both
// read now. Other names are ignored and the arguments aren't used.
void ArtifactsScreen::projectCall(const QString &op, const QJsonObject &)
{
    if (op == QLatin1String("scheduleLoad"))
        _state->scheduleLoad();
    else if (op == QLatin1String("load") || op == QLatin1String("reload"))
        detach(_state->load(), _state, QStringLiteral("artifacts load"));
}

// Redraws everything from the state, so it can be called at any time and any number of times.
// While loading, only the spinner page is updated; the cards stay as they were until a render with
// loading over.
void ArtifactsScreen::render()
{
    const bool loading = _state->loading();
    _pages->setCurrentIndex(loading ? 0 : 1);
    _ring->setRunning(loading);
    if (loading)
        return;
    // The name of the operation under way, empty when idle. Any operation disables the buttons for
    // a new version and for the dev reset, but only "new" turns the ring in the head.
    const QString busy = _state->busy();
    _new->setEnabled(busy.isEmpty());
    _newRing->setVisible(busy == QLatin1String("new"));
    _newRing->setRunning(busy == QLatin1String("new"));
    _caption->setText(QStringLiteral("Версии продукта: метка в git, сборки клиентов по ней, промо-материалы и файлы. "
                                     "Заказчику — ссылкой на прямое скачивание. Хранилище: %1.")
                          .arg(_state->storage() == QLatin1String("s3") ? QStringLiteral("S3 Nolva")
                                                                        : QStringLiteral("диск платформы")));
    showText(_error, _state->error());
    showText(_notice, _state->notice());
    const DevVersion dev = _state->devVersion();
    _devBox->setVisible(dev.present);
    _devText->setText(
        QStringLiteral("dev сейчас показывает версию %1, а не текущую разработку. Новая сборка dev выкатит "
                       "разработку поверх.")
            .arg(dev.label));
    _devReset->setEnabled(busy.isEmpty());

    const QList<ArtifactVersion> versions = _state->versions();
    _empty->setVisible(versions.isEmpty());
    placeCards(versions);
}

namespace {

// Each height in _heights includes this gap, while those in _measured and _byRows don't. Every
// passage from one to the other has to add or subtract it.
constexpr int kCardGap = 10;

// The rows a card draws besides its head: files, their kinds' headings
// and the documents.
int rowsOf(const ArtifactVersion &version)
{
    // Collects the distinct kinds, as each adds one heading. Three files of two kinds with no
    // documents make 3 + 2 + 1 = 6 rows: an empty document list still counts as one.
    QSet<QString> kinds;
    for (const Artifact &a : version.artifacts)
        kinds.insert(a.kind);
    return int(version.artifacts.size() + kinds.size()) + std::max<int>(1, int(version.docs.size()));
}

} // namespace

// Guesses the height of a card that hasn't been measured, without the gap. The sources are tried
// from best to worst: a measured card with as many rows, the measured card with the nearest row
// count, then a fixed formula.
int ArtifactsScreen::estimateCard(const ArtifactVersion &version) const
{
    const int rows = rowsOf(version);
    if (const auto it = _byRows.constFind(rows); it != _byRows.constEnd())
        return *it;
    // A card of another shape: the nearest one measured, by a row's height.
    int nearest = -1;
    // Finds the measured row count closest to this one; on a tie the first one met stays.
    for (auto it = _byRows.constBegin(); it != _byRows.constEnd(); ++it)
        if (nearest < 0 || std::abs(it.key() - rows) < std::abs(nearest - rows))
            nearest = it.key();
    // Each row of difference counts as 40 pixels. With 4 rows measured at 260, a card of 6 rows is
    // guessed at 260 + 2 * 40 = 340. The floor of 80 matters going down: from 10 rows at 300, a
    // card of 2 rows would come out at -20.
    if (nearest >= 0)
        return std::max(80, _byRows.value(nearest) + (rows - nearest) * 40);
    // Nothing has been measured yet at this width: 6 rows give 200 + 240 = 440.
    return 200 + rows * 40;
}

// Takes over a new version list. _versions, _ids and _heights are parallel, with one index meaning
// the same version in all three, so they are replaced together before showCards runs.
void ArtifactsScreen::placeCards(const QList<ArtifactVersion> &versions)
{
    _versions = versions;
    _ids.clear();
    std::vector<int> heights;
    heights.reserve(size_t(versions.size()));
    for (const ArtifactVersion &v : versions) {
        const QString &id = v.id;
        _ids << id;
        // A height measured earlier is kept across reloads by version id. It may be out of date if
        // the version's record has changed, but showCards measures the cards near the view again
        // and corrects it.
        heights.push_back(_measured.value(id, estimateCard(v)) + kCardGap);
    }
    _heights.assign(std::move(heights));
    // The cards of versions still listed show their new records; the rest
    // are kept for others.
    QHash<QString, qsizetype> at;
    // Maps each id to its new row, so the pass over the shown cards needn't search the list for
    // every card.
    for (qsizetype i = 0; i < _ids.size(); ++i)
        at.insert(_ids.at(i), i);
    // erase() already returns the next iterator, so only the branch that keeps a card advances it.
    for (auto it = _shown.begin(); it != _shown.end();) {
        if (const auto row = at.constFind(it.key()); row != at.constEnd()) {
            it.value()->update(_versions.at(*row));
            ++it;
        } else {
            it.value()->hide();
            it.value()->release();
            _spare << it.value();
            it = _shown.erase(it);
        }
    }
    showCards();
}

// Gathers any number of requests into one showCards call from the event loop. This suits callers
// in the middle of a layout or resize, where measuring cards straight away would be too early.
void ArtifactsScreen::queueShowCards()
{
    if (_showQueued)
        return;
    _showQueued = true;
    // Passing this as the context drops the queued call if the screen is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the call, so a request that arrives while showCards is running queues
            // a fresh pass instead of being lost.
            _showQueued = false;
            showCards();
        },
        Qt::QueuedConnection);
}

// Brings the widgets in line with the scroll position: pick the rows near the view, retire cards
// outside them, fill and measure those inside, then set the column's height, the cards' places and
// the scroll value.
void ArtifactsScreen::showCards()
{
    // showCards changes the scroll value and range itself, and valueChanged calls straight back
    // into it; the flag stops that recursion. While loading there is nothing to place, and
    // placeCards calls again afterwards.
    if (_showing || _state->loading())
        return;
    // Must be reset on each way out. There is no return between here and the end; one added
    // without clearing the flag would stop the cards from ever being updated again.
    _showing = true;
    const int width = _column->width();
    const int n = _heights.count();
    // A width of 0 means the column hasn't been laid out yet, so nothing is thrown away or
    // measured for it.
    if (width != _cardWidth && width > 0) {
        // Heights measured at another width no longer hold.
        _cardWidth = width;
        _measured.clear();
        _byRows.clear();
        // With both caches just emptied, these estimates all come from the fixed formula until
        // cards are measured at the new width.
        std::vector<int> heights;
        heights.reserve(size_t(n));
        for (const ArtifactVersion &v : std::as_const(_versions))
            heights.push_back(estimateCard(v) + kCardGap);
        _heights.assign(std::move(heights));
    }
    QScrollBar *bar = _scroll->verticalScrollBar();
    const int view = _scroll->viewport()->height();
    const int columnTop = _column->y();
    // The card at the view's top keeps its place while cards around it are
    // measured.
    qint64 y = bar->value() - columnTop;
    int anchor = -1;
    qint64 anchorOffset = 0;
    // From here y is a position inside the column, not in the whole scrolled content. With the
    // column at 220 and the bar at 700, y is 480; with 310 per row that is row 1, 170 below its
    // top. At y of 0 or less the head is still in view and no card needs to be held.
    if (n > 0 && y > 0) {
        anchor = _heights.rowAt(y);
        anchorOffset = y - _heights.top(anchor);
    }
    // An empty range, which stays so when there are no versions or no width.
    int first = 0;
    int last = -1;
    // Measuring changes heights, which can bring other rows into the window, so the choice is
    // repeated until a pass changes nothing. The limit of four passes keeps this bounded even if
    // heights don't settle.
    for (int pass = 0; pass < 4 && n > 0 && width > 0; ++pass) {
        // The window reaches half a view beyond each edge: for a view of 600 at y = 1000 it runs
        // from 700 to 1900. The lower end may lie past the last card, and the loop below relies on
        // rowAt still giving a valid row there.
        first = _heights.rowAt(std::max<qint64>(0, y - view / 2));
        last = _heights.rowAt(y + view + view / 2);
        for (auto it = _shown.begin(); it != _shown.end();) {
            // The search starts a little before the window to avoid scanning a long list from its
            // beginning. A card further up isn't found and gives -1, which fails the range test
            // just as a row outside the window does, so it is retired either way.
            const qsizetype row = _ids.indexOf(it.key(), std::max(0, first - 8));
            if (row >= first && row <= last) {
                ++it;
                continue;
            }
            // Cards are retired before the window is filled, so those that have just left it can
            // be reused in the same pass.
            it.value()->hide();
            it.value()->release();
            _spare << it.value();
            it = _shown.erase(it);
        }
        bool changed = false;
        for (int row = first; row <= last; ++row) {
            const QString &id = _ids.at(row);
            VersionCard *card = _shown.value(id);
            if (!card) {
                if (_spare.isEmpty()) {
                    card = new VersionCard(this, _column);
                    // Installed once, when the card is made; a reused card still has the filter.
                    card->installEventFilter(this);
                } else {
                    card = _spare.takeLast();
                }
                // A reused card still has another version's content, so it must get its new record
                // before it is measured.
                card->update(_versions.at(row));
                _shown.insert(id, card);
            }
            // A card whose height depends on its width is measured at the column's real width; its
            // size hint alone could be wrong for wrapped text.
            const int h = card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
            _measured.insert(id, h);
            // The latest card measured with this row count becomes the model for unmeasured ones,
            // so estimates improve as the user scrolls.
            _byRows.insert(rowsOf(_versions.at(row)), h);
            if (h + kCardGap != _heights.height(row)) {
                _heights.set(row, h + kCardGap, true);
                changed = true;
            }
        }
        // If rows above the anchor turned out shorter or taller, its top has moved, and y moves
        // with it. In the example above, row 0 shrinking from 310 to 260 takes y from 480 to 430,
        // and the same card stays at the view's top.
        if (anchor >= 0)
            y = _heights.top(anchor) + anchorOffset;
        if (!changed)
            break;
    }
    // Only what a screenful needs is kept for reuse.
    while (_spare.size() > 4)
        _spare.takeLast()->deleteLater();
    // The last card has no gap after it: three rows of 310 give 930 - 10 = 920. With no rows the
    // subtraction would give -10, hence the floor of 0.
    const int total = int(std::max<qint64>(0, _heights.total() - kCardGap));
    if (_column->height() != total) {
        _column->setFixedHeight(total);
        // The scroll range follows now, so the view can keep its place.
        _scroll->widget()->layout()->activate();
        // Delivers the pending layout requests now instead of on return to the event loop.
        // Otherwise the bar would still have its old maximum and could cut off the value set
        // below. Requests that reach eventFilter during this only queue another pass.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    for (auto it = _shown.constBegin(); it != _shown.constEnd(); ++it) {
        // After the passes each shown card lies inside the window, so the search can start at its
        // first row.
        const int row = int(_ids.indexOf(it.key(), std::max(0, first)));
        // The gap is taken off the card's height and left empty under it: a row at 310 with height
        // 310 gets a card of 300, and the next starts at 620. The place is set before show(), so a
        // card doesn't appear at its old position.
        it.value()->setGeometry(0, int(_heights.top(row)), width, _heights.height(row) - kCardGap);
        it.value()->show();
    }
    // Without an anchor the bar is left alone. Setting it emits valueChanged, which the flag,
    // still set here, turns into a no-op.
    if (anchor >= 0 && bar->value() != columnTop + y)
        bar->setValue(int(columnTop + y));
    _showing = false;
}

// Only watches: it notices layout requests of the column's children and resizes of the column
// itself, and queues a pass for both.
bool ArtifactsScreen::eventFilter(QObject *watched, QEvent *event)
{
    // A card that grows or shrinks (a section opened, a run started) moves
    // the cards below it.
    if (event->type() == QEvent::LayoutRequest && watched->parent() == _column)
        queueShowCards();
    else if (watched == _column && event->type() == QEvent::Resize)
        queueShowCards();
    // The event always goes on to the base class, so the cards and the column still handle it
    // themselves.
    return QWidget::eventFilter(watched, event);
}

// The actions' shared yes/no question. It answers false also when the screen has gone while the
// question was open, so a caller can't take a late yes as leave to act.
QCoro::Task<bool> ArtifactsScreen::confirm(QString title, QString body, QString yes, QString dialogId, bool danger)
{
    const CoGuard guard(this);
    auto asking = ArtifactsDialogs::confirm(window(), std::move(title), std::move(body), std::move(yes),
                                            std::move(dialogId), danger);
    const bool yesPressed = co_await guard.outlive(asking);
    co_return guard &&yesPressed;
}

// Shows the pattern of the actions below: guard the screen, ask, test the guard again before using
// any member, then call the state. Each task is held in a local, so it lives in the coroutine's
// frame for the whole await.
QCoro::Task<void> ArtifactsScreen::newVersion()
{
    const CoGuard guard(this);
    auto asking = ArtifactsDialogs::newVersionLabel(window());
    const QString label = co_await guard.outlive(asking);
    if (!guard || label.isEmpty())
        co_return;
    auto creating = _state->createVersion(label);
    co_await guard(creating);
}

// The artifact is a copy on purpose, as in the other actions: a reload while the dialog is open
// replaces _versions, and a reference into the old list would dangle.
QCoro::Task<void> ArtifactsScreen::download(Artifact artifact)
{
    const CoGuard guard(this);
    auto asking = ArtifactsDialogs::savePath(window(), artifact.fileName);
    const QString path = co_await guard(asking);
    if (!guard || path.isEmpty())
        co_return;
    auto downloading = _state->download(artifact, path);
    co_await guard(downloading);
}

QCoro::Task<void> ArtifactsScreen::remove(Artifact artifact)
{
    const CoGuard guard(this);
    auto asking
        = confirm(QStringLiteral("Удалить файл?"),
                  QStringLiteral("«%1» удалится из хранилища, ссылки на него перестанут работать.").arg(artifact.title),
                  QStringLiteral("Удалить"), QStringLiteral("artifact-delete"), true);
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    auto removing = _state->deleteArtifact(artifact);
    co_await guard(removing);
}

// Asks two things in turn, the files and then their kind; cancelling either sends nothing. The one
// kind chosen applies to all the files picked.
QCoro::Task<void> ArtifactsScreen::upload(ArtifactVersion version)
{
    const CoGuard guard(this);
    auto picking = ArtifactsDialogs::pickFiles(window());
    const QStringList files = co_await guard(picking);
    if (!guard || files.isEmpty())
        co_return;
    auto choosing = ArtifactsDialogs::fileKind(window());
    const QString kind = co_await guard.outlive(choosing);
    if (!guard || kind.isEmpty())
        co_return;
    auto sending = _state->upload(version, files, kind);
    co_await guard(sending);
}

QCoro::Task<void> ArtifactsScreen::toDev(ArtifactVersion version)
{
    const CoGuard guard(this);
    const QString label = version.label;
    auto asking = confirm(
        QStringLiteral("Показать на dev версию %1?").arg(label),
        QStringLiteral(
            "Сервисы dev переключатся на образы версии %1 — за секунды, без пересборки. База dev останется той "
            "же: если новая версия уже поменяла её устройство, старая может работать с ошибками. Для честного "
            "сравнения — «Версия рядом» со своей базой. Вернуть — кнопкой «Вернуть dev».")
            .arg(label),
        QStringLiteral("Переключить"));
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    auto switching = _state->toDev(version);
    co_await guard(switching);
}

QCoro::Task<void> ArtifactsScreen::previewUp(ArtifactVersion version)
{
    const CoGuard guard(this);
    auto asking = confirm(QStringLiteral("Поднять версию %1 рядом?").arg(version.label),
                          QStringLiteral("В кластере появится отдельное окружение со своим адресом и своей пустой "
                                         "базой: старая и новая версии будут открыты одновременно. Оно занимает "
                                         "ресурсы проекта — уберите его, когда показ закончится."),
                          QStringLiteral("Поднять"));
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    auto raising = _state->previewUp(version);
    co_await guard(raising);
}

QCoro::Task<void> ArtifactsScreen::removeLocal(ArtifactVersion version)
{
    const CoGuard guard(this);
    // Checked before the question, so the user isn't asked to confirm a removal that the state
    // wouldn't allow.
    if (!_state->mayRemoveLocal(version))
        co_return;
    const QString label = version.label;
    auto asking = confirm(QStringLiteral("Убрать копию версии %1?").arg(label),
                          QStringLiteral("Её запуск остановится, папка с копией кода удалится. Метка в git и файлы "
                                         "версии остаются — запустить её снова можно в любой момент."),
                          QStringLiteral("Убрать"));
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    auto removing = _state->removeLocal(version);
    co_await guard(removing);
}

QCoro::Task<void> ArtifactsScreen::share(Artifact artifact)
{
    const CoGuard guard(this);
    // The dialog's change callback holds a guarded pointer to the state instead of this, so a
    // change reported after the state is gone does nothing. The capture is read only before the
    // callback's own await; it should stay so, because captures belong to the lambda object and
    // not to the coroutine's frame.
    const QPointer<ArtifactsState> state(_state);
    auto *dialog = new ArtifactLinksDialog(
        _project.id, artifact,
        [state]() -> QCoro::Task<void> {
            if (state) {
                auto t = state->load();
                co_await std::move(t);
            }
        },
        window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("artifact-links"));
    auto wait = awaitDialog(dialog);
    co_await guard.outlive(wait);
    if (!guard)
        co_return;
    // The list is read again however the dialog was closed, with or without changes to the links.
    auto reading = _state->load();
    co_await guard(reading);
}

void ArtifactsScreen::readDoc(const QString &versionId, const VersionDoc &doc)
{
    // The reading is started here and its task handed over, so the window can open before the text
    // has arrived. Errors in it are shown in that window, not in this screen's banner.
    ArtifactsDialogs::showDoc(window(), ArtifactsState::readDoc(_project.id, versionId, doc.id), doc);
}

QCoro::Task<void> ArtifactsScreen::compareDocs(ArtifactVersion version)
{
    const CoGuard guard(this);
    auto reading = _state->versionDocs(version);
    const std::optional<VersionDocsComparison> answer = co_await guard(reading);
    // No answer ends the action. An answer without documents still opens the dialog, which then
    // says that the version has no snapshot.
    if (!guard || !answer)
        co_return;
    auto asking = ArtifactsDialogs::docsToRestore(window(), version, *answer);
    const QStringList chosen = co_await guard.outlive(asking);
    if (!guard || chosen.isEmpty())
        co_return;
    auto restoring = _state->restoreDocs(version, chosen);
    co_await guard(restoring);
}

QCoro::Task<void> ArtifactsScreen::startPath(ArtifactVersion version)
{
    const CoGuard guard(this);
    auto naming = ArtifactsDialogs::pathName(window(), version.label);
    const std::optional<QString> name = co_await guard.outlive(naming);
    // Only a missing name means cancelled; an empty one goes on to startPath as it is.
    if (!guard || !name)
        co_return;
    auto starting = _state->startPath(version, *name);
    const std::optional<QString> branch = co_await guard(starting);
    if (!guard || !branch)
        co_return;
    AppSettings *settings = AppSettings::instance();
    // The branch exists by now. Switching is offered only when the project has a local folder set;
    // without one the action is complete here, and declining the question leaves the new branch in
    // place too.
    if (!settings || settings->syncDir(_project.id).isEmpty())
        co_return;
    auto asking
        = confirm(QStringLiteral("Переключить папку на %1?").arg(*branch),
                  QStringLiteral("Ваша незакоммиченная работа сперва ляжет коммитом в нынешнюю ветку — ничего не "
                                 "потеряется. Вернуться — «Файлы» → «Репозиторий» → ветка."),
                  QStringLiteral("Переключить"));
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    auto switching = _state->switchFolder(version, *branch);
    co_await guard(switching);
}
