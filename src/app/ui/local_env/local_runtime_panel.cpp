/*
 * Draws a collapsible card with the project's local folders and running services, redrawn from
 * state by render(). The constructor builds the header alone, and the body is made by buildBody()
 * the first time render() runs expanded. setExpanded() starts or stops the refresh timer and
 * launches loadFolders(), which finds the folder paths asynchronously, stores them in the panel
 * and renders again. The services are asked for anew on each render, while the folder paths stay
 * as the last successful lookup left them. Later renders change the existing widgets instead of
 * making new ones, with service rows matched by key.
 */
#include "ui/local_env/local_runtime_panel.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "core/project_paths.h"
#include "services/local_env/local_env.h"
#include "ui/common/card_builder.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/link_text.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// What resolveFolders() hands back. An empty mockups path is the sign of failure that
// loadFolders() tests.
struct Folders
{
    QString mockups, designs, chats;
};

// The project's folders; all empty when one cannot be found.
QCoro::Task<Folders> resolveFolders(Project project)
{
    // One try covers the three lookups, so a throw from the last one also drops the two paths
    // already found. The caller gets a full set or an empty one, with no mix. The project is a
    // by-value parameter, so the coroutine keeps its own copy while suspended.
    try {
        // A project without a slug uses its id in that place: id "42" with an empty slug gives
        // mockupsRoot("42", "42"). The chats lookup below gets the slug as it is, even empty.
        auto m = ProjectPaths::mockupsRoot(project.id, project.slug.isEmpty() ? project.id : project.slug);
        const QString mockups = co_await std::move(m);
        auto d = ProjectPaths::designsRoot(project.id);
        const QString designs = co_await std::move(d);
        auto c = ProjectPaths::chatsDir(project.id, project.slug);
        const QString chats = co_await std::move(c);
        co_return Folders{mockups, designs, chats};
    } catch (...) {
    }
    co_return Folders{};
}

} // namespace

// Leaves the card collapsed with no body. The closing render() is what gives the subtitle its
// first text, so it has to come after the label, the toggle and the timer exist.
LocalRuntimePanel::LocalRuntimePanel(const Project &project, QWidget *parent) : QWidget(parent), _project(project)
{
    setObjectName("local-runtime");
    const NolvaTokens tokens = NolvaTokens::of(palette());
    auto *head = new QHBoxLayout;
    head->addWidget(build::icon(QStringLiteral("computer"), 20, tokens.muted()));
    auto *texts = new QVBoxLayout;
    texts->addWidget(build::label(QStringLiteral("Где это работает на этом компьютере"), TextStyle::TitleSmall));
    _subtitle = build::label(QString(), TextStyle::BodySmall, tokens.muted());
    _subtitle->setObjectName("local-runtime.subtitle");
    texts->addWidget(_subtitle);
    head->addLayout(texts, 1);
    _toggle = build::iconButton(QStringLiteral("expand_more"), 20, tokens.muted(), QStringLiteral("Показать"),
                                QStringLiteral("local-runtime.toggle"));
    connect(_toggle, &QToolButton::clicked, this, [this] { setExpanded(!_expanded); });
    head->addWidget(_toggle);

    Card card("local-runtime.card");
    card.fill(tokens.surface()).border(tokens.border()).radius(12).inset(12).spacing(8).add(head);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card.frame());
    // buildBody() later adds the body under the header through this pointer and doesn't check it,
    // so the card's layout has to remain a QVBoxLayout.
    _column = qobject_cast<QVBoxLayout *>(card.layout());

    _timer = new ClockTimer(this);
    _timer->setInterval(refresh);
    // The timer keeps running while an expanded card is hidden, for example on another tab. The
    // visibility check skips the service query and the disk checks for those ticks.
    connect(_timer, &ClockTimer::timeout, this, [this] {
        if (isVisible())
            render();
    });
    // A project folder chosen meanwhile moves the folders: shown at once.
    if (AppSettings *settings = AppSettings::instance())
        connect(settings, &AppSettings::keyChanged, this, [this](const QString &key) {
            // The key is made for this project's id, so a folder chosen for another project is
            // ignored. Calling setExpanded(true) on an open card is deliberate use of its reload
            // effect: it looks the folders up again and redraws at once.
            const AppSettings *s = AppSettings::instance();
            if (_expanded && s && key == s->keyOf(SettingKey::SyncDir, _project.id))
                setExpanded(true);
        });
    render();
}

