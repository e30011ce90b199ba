#include "ui/local_env/local_runtime_panel.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "core/project_paths.h"
#include "services/local_env/local_env.h"
#include "ui/common/card_builder.h"
#include "ui/common/link_text.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

struct Folders
{
    QString mockups, designs, chats;
};

// The project's folders; all empty when one cannot be found.
QCoro::Task<Folders> resolveFolders(Project project)
{
    try {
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
    _column = qobject_cast<QVBoxLayout *>(card.layout());

    _timer = new ClockTimer(this);
    _timer->setInterval(refresh);
    connect(_timer, &ClockTimer::timeout, this, [this] {
        if (isVisible())
            render();
    });
    // A project folder chosen meanwhile moves the folders: shown at once.
    if (AppSettings *settings = AppSettings::instance())
        connect(settings, &AppSettings::keyChanged, this, [this](const QString &key) {
            const AppSettings *s = AppSettings::instance();
            if (_expanded && s && key == s->keyOf(SettingKey::SyncDir, _project.id))
                setExpanded(true);
        });
    render();
}

bool LocalRuntimePanel::refreshing() const
{
    return _timer->isActive();
}

QString LocalRuntimePanel::subtitle() const
{
    return _subtitle->text();
}

QCoro::Task<void> LocalRuntimePanel::loadFolders()
{
    const CoGuard guard(this);
    auto resolving = resolveFolders(_project);
    const Folders folders = co_await guard(resolving);
    if (!guard || folders.mockups.isEmpty())
        co_return;
    _mockups = folders.mockups;
    _designs = folders.designs;
    _chats = folders.chats;
    render();
}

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

void LocalRuntimePanel::render()
{
    ++_renders;
    const QList<RuntimeService> services = RuntimeServices::of(_project);
    QStringList titles;
    for (const RuntimeService &s : services)
        titles << s.title;
    _subtitle->setText(services.isEmpty() ? QStringLiteral("Папки проекта и службы Helper — ничего не запущено")
                                          : QStringLiteral("Запущено: ") + QString::number(services.size())
                               + QStringLiteral(" — ") + titles.join(QStringLiteral(", ")));
    _toggle->setToolTip(_expanded ? QStringLiteral("Свернуть") : QStringLiteral("Показать"));
    if (_body)
        delete _body;
    if (!_expanded)
        return;
    const NolvaTokens tokens = NolvaTokens::of(palette());
    auto *scroll = new QScrollArea;
    scroll->setObjectName("local-runtime.body");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(420);
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->addWidget(build::label(QStringLiteral("Папки"), TextStyle::TitleSmall));
    const QString projectFolder = AppSettings::instance() ? AppSettings::instance()->syncDir(_project.id) : QString();
    column->addWidget(folderRow(QStringLiteral("Папка проекта (код и docs/)"), projectFolder,
                                projectFolder.isEmpty() ? QStringLiteral("Не выбрана — выбирается во «Файлах».")
                                                        : QStringLiteral("Сюда синхронизируется репозиторий.")));
    column->addWidget(folderRow(QStringLiteral("Рабочая папка прототипов и дизайна"), _mockups,
                                QStringLiteral("Здесь агент собирает прототип; у каждого компонента своя подпапка, "
                                               "варианты дизайна — в design-A, design-B…")));
    column->addWidget(folderRow(QStringLiteral("Скачанные макеты"), _designs,
                                QStringLiteral("Копии макетов для показа в браузере: одна версия — одна папка.")));
    column->addWidget(folderRow(QStringLiteral("Чаты агента"), _chats,
                                QStringLiteral("История чатов «Кодинга»; помощники — в lanes/.")));
    column->addWidget(build::note(
        projectFolder.isEmpty() ? QStringLiteral("Папки проекта нет — данные Helper в служебной папке "
                                                 "приложения. Когда папку выберут, они переедут в её .nolva/.")
                                : QStringLiteral("Данные Helper по проекту — в .nolva/ папки проекта (мимо git).")));
    column->addWidget(build::label(QStringLiteral("Службы Helper"), TextStyle::TitleSmall));
    if (services.isEmpty()) {
        auto *none = build::note(QStringLiteral("Сейчас ничего не запущено. Показ прототипа или дизайна поднимает "
                                                "сервер на 127.0.0.1 со случайным портом, когда вы открываете их в "
                                                "браузере."));
        none->setObjectName("local-runtime.none");
        column->addWidget(none);
    }
    for (const RuntimeService &s : services)
        column->addWidget(serviceRow(s));
    column->addWidget(build::note(QStringLiteral("Серверы Helper слушают только 127.0.0.1 — с других компьютеров их "
                                                 "не видно (кроме показа заказчику через туннель). Закрытие Helper "
                                                 "гасит службы и агентов.")));
    Q_UNUSED(tokens);
    scroll->setWidget(inner);
    _body = scroll;
    _column->addWidget(scroll);
}

QWidget *LocalRuntimePanel::folderRow(const QString &label, const QString &path, const QString &description)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("local-runtime.folder"));
    w->setProperty("label", label);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 2, 0, 2);
    auto *texts = new QVBoxLayout;
    texts->addWidget(build::label(label, TextStyle::BodyMedium));
    if (!path.isEmpty()) {
        auto *p = build::label(path, build::monoFont(12), {}, true);
        p->setTextInteractionFlags(Qt::TextSelectableByMouse);
        p->setObjectName("local-runtime.path");
        texts->addWidget(p);
    }
    texts->addWidget(build::note(description));
    row->addLayout(texts, 1);
    if (!path.isEmpty() && QFileInfo(path).isDir()) {
        auto *open = build::button(build::Button::Text, QStringLiteral("Открыть папку"),
                                   QStringLiteral("local-runtime.open-folder"), QStringLiteral("folder_open"));
        connect(open, &QPushButton::clicked, this,
                [path] { detach(LocalEnv::reveal(path), nullptr, QStringLiteral("reveal")); });
        row->addWidget(open, 0, Qt::AlignTop);
    }
    return w;
}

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
    if (!s.address.isEmpty()) {
        auto *a = build::label(s.address, build::monoFont(12), {}, true);
        a->setTextInteractionFlags(Qt::TextSelectableByMouse);
        a->setObjectName("local-runtime.address");
        texts->addWidget(a);
    }
    if (!s.description.isEmpty())
        texts->addWidget(build::note(s.description));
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
