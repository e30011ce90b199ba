/*
 * Shows a product version's promo material: a card for the PDF, a card for the video, and a list
 * of the programs that building them needs. PromoScreenState holds the data; its changed signal
 * leads to render(), which rewrites the existing widgets and passes on to the two cards. Clicks go
 * the other way, through coroutines that may ask something in a dialog first and then call the
 * state. Each coroutine checks its guard after waiting, since the screen may have been closed
 * meanwhile.
 */
#include "ui/promo/promo_screen.h"
#include "ui/common/telemetry_watch.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/system_opener.h"
#include "ui/promo/promo_screen_dialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// The fill is the text colour at alpha 36 of 255, about 14 percent. It has to be written as
// HexArgb, because the default QColor::name() drops the alpha and would give a solid block with
// text of the same colour.
QLabel *banner(const QColor &color, const QString &name)
{
    auto *label = build::label(QString(), TextStyle::BodyMedium, color, true);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QColor tint = color;
    tint.setAlpha(36);
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 10px; color: %2; }")
                             .arg(tint.name(QColor::HexArgb), color.name()));
    return label;
}

// Empty text hides the label, so callers switch a line off by passing QString() and no blank gap
// stays in the layout.
void setShown(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// Every kind other than "pdf" is worded as video. For example, {"pdf", "video"} gives
// "презентации, видео".
QString kindsText(const QStringList &kinds)
{
    QStringList words;
    for (const QString &k : kinds)
        words << (k == QLatin1String("pdf") ? QStringLiteral("презентации") : QStringLiteral("видео"));
    return words.join(QStringLiteral(", "));
}

} // namespace

// ---- a kind's card ----