// Defined here because the header only forward-declares KeyedRows, and the unique_ptr needs the
// complete type to delete it.
LocalRuntimePanel::~LocalRuntimePanel() = default;

bool LocalRuntimePanel::refreshing() const
{
    return _timer->isActive();
}

QString LocalRuntimePanel::subtitle() const
{
    return _subtitle->text();
}

// Runs detached from setExpanded(). The card is already drawn with the earlier paths by the time
// this finishes, hence the render() of its own at the end.
QCoro::Task<void> LocalRuntimePanel::loadFolders()
{
    const CoGuard guard(this);
    auto resolving = resolveFolders(_project);
    const Folders folders = co_await guard(resolving);
    // The guard is tested first because the panel may have been destroyed during the await, and no
    // member may be touched then. A failed lookup returns without assigning, so paths found
    // earlier stay on screen.
    if (!guard || folders.mockups.isEmpty())
        co_return;
    // The three paths are assigned with no suspension between them, so a render can't show a mix
    // of old and new folders.
    _mockups = folders.mockups;
    _designs = folders.designs;
    _chats = folders.chats;
    render();
}

// There is no early return when the value is unchanged, since the settings handler relies on a
// repeated true to reload. Stopping the timer before starting it gives the next tick a full
// interval. Collapsing keeps the paths and the built body for the next opening.
void LocalRuntimePanel::setExpanded(bool expanded)
{
    _expanded = expanded;
    _timer->stop();
    if (expanded) {
        _timer->start();
        detach(loadFolders(), this, QStringLiteral("runtime panel folders"));
    }
    render();
}

namespace {

// Sets a label's text and shows it only while it has one.
void showText(QLabel *label, const QString &text)
{
    // Setting the same text again on each refresh could drop a selection the user has just made,
    // so only a real change reaches the label.
    if (label->text() != text)
        label->setText(text);
    label->setVisible(!text.isEmpty());
}

// Starts hidden because it has no text yet; showText() reveals it once there is a path or an
// address.
QLabel *selectablePath(const QString &name)
{
    auto *l = build::label(QString(), build::monoFont(12), {}, true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setObjectName(name);
    l->hide();
    return l;
}

} // namespace

// A folder of the project: its label, path, description and "Открыть папку".
class LocalRuntimePanel::FolderRow : public QWidget
{
public:
    // The row comes up without a path or description, and showFolder() has to fill it. Since the
    // rows share one object name, the "label" property is what tells them apart.
    explicit FolderRow(const QString &label)
    {
        setObjectName(QStringLiteral("local-runtime.folder"));
        setProperty("label", label);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 2, 0, 2);
        auto *texts = new QVBoxLayout;
        texts->addWidget(build::label(label, TextStyle::BodyMedium));
        _path = selectablePath(QStringLiteral("local-runtime.path"));
        texts->addWidget(_path);
        _description = build::note(QString());
        texts->addWidget(_description);
        row->addLayout(texts, 1);
        _open = build::button(build::Button::Text, QStringLiteral("Открыть папку"),
                              QStringLiteral("local-runtime.open-folder"), QStringLiteral("folder_open"));
        // The lambda reads _shown at the moment of the click, so the button opens the path last
        // given to showFolder(), not one fixed at construction.
        connect(_open, &QPushButton::clicked, this,
                [this] { detach(LocalEnv::reveal(_shown), nullptr, QStringLiteral("reveal")); });
        row->addWidget(_open, 0, Qt::AlignTop);
    }
    // Called on each expanded render, so the disk is checked anew every time. A folder created
    // while the card is open and visible gets its button at the next tick, about 2 s later at
    // most.
    void showFolder(const QString &path, const QString &description)
    {
        _shown = path;
        showText(_path, path);
        if (_description->text() != description)
            _description->setText(description);
        // Only for a folder that is there.
        _open->setVisible(!path.isEmpty() && QFileInfo(path).isDir());
    }

private:
    QString _shown;
    QLabel *_path = nullptr;
    QLabel *_description = nullptr;
    QPushButton *_open = nullptr;
};

// Called once, from render(). The texts that depend on state are left empty here, so render() has
// to go on and fill them in the same pass.
void LocalRuntimePanel::buildBody()
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName("local-runtime.body");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Longer content scrolls inside the card instead of stretching the page.
    scroll->setMaximumHeight(420);
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->addWidget(build::label(QStringLiteral("Папки"), TextStyle::TitleSmall));
    // The order is a contract with render(), which addresses the rows by index: 0 project folder,
    // 1 mockups, 2 designs, 3 chats. A label inserted or moved here needs the same change there.
    for (const QString &label :
         {QStringLiteral("Папка проекта (код и docs/)"), QStringLiteral("Рабочая папка прототипов и дизайна"),
          QStringLiteral("Скачанные макеты"), QStringLiteral("Чаты агента")}) {
        auto *row = new FolderRow(label);
        _folderRows << row;
        column->addWidget(row);
    }
    _dataNote = build::note(QString());
    column->addWidget(_dataNote);
    column->addWidget(build::label(QStringLiteral("Службы Helper"), TextStyle::TitleSmall));
    _none = build::note(QStringLiteral("Сейчас ничего не запущено. Показ прототипа или дизайна поднимает сервер на "
                                       "127.0.0.1 со случайным портом, когда вы открываете их в браузере."));
    _none->setObjectName("local-runtime.none");
    column->addWidget(_none);
    // A nested layout given to KeyedRows alone, so service rows come and go between the notes
    // above and the closing note below without disturbing either.
    auto *services = new QVBoxLayout;
    services->setContentsMargins(0, 0, 0, 0);
    column->addLayout(services);
    _serviceRows = std::make_unique<KeyedRows>(services);
    column->addWidget(build::note(QStringLiteral("Серверы Helper слушают только 127.0.0.1 — с других компьютеров их "
                                                 "не видно (кроме показа заказчику через туннель). Закрытие Helper "
                                                 "гасит службы и агентов.")));
    scroll->setWidget(inner);
    // A non-null _body also tells render() that the body has been built.
    _body = scroll;
    _column->addWidget(scroll);
}