class PromoScreen::KindCard : public QFrame
{
public:
    // The screen is kept as a plain pointer and not passed on as the parent; the card gets its
    // parent when the version column's layout takes it in. The kind also ends the object names, so
    // the two cards' widgets can be told apart.
    KindCard(PromoScreen *screen, QString kind) : _screen(screen), _kind(std::move(kind))
    {
        const bool pdf = _kind == QLatin1String("pdf");
        const NolvaTokens t = NolvaTokens::current();
        setObjectName(QStringLiteral("promo.card.") + _kind);
        // The rule is tied to the card's object name, which must be set before this. QLabel is a
        // QFrame too, so a rule on the type alone would draw the border around every label inside.
        setStyleSheet(build::selector(QStringLiteral("QFrame"), objectName())
                      + QStringLiteral(" { background: %1; border: 1px solid %2; border-radius: 10px; }")
                            .arg(t.raised().name(), t.border().name()));
        auto *column = new QVBoxLayout(this);
        auto *head = new QHBoxLayout();
        head->addWidget(build::icon(pdf ? QStringLiteral("picture_as_pdf") : QStringLiteral("movie"), 22, t.text()));
        head->addWidget(build::label(pdf ? QStringLiteral("Презентация-инструкция (PDF)")
                                         : QStringLiteral("Видео: обучающее или продающее"),
                                     TextStyle::TitleSmall));
        head->addStretch(1);
        _ring = new BusySpinner(16, t.primary(), this);
        head->addWidget(_ring);
        _build = build::button(build::Button::Filled, QString(), QStringLiteral("promo.build.") + _kind,
                               QStringLiteral("auto_awesome"));
        head->addWidget(_build);
        column->addLayout(head);
        _missing = build::label(QString(), TextStyle::BodySmall, NolvaTokens::amber(), true);
        _missing->setObjectName(QStringLiteral("promo.missing.") + _kind);
        _stage = build::label(QString(), TextStyle::BodyMedium, {}, true);
        _stage->setObjectName(QStringLiteral("promo.stage.") + _kind);
        _log = build::note(QString());
        _log->setObjectName(QStringLiteral("promo.log.") + _kind);
        // render() cuts each log line to the card's width itself, so wrapping is off and one log
        // line takes one line on the card.
        _log->setWordWrap(false);
        _failed = build::label(QString(), TextStyle::BodyMedium, NolvaTokens::red(), true);
        _failed->setObjectName(QStringLiteral("promo.failed.") + _kind);
        _empty = build::note(QStringLiteral("Вариантов ещё нет."));
        _empty->setObjectName(QStringLiteral("promo.empty.") + _kind);
        for (QWidget *w :
             {static_cast<QWidget *>(_missing), static_cast<QWidget *>(_stage), static_cast<QWidget *>(_log),
              static_cast<QWidget *>(_failed), static_cast<QWidget *>(_empty)})
            column->addWidget(w);
        _rows = new QVBoxLayout();
        column->addLayout(_rows);
        connect(_build, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("promo.build"), [this] {
                    detach(_screen->newVariant(_kind), _screen, QStringLiteral("promo build"));
                }));
    }

    // Called from PromoScreen::render only when a folder and a version are present, because the
    // run, the variant numbers and the rows all belong to the current version.
    void render()
    {
        PromoScreenState *s = _screen->_state;
        const bool running = s->running(_kind);
        _ring->setVisible(running);
        _ring->setRunning(running);
        _build->setText(running ? QStringLiteral("Собирается…")
                                : QStringLiteral("Новый вариант ") + QString::number(s->nextVariant(_kind))
                                + QStringLiteral("…"));
        _build->setEnabled(s->mayBuild(_kind));
        QStringList names;
        for (const PromoTool &tool : s->missing(_kind))
            names << tool.name;
        setShown(_missing,
                 names.isEmpty() ? QString()
                                 : QStringLiteral("Не хватает: ") + names.join(QStringLiteral(", "))
                         + QStringLiteral(" — см. выше, как поставить."));
        // May be null when nothing was run for this version and kind. The running branch uses it
        // without a test, so it relies on running() being true only when such a run exists.
        const PromoRun *run = s->service().runOf(s->versionLabel(), _kind);
        if (running) {
            setShown(_stage,
                     QStringLiteral("Вариант ") + QString::number(run->variant) + QStringLiteral(": ") + run->stage);
            // Shows the last three log lines. simplified() turns tabs and line breaks into single
            // spaces, then the text is cut to the card's width less 40, but to no less than 200
            // pixels: a card 600 wide gives 560, one 150 wide gives 200.
            const QStringList lines = run->logTail(3);
            QStringList cut;
            const QFontMetrics metrics(_log->font());
            for (const QString &line : lines)
                cut << metrics.elidedText(line.simplified(), Qt::ElideRight, qMax(200, width() - 40));
            setShown(_log, cut.join(QLatin1Char('\n')));
            // Clears the error of an earlier attempt, so a failure and a build in progress are not
            // shown together.
            setShown(_failed, QString());
        } else {
            setShown(_stage, QString());
            setShown(_log, QString());
            // The error stays visible after the run ends, with the number of the variant that
            // failed. A run without an error, or no run at all, hides the line.
            setShown(_failed,
                     run && !run->error.isEmpty() ? QStringLiteral("Вариант ") + QString::number(run->variant)
                             + QStringLiteral(" не собрался: ") + run->error
                                                  : QString());
        }
        const QList<PromoArtifact> variants = s->variants(_kind);
        // Hidden during the first build as well, when the stage line already says what is going
        // on.
        _empty->setVisible(variants.isEmpty() && !running);
        renderRows(variants);
    }

private:
    // The widgets of one variant and the artifact they stand for. Click handlers hold a pointer to
    // the Row, so it lives on the heap, where its address stays the same while the list is rebuilt
    // around it.
    struct Row
    {
        QWidget *box = nullptr;
        QLabel *text = nullptr;
        QPushButton *open = nullptr;
        QPushButton *rework = nullptr;
        QPushButton *publish = nullptr;
        PromoArtifact artifact;
    };

    // Works in two steps: first the rows are matched to the variants' ids, then every row is
    // filled again. The second step also runs when the ids are unchanged, since a variant can
    // become accepted without getting a new id.
    void renderRows(const QList<PromoArtifact> &variants)
    {
        PromoScreenState *s = _screen->_state;
        QStringList ids;
        for (const PromoArtifact &a : variants)
            ids << a.id;
        if (ids != _ids) {
            // A variant keeps its row while it stays; a row that goes is
            // deleted later (its own button may have led here).
            std::vector<std::unique_ptr<Row>> next;
            // Going from [a, b] to [c, a], c gets a new row, a's row is moved over, and b's stays
            // behind in _rowList. Testing the pointer as well as the index matters for a repeated
            // id: indexOf finds the same place again, its row has already been moved out, and a
            // new one is made.
            for (const QString &id : ids) {
                const qsizetype at = _ids.indexOf(id);
                if (at >= 0 && _rowList[size_t(at)])
                    next.push_back(std::move(_rowList[size_t(at)]));
                else
                    next.push_back(makeRow(id));
            }
            // Entries that are still set here belong to variants that are gone; moved rows left a
            // null behind.
            for (const auto &row : _rowList)
                if (row)
                    KeyedRows::retire(row->box);
            // Taking every box out and adding it again puts the layout in the order of the ids.
            // removeWidget does not delete the box, and it also covers new rows, which makeRow has
            // already added at the end.
            for (const auto &row : next)
                _rows->removeWidget(row->box);
            for (const auto &row : next)
                _rows->addWidget(row->box);
            _rowList = std::move(next);
            _ids = ids;
        }
        const bool folder = s->service().hasFolder(s->versionLabel());
        for (qsizetype i = 0; i < variants.size(); ++i) {
            // The two lists now have the same length and order, so one index fits both.
            Row &row = *_rowList[size_t(i)];
            // The handlers read the artifact at the moment of the click, so refreshing it here is
            // enough for them to act on current data without being connected again.
            row.artifact = variants.at(i);
            const bool accepted = row.artifact.accepted;
            row.text->setText(PromoScreenState::variantText(row.artifact, _kind));
            // The empty style sheet is needed too: it takes the green and the bold off again when
            // acceptance is withdrawn.
            row.text->setStyleSheet(
                accepted ? QStringLiteral("QLabel { color: %1; font-weight: 600; }").arg(NolvaTokens::green().name())
                         : QString());
            row.rework->setEnabled(s->mayRefine(_kind));
            // The tooltip gives the missing folder as the reason and is emptied once the folder is
            // there.
            row.rework->setToolTip(folder ? QString()
                                          : QStringLiteral("Вспомогательные файлы убраны — доработка недоступна"));
            row.publish->setText(accepted ? QStringLiteral("Снять «принят»") : QStringLiteral("Принять"));
        }
    }

    // Builds the widgets and connects them once; the text, the enabled state and the publish
    // caption are left to renderRows, which fills every row right after.
    std::unique_ptr<Row> makeRow(const QString &id)
    {
        auto row = std::make_unique<Row>();
        row->box = new QWidget(this);
        row->box->setObjectName(QStringLiteral("promo.variant.") + id);
        auto *line = new QHBoxLayout(row->box);
        line->setContentsMargins(0, 2, 0, 2);
        row->text = build::label(QString(), TextStyle::BodyMedium, {}, true);
        row->text->setObjectName(QStringLiteral("promo.variant.text"));
        line->addWidget(row->text, 1);
        row->open = build::button(build::Button::Text, QStringLiteral("Открыть"), QStringLiteral("promo.open"));
        row->rework = build::button(build::Button::Text, QStringLiteral("Доработать…"), QStringLiteral("promo.rework"));
        row->publish = build::button(build::Button::Outlined, QString(), QStringLiteral("promo.publish"));
        line->addWidget(row->open);
        line->addWidget(row->rework);
        line->addWidget(row->publish);
        // Stays valid when the unique_ptr is moved between vectors, because the move changes the
        // owner and not the Row's address.
        Row *raw = row.get();
        connect(row->open, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("promo.open"), [this, raw] {
                    detach(_screen->open(raw->artifact, _kind), _screen, QStringLiteral("promo open"));
                }));
        connect(row->rework, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("promo.rework"), [this, raw] {
                    detach(_screen->refine(_kind, raw->artifact), _screen, QStringLiteral("promo refine"));
                }));
        connect(row->publish, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("promo.publish"), [this, raw] {
                    detach(_screen->_state->toggleAccept(raw->artifact), _screen->_state,
                           QStringLiteral("promo accept"));
                }));
        _rows->addWidget(row->box);
        return row;
    }

    PromoScreen *_screen;
    QString _kind;
    BusySpinner *_ring = nullptr;
    QPushButton *_build = nullptr;
    QLabel *_missing = nullptr;
    QLabel *_stage = nullptr;
    QLabel *_log = nullptr;
    QLabel *_failed = nullptr;
    QLabel *_empty = nullptr;
    QVBoxLayout *_rows = nullptr;
    // Runs parallel to _rowList: the id at an index names the row at the same index. The two must
    // be replaced together, or rows would be matched to the wrong variants.
    QStringList _ids;
    std::vector<std::unique_ptr<Row>> _rowList;
};