// Safe to call at any time after construction, expanded or not. Collapsed, it updates the subtitle
// and tooltip and stops there.
void LocalRuntimePanel::render()
{
    ++_renders;
    // Asked for even when collapsed, because the subtitle names the running services.
    const QList<RuntimeService> services = RuntimeServices::of(_project);
    QStringList titles;
    for (const RuntimeService &s : services)
        titles << s.title;
    // Two services titled A and B give "Запущено: 2 — A, B".
    const QString subtitle = services.isEmpty() ? QStringLiteral("Папки проекта и службы Helper — ничего не запущено")
                                                : QStringLiteral("Запущено: ") + QString::number(services.size())
            + QStringLiteral(" — ") + titles.join(QStringLiteral(", "));
    if (_subtitle->text() != subtitle)
        _subtitle->setText(subtitle);
    _toggle->setToolTip(_expanded ? QStringLiteral("Свернуть") : QStringLiteral("Показать"));
    // The body is hidden rather than deleted, and before the first opening there is none to hide.
    if (!_expanded) {
        if (_body)
            _body->hide();
        return;
    }
    // Built on the first opening, then updated in place: the scroll
    // position, a selection in a path and a press under way survive.
    if (!_body)
        buildBody();
    _body->show();
    // Read from the settings on each render instead of through loadFolders(), so this row is right
    // even before the lookup finishes or when it fails.
    const QString projectFolder = AppSettings::instance() ? AppSettings::instance()->syncDir(_project.id) : QString();
    _folderRows.at(0)->showFolder(projectFolder,
                                  projectFolder.isEmpty() ? QStringLiteral("Не выбрана — выбирается во «Файлах».")
                                                          : QStringLiteral("Сюда синхронизируется репозиторий."));
    _folderRows.at(1)->showFolder(_mockups,
                                  QStringLiteral("Здесь агент собирает прототип; у каждого компонента своя "
                                                 "подпапка, варианты дизайна — в design-A, design-B…"));
    _folderRows.at(2)->showFolder(_designs,
                                  QStringLiteral("Копии макетов для показа в браузере: одна версия — одна папка."));
    _folderRows.at(3)->showFolder(_chats, QStringLiteral("История чатов «Кодинга»; помощники — в lanes/."));
    const QString note = projectFolder.isEmpty()
        ? QStringLiteral("Папки проекта нет — данные Helper в служебной папке приложения. Когда папку выберут, они "
                         "переедут в её .nolva/.")
        : QStringLiteral("Данные Helper по проекту — в .nolva/ папки проекта (мимо git).");
    if (_dataNote->text() != note)
        _dataNote->setText(note);
    _none->setVisible(services.isEmpty());
    QList<KeyedRows::Row> rows;
    // Counts equal title and address pairs to keep the row keys unique: three identical services
    // get the keys base, base#1 and base#2.
    QHash<QString, int> seen;
    for (const RuntimeService &s : services) {
        // The separator keeps "AB" + "1" apart from "A" + "B1". With the address in the key, a
        // service that returns on another port gets a new row, which it needs because the address
        // label and buttons are fixed when the row is built.
        const QString base = s.title + QLatin1Char('\x1f') + s.address;
        const int n = seen[base]++;
        KeyedRows::Row row;
        row.key = n == 0 ? base : base + QLatin1Char('#') + QString::number(n);
        // The service is captured by value, as the list it comes from is gone when render()
        // returns.
        row.build = [this, s] { return serviceRow(s); };
        // Title and address are part of the key, so for a kept row only the description can
        // differ.
        row.update = [s](QWidget *w) {
            if (auto *description = w->findChild<QLabel *>(QStringLiteral("local-runtime.description")))
                showText(description, s.description);
        };
        rows << row;
    }
    _serviceRows->setRows(rows);
}

// Builds the fixed parts of a row. The description label stays empty and gets its object name so
// that the update function in render() can find and fill it.
QWidget *LocalRuntimePanel::serviceRow(const RuntimeService &s)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("local-runtime.service"));
    w->setProperty("title", s.title);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 2, 0, 2);
    row->addWidget(build::icon(QStringLiteral("circle"), 10, NolvaTokens::green()), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->addWidget(build::label(s.title, TextStyle::BodyMedium));
    // A service without an address gets neither the address label nor the buttons below.
    if (!s.address.isEmpty()) {
        auto *a = selectablePath(QStringLiteral("local-runtime.address"));
        showText(a, s.address);
        texts->addWidget(a);
    }
    auto *description = build::note(QString());
    description->setObjectName(QStringLiteral("local-runtime.description"));
    texts->addWidget(description);
    row->addLayout(texts, 1);
    if (!s.address.isEmpty()) {
        const QString address = s.address;
        auto *copy = build::iconButton(QStringLiteral("content_copy"), 16, NolvaTokens::grey(),
                                       QStringLiteral("Скопировать адрес"), QStringLiteral("local-runtime.copy"));
        connect(copy, &QToolButton::clicked, this, [address] { QApplication::clipboard()->setText(address); });
        row->addWidget(copy, 0, Qt::AlignTop);
        if (address.startsWith(QLatin1String("http"))) {
            auto *open
                = build::button(build::Button::Text, QStringLiteral("Открыть"), QStringLiteral("local-runtime.open"));
            connect(open, &QPushButton::clicked, this, [address] { LinkText::openSafely(QUrl(address)); });
            row->addWidget(open, 0, Qt::AlignTop);
        }
    }
    return w;
}