// ---- the tab ----

PromoScreen::PromoScreen(const Project &project, QWidget *parent)
    : QWidget(parent), _state(new PromoScreenState(project, this))
{
    setObjectName(QStringLiteral("promo"));
    const NolvaTokens t = NolvaTokens::current();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(this);
    outer->addWidget(_pages);

    auto *waiting = new QWidget(_pages);
    auto *waitColumn = new QVBoxLayout(waiting);
    _ring = new BusySpinner(28, t.primary(), waiting);
    waitColumn->addStretch(1);
    waitColumn->addWidget(_ring, 0, Qt::AlignCenter);
    waitColumn->addStretch(1);
    // The waiting page has to be added before the scroll area, since render() picks the pages by
    // number: 0 while loading, 1 for the content.
    _pages->addWidget(waiting);

    auto *scroll = new QScrollArea(_pages);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(12);
    scroll->setWidget(content);
    _pages->addWidget(scroll);

    auto *head = new QHBoxLayout();
    head->addWidget(build::icon(QStringLiteral("campaign"), 24, t.text()));
    head->addWidget(build::label(QStringLiteral("Промо"), TextStyle::TitleLarge));
    head->addStretch(1);
    _versions = new QComboBox(content);
    _versions->setObjectName(QStringLiteral("promo.version"));
    head->addWidget(_versions);
    _refresh
        = build::button(build::Button::Text, QString(), QStringLiteral("promo.refresh"), QStringLiteral("refresh"));
    _refresh->setToolTip(QStringLiteral("Обновить"));
    head->addWidget(_refresh);
    column->addLayout(head);
    column->addWidget(build::note(
        QStringLiteral("Инструкция по продукту в двух форматах: презентация в PDF — пошаговое руководство, как продукт "
                       "решает главную проблему заказчика, — и видео-презентация. Собирает агент на этой машине в "
                       "папке проекта .nolva/promo/<версия>; готовое — в «Артефакты», оттуда — ссылкой заказчику. "
                       "Промпты — «Настройки» → «Работа с ИИ» → «Тонкая настройка».")));
    _error = banner(NolvaTokens::red(), QStringLiteral("promo.error"));
    _notice = banner(NolvaTokens::green(), QStringLiteral("promo.notice"));
    column->addWidget(_error);
    column->addWidget(_notice);

    _toolsWait = new QWidget(content);
    auto *waitRow = new QHBoxLayout(_toolsWait);
    waitRow->setContentsMargins(0, 0, 0, 0);
    auto *toolsRing = new BusySpinner(14, t.primary(), _toolsWait);
    // This spinner is started once and left running; renderTools only shows or hides the box
    // around it.
    toolsRing->setRunning(true);
    waitRow->addWidget(toolsRing);
    waitRow->addWidget(build::note(QStringLiteral("Проверяю программы на этой машине…")), 1);
    column->addWidget(_toolsWait);
    Card toolsCard(QStringLiteral("promo.tools"));
    toolsCard.fill(t.raised()).border(t.border()).radius(10).inset(12).spacing(6);
    _toolsCard = toolsCard.frame();
    _toolsHeading = build::label(QString(), TextStyle::TitleSmall);
    _toolsHeading->setObjectName(QStringLiteral("promo.tools.heading"));
    toolsCard.add(_toolsHeading);
    _toolsRows = new QVBoxLayout();
    toolsCard.add(_toolsRows);
    column->addWidget(_toolsCard);

    _noFolder = banner(NolvaTokens::amber(), QStringLiteral("promo.no-folder"));
    _noFolder->setText(QStringLiteral(
        "Не выбрана папка проекта — промо собирается в ней (.nolva/promo/<версия>). Выберите её во «Файлах»."));
    column->addWidget(_noFolder);
    _noVersions = build::note(QStringLiteral("Версий продукта ещё нет — они появляются в «Артефактах» при фиксации "
                                             "версии экспресса, выпуске или кнопкой «Новая версия»."));
    _noVersions->setObjectName(QStringLiteral("promo.no-versions"));
    column->addWidget(_noVersions);
    // Puts everything that depends on a chosen version into one widget, so render() can show or
    // hide it with a single call.
    _versionBox = new QWidget(content);
    auto *versionColumn = new QVBoxLayout(_versionBox);
    versionColumn->setContentsMargins(0, 0, 0, 0);
    versionColumn->setSpacing(12);
    _folder = build::note(QString());
    _folder->setObjectName(QStringLiteral("promo.folder"));
    versionColumn->addWidget(_folder);
    _pdf = new KindCard(this, QStringLiteral("pdf"));
    _video = new KindCard(this, QStringLiteral("video"));
    versionColumn->addWidget(_pdf);
    versionColumn->addWidget(_video);
    _cleanup = build::button(build::Button::Outlined, QStringLiteral("Убрать вспомогательные файлы с машины"),
                             QStringLiteral("promo.cleanup"), QStringLiteral("delete_sweep"));
    versionColumn->addWidget(_cleanup, 0, Qt::AlignLeft);
    column->addWidget(_versionBox);
    column->addStretch(1);

    // activated fires only when the user picks an entry, not when render() refills the box or sets
    // its index. With currentIndexChanged, each render could select a version, which could in turn
    // cause another render.
    connect(_versions, &QComboBox::activated, this, [this](int index) {
        Telemetry::tap(QStringLiteral("promo.version"));
        _state->select(_versions->itemData(index).toString());
    });
    connect(_refresh, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("promo.refresh"), [this] { reload(); }));
    connect(_cleanup, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("promo.cleanup"), [this] {
                detach(cleanup(), this, QStringLiteral("promo cleanup"));
            }));
    connect(_state, &PromoScreenState::changed, this, &PromoScreen::render);
    // The first render puts the widgets into a state that matches the data before the loading
    // begins; later ones follow the changed signal connected above.
    render();
    reload();
}

PromoScreen::~PromoScreen() = default;

// Serves calls from the project screen and ignores operations it doesn't know. Unlike reload(), it
// does not repeat the check of the installed programs.
void PromoScreen::projectCall(const QString &op, const QJsonObject &)
{
    if (op == QLatin1String("scheduleLoad"))
        _state->scheduleLoad();
    else if (op == QLatin1String("load") || op == QLatin1String("reload"))
        detach(_state->load(), _state, QStringLiteral("promo load"));
}

// Starts two independent tasks, so the versions and the programs can appear in either order. The
// refresh button comes here too, which is how a program installed in the meantime gets noticed.
void PromoScreen::reload()
{
    detach(_state->load(), _state, QStringLiteral("promo load"));
    detach(_state->checkTools(), _state, QStringLiteral("promo tools"));
}

// Brings the whole page in line with the state and can be called at any time. While loading it
// stops after switching to the waiting page and leaves the content as it was.
void PromoScreen::render()
{
    const bool loading = _state->loading();
    _pages->setCurrentIndex(loading ? 0 : 1);
    _ring->setRunning(loading);
    if (loading)
        return;
    const PromoService &service = _state->service();
    const QList<PromoVersion> versions = _state->versions();
    QStringList ids;
    for (const PromoVersion &v : versions)
        ids << v.id;
    QStringList shown;
    for (int i = 0; i < _versions->count(); ++i)
        shown << _versions->itemData(i).toString();
    // The box is refilled only when the ids or their order differ. Otherwise just the labels are
    // rewritten, so a renamed version shows its new name without the entries being cleared.
    if (ids != shown) {
        _versions->clear();
        for (const PromoVersion &v : versions)
            _versions->addItem(QStringLiteral("Версия ") + v.label, v.id);
    } else {
        for (int i = 0; i < versions.size(); ++i)
            _versions->setItemText(i, QStringLiteral("Версия ") + versions.at(i).label);
    }
    const std::optional<PromoVersion> version = _state->version();
    // Needed after a refill, which leaves the box on its first entry. If the id is not among the
    // entries, indexOf gives -1 and nothing is selected.
    if (version)
        _versions->setCurrentIndex(int(ids.indexOf(version->id)));
    _versions->setVisible(!versions.isEmpty());
    // Locked while the service is busy, so the version can't be switched here in the middle of a
    // build.
    _versions->setEnabled(!service.busy());

    setShown(_error, _state->error());
    setShown(_notice, _state->notice());
    renderTools();

    // At most one of the three blocks shows: without a folder the amber banner, with a folder but
    // no version the note, with both the version box.
    const bool folderBound = !service.projectDir().isEmpty();
    _noFolder->setVisible(!folderBound);
    _noVersions->setVisible(folderBound && !version);
    _versionBox->setVisible(folderBound && version.has_value());
    if (folderBound && version) {
        const QString label = _state->versionLabel();
        const bool exists = service.hasFolder(label);
        _folder->setText(QStringLiteral("Папка: ") + PromoService::folderOf(service.projectDir(), label)
                         + (exists ? QString() : QStringLiteral(" (ещё не создана или убрана)")));
        _pdf->render();
        _video->render();
        _cleanup->setVisible(exists);
        _cleanup->setEnabled(!service.busy());
    }
}

// An empty list means there is no result of the check to show yet, so the waiting row takes the
// card's place. A list equal to the one on display is skipped, which spares rebuilding the rows on
// every change of state.
void PromoScreen::renderTools()
{
    const QList<PromoTool> tools = _state->tools();
    _toolsWait->setVisible(tools.isEmpty());
    _toolsCard->setVisible(!tools.isEmpty());
    if (tools.isEmpty() || (_toolsShown && tools == _shownTools))
        return;
    _toolsShown = true;
    _shownTools = tools;
    const NolvaTokens t = NolvaTokens::current();
    // One missing program for either kind is enough to change the heading and to add the closing
    // note about checking again.
    const bool needed = !PromoTools::missing(tools, QStringLiteral("pdf")).isEmpty()
        || !PromoTools::missing(tools, QStringLiteral("video")).isEmpty();
    _toolsHeading->setText(needed ? QStringLiteral("Чего не хватает на этой машине")
                                  : QStringLiteral("Всё нужное для промо на этой машине есть"));
    // takeAt hands over the layout item but not its widget, so both have to be deleted. The loop
    // ends when the layout is empty and takeAt returns nullptr.
    while (QLayoutItem *item = _toolsRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const PromoTool &tool : tools) {
        auto *row = new QWidget(_toolsCard);
        row->setObjectName(QStringLiteral("promo.tool"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        const bool found = !tool.path.isEmpty();
        // Three looks: a green check when the program was found, a red cross when it is missing
        // and some kind needs it, and an amber sign when it is missing but no kind depends on it.
        line->addWidget(build::icon(found                      ? QStringLiteral("check_circle")
                                        : tool.kinds.isEmpty() ? QStringLiteral("info")
                                                               : QStringLiteral("cancel"),
                                    18,
                                    found                      ? NolvaTokens::green()
                                        : tool.kinds.isEmpty() ? NolvaTokens::amber()
                                                               : NolvaTokens::red()),
                        0, Qt::AlignTop);
        auto *texts = new QVBoxLayout();
        auto *name = build::label(
            tool.name + QStringLiteral(" — ") + tool.role
                + (tool.kinds.isEmpty() ? QStringLiteral(" (желательно)")
                                        : QStringLiteral(" (нужно для: ") + kindsText(tool.kinds) + QLatin1Char(')')),
            TextStyle::BodyMedium, {}, true);
        name->setObjectName(QStringLiteral("promo.tool.name"));
        texts->addWidget(name);
        if (found) {
            texts->addWidget(build::label(tool.path, TextStyle::BodySmall, t.muted(), true));
            line->addLayout(texts, 1);
        } else {
            auto *hint = build::label(QStringLiteral("Как поставить: ") + tool.hint, TextStyle::BodySmall, {}, true);
            hint->setObjectName(QStringLiteral("promo.tool.hint"));
            hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
            texts->addWidget(hint);
            line->addLayout(texts, 1);
            auto *copy = build::iconButton(QStringLiteral("content_copy"), 16, t.muted(), QStringLiteral("Скопировать"),
                                           QStringLiteral("promo.tool.copy-install"));
            // Copied for the handler, because the loop's reference to the tool is gone by the time
            // anyone clicks.
            const QString text = tool.hint;
            connect(copy, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("promo.tool.copy-install"), [text] {
                        QApplication::clipboard()->setText(text);
                    }));
            line->addWidget(copy, 0, Qt::AlignTop);
        }
        _toolsRows->addWidget(row);
    }
    if (needed)
        _toolsRows->addWidget(
            build::note(QStringLiteral("Поставьте недостающее и нажмите «Обновить» вверху — проверка повторится.")));
}

// Asks for a brief and then builds a new variant from it. Without a version there is nothing to
// build for, so no dialog opens.
QCoro::Task<void> PromoScreen::newVariant(QString kind)
{
    const CoGuard guard(this);
    if (!_state->version())
        co_return;
    auto *dialog = new PromoBriefDialog(kind, _state->versionLabel(), window());
    // The dialog deletes itself on closing, so its brief has to be read in the callback below;
    // after the co_await the dialog may no longer exist.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Shared between this coroutine and the callback, so the value lives as long as either of them
    // needs it. It stays empty unless the dialog was accepted.
    auto brief = std::make_shared<std::optional<PromoBrief>>();
    TelemetryWatch::nameDialog(dialog, QStringLiteral("promo-brief"));
    auto waiting = awaitDialog(dialog, [brief](QDialog *d, int code) {
        if (code == QDialog::Accepted)
            *brief = static_cast<PromoBriefDialog *>(d)->brief();
    });
    const DialogEnd end = co_await guard.outlive(waiting);
    // Stops when the screen is gone, when the dialog was destroyed instead of answered, or when
    // the user cancelled. The guard comes first, as the members may not be touched without the
    // screen.
    if (!guard || end.deleted || !*brief)
        co_return;
    // Passes 0 where refine() passes the number of the variant it starts from, as a new variant
    // has no base.
    auto building = _state->build(kind, **brief, 0);
    co_await guard(building);
}

// Takes the artifact by value, since renderRows may overwrite or drop the Row it came from while
// the question is open.
QCoro::Task<void> PromoScreen::refine(QString kind, PromoArtifact artifact)
{
    const CoGuard guard(this);
    const int base = artifact.variantOr(0);
    auto asking = askNote(QStringLiteral("Доработать вариант ") + QString::number(base));
    // Only a missing note ends the work; an empty string is still a value in the optional and
    // would go on to the build.
    const std::optional<QString> note = co_await guard(asking);
    if (!guard || !note)
        co_return;
    auto building = _state->build(kind, PromoScreenState::briefOf(artifact, *note), base);
    co_await guard(building);
}

// Returns nullopt both for a cancelled dialog and for a screen that closed meanwhile, so the
// caller has one case to handle.
QCoro::Task<std::optional<QString>> PromoScreen::askNote(QString title)
{
    const CoGuard guard(this);
    auto asking = PromoScreenDialogs::askNote(window(), title);
    const std::optional<QString> note = co_await guard.outlive(asking);
    if (!guard)
        co_return std::nullopt;
    co_return note;
}

QCoro::Task<void> PromoScreen::open(PromoArtifact artifact, QString kind)
{
    const CoGuard guard(this);
    auto fetching = _state->fileToOpen(artifact, kind);
    // An empty path means there is no file to open, and the click then ends without opening
    // anything.
    const QString path = co_await guard(fetching);
    if (!guard || path.isEmpty())
        co_return;
    SystemOpener::openFile(path);
}

// The label is read first because the confirmation names the version; the state is asked to clean
// up only after a yes and with the screen still there.
QCoro::Task<void> PromoScreen::cleanup()
{
    const CoGuard guard(this);
    const QString label = _state->versionLabel();
    auto asking = PromoScreenDialogs::confirmCleanup(window(), label);
    const bool yes = co_await guard.outlive(asking);
    if (!guard || !yes)
        co_return;
    auto cleaning = _state->cleanup();
    co_await guard(cleaning);
}
