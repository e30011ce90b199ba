/*
 * Draws the estimate state as an ordered list of keyed rows and lists them anew at each change the
 * state announces. load() and generate() work on the state; what they bring comes back through its
 * changed signal to rebuild(), which picks the rows for the present record, role and progress and
 * hands them to KeyedRows. The basis box, the generate button and the editors get new values in
 * place instead of being built again. Editors are matched by estimate identity, so a reload that
 * leaves the identity alone does not cost the user a half-typed position.
 */
#include "ui/estimate/estimate_view.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/snack_bar.h"
#include "ui/estimate/confirm_action.h"
#include "ui/estimate/estimate_doc.h"
#include "ui/ports/documents_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// An invalid border colour means no border. Callers cast the layout of the returned frame to
// QBoxLayout without a check, so it has to stay a box layout.
QFrame *box(const QString &objectName, const QColor &fill, const QColor &border)
{
    Card card(objectName);
    card.fill(fill).radius(8).inset(10).spacing(6);
    if (border.isValid())
        card.border(border);
    return card.frame();
}

// The alpha runs from 0 to 255: the 30 used for the amber boxes is 30/255, about 12% opacity. The
// colour is copied, so the shared palette value keeps its own alpha.
QColor tint(const QColor &c, int alpha)
{
    QColor t = c;
    t.setAlpha(alpha);
    return t;
}

} // namespace

// The state is created from the member _projectId, not from the parameter, which has been moved
// from by then. This relies on _projectId being declared before _state in the class, since members
// are initialised in declaration order.
EstimateView::EstimateView(QString projectId, QString projectName, bool client, std::function<void()> onPrep,
                           QWidget *parent)
    : QWidget(parent), _projectId(std::move(projectId)), _projectName(std::move(projectName)), _client(client),
      _onPrep(std::move(onPrep)), _state(new EstimateViewState(_projectId, this))
{
    setObjectName(QStringLiteral("estimate.view"));
    // The signals are connected before the first load() below, so nothing the state announces
    // during that load is missed.
    connect(_state, &EstimateViewState::changed, this, &EstimateView::rebuild);
    connect(_state, &EstimateViewState::loaded, this, &EstimateView::loaded);
    connect(_state, &EstimateViewState::snack, this, [this](const QString &t) { SnackBar::show(this, t); });
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The rows get a layout of their own above a stretch: KeyedRows manages just that inner
    // layout, and spare height goes below the rows instead of between them.
    _layout = new QVBoxLayout;
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(10);
    outer->addLayout(_layout);
    outer->addStretch();
    // Has to exist before the first rebuild(), which ends in setRows() on every path.
    _rows = std::make_unique<KeyedRows>(_layout);
    // Draws what the state holds now, so the page is not blank while the first load runs.
    rebuild();
    detach(load(), this, QStringLiteral("estimate load"));
}

EstimateView::~EstimateView() = default;

// The pointers are not owned by the list. A later rebuild() may drop an editor whose estimate has
// changed identity, so callers should ask again rather than keep them.
QList<EstimateDoc *> EstimateView::editors() const
{
    QList<EstimateDoc *> out;
    for (const auto &[key, doc] : _docs)
        out << doc;
    return out;
}

// Returns when the state's load has ended; the redraw itself comes from the changed signal. No
// member is read after the await. Code added there would have to reckon with a view destroyed in
// the meantime, as generateTask() does with its guard.
QCoro::Task<void> EstimateView::load()
{
    auto t = _state->load();
    co_await std::move(t);
}

// Lists the wanted rows from top to bottom and applies them in one setRows() call. It may run at
// any moment, also while the user is typing, so a row that must keep its widget needs a steady key
// and stamp, with its changing values set by the update function.
void EstimateView::rebuild()
{
    const NolvaTokens tokens = NolvaTokens::current();
    QList<KeyedRows::Row> rows;
    // Takes the stamp before the update function, the reverse of the order in KeyedRows::Row, so
    // that rows with just a stamp stay short. Mind the order when adding a row.
    auto add = [&rows](const QString &key, std::function<QWidget *()> build, QByteArray stamp = {},
                       std::function<void(QWidget *)> update = {}) {
        rows.append({key, std::move(build), std::move(update), std::move(stamp)});
    };

    // A copy that lives until the end of this call; record below refers into it. The row functions
    // therefore capture copies of the single values they need and never a reference to the record.
    const std::optional<EstimateSection> data = _state->record();
    const QString loadError = _state->error();
    // The error text is drawn only while there is no record. A reload that fails with a record at
    // hand leaves the estimate and its editors on the page.
    if (!data) {
        // The editors go with their rows.
        _docs.clear();
        // Without a record exactly one row is shown: the progress bar, the platform-behind notice
        // or the plain error. The two error rows use the error text as their stamp, so a second
        // failure with another text is drawn anew.
        if (loadError.isEmpty()) {
            add(QStringLiteral("loading"), [] {
                auto *bar = new QProgressBar;
                bar->setObjectName(QStringLiteral("estimate.loading"));
                // An equal minimum and maximum of zero make Qt show a busy bar without a
                // percentage.
                bar->setRange(0, 0);
                bar->setFixedHeight(3);
                bar->setTextVisible(false);
                return bar;
            });
        } else if (describeError(CaughtError(loadError)).platformBehind) {
            add(
                QStringLiteral("behind"), [loadError] { return new ErrorNotice(CaughtError(loadError), {}, false); },
                loadError.toUtf8());
        } else {
            add(
                QStringLiteral("error"),
                [loadError] {
                    auto *error = build::label(loadError, TextStyle::BodyMedium, NolvaTokens::red(), true);
                    error->setObjectName(QStringLiteral("estimate.error"));
                    return error;
                },
                loadError.toUtf8());
        }
        _rows->setRows(rows);
        return;
    }

    const EstimateSection &record = *data;
    // Used below even where hasMain is false, for the generating, hasRows, status and stale
    // checks; an editor is made from it only when hasMain holds.
    const Estimate mainEstimate = _state->mainEstimate();
    const bool hasMain = record.main.has_value();
    const bool ready = record.ready;
    const bool canManage = record.canManage;

    if (!_client)
        add(QStringLiteral("explain"), [tokens] {
            auto *explain = build::label(
                QStringLiteral(
                    "Смету собирает ИИ по эпикам и задачам подготовки к разработке, утверждённые документы — её "
                    "контекст; правит, утверждает и показывает заказчику финансовый директор. Заказчик видит её "
                    "только после «Показать заказчику». По утверждённой смете собирается счёт-договор."),
                TextStyle::BodyMedium, tokens.muted(), true);
            explain->setObjectName(QStringLiteral("estimate.explain"));
            return explain;
        });
    // Shown only while there is nothing to count from and nothing counted yet. With a main
    // estimate present the hint stays away even if ready is false.
    if (!_client && !ready && !hasMain)
        add(QStringLiteral("prep"), [this] {
            QFrame *prep
                = box(QStringLiteral("estimate.prep-box"), tint(NolvaTokens::amber(), 30), NolvaTokens::amber());
            prep->layout()->addWidget(build::label(
                QStringLiteral("⚠ Смету считают по задачам подготовки к разработке, а их ещё нет. Сначала подготовка "
                               "разложит работу на эпики и задачи."),
                TextStyle::BodyMedium, {}, true));
            auto *go = build::button(build::Button::Outlined, QStringLiteral("Перейти к подготовке →"),
                                     QStringLiteral("estimate.to-prep"));
            go->setEnabled(bool(_onPrep));
            if (_onPrep)
                connect(go, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("estimate.to-prep"), _onPrep));
            static_cast<QBoxLayout *>(prep->layout())->addWidget(go, 0, Qt::AlignLeft);
            return prep;
        });
    if (!_client && ready) {
        const QString basisEpics = record.basisEpics;
        const QString basisTasks = record.basisTasks;
        const QList<EstimateSection::Document> documents = record.basisDocuments;
        // Looked up at each rebuild. Without a documents view the titles are plain text, as a
        // button would have nothing to open.
        const bool links = Ports::get<DocumentsViews>() != nullptr;
        // The box stays; its counts are set and its documents kept by id.
        add(
            QStringLiteral("basis"),
            [this, tokens] {
                // Builds just the frame, with empty counts and both document captions; the update
                // function below fills in the text and picks the caption. It finds the labels by
                // object name and uses the result unchecked, so the names in the two functions
                // must stay the same.
                QFrame *basisBox = box(QStringLiteral("estimate.basis"), QColor(), tokens.border());
                auto *bl = static_cast<QBoxLayout *>(basisBox->layout());
                bl->addWidget(build::label(QStringLiteral("Основа сметы"), TextStyle::TitleSmall));
                auto *counts = build::label(QString(), TextStyle::BodyMedium, {}, true);
                counts->setObjectName(QStringLiteral("estimate.basis.counts"));
                bl->addWidget(counts);
                auto *none = build::label(QStringLiteral("📄 утверждённых документов нет — оценка только по задачам"),
                                          TextStyle::BodyMedium, tokens.muted(), true);
                none->setObjectName(QStringLiteral("estimate.basis.none"));
                bl->addWidget(none);
                auto *context = build::label(QStringLiteral("📄 контекст оценки — утверждённые документы:"),
                                             TextStyle::BodyMedium, {}, true);
                context->setObjectName(QStringLiteral("estimate.basis.context"));
                bl->addWidget(context);
                auto *list = new QVBoxLayout;
                list->setContentsMargins(0, 0, 0, 0);
                list->setSpacing(6);
                bl->addLayout(list);
                // Tied to the layout inside this very box, so it is made anew whenever the box is.
                // The update function uses it and therefore relies on this builder having run
                // first.
                _basisDocs = std::make_unique<KeyedRows>(list);
                return basisBox;
            },
            {},
            [this, tokens, basisEpics, basisTasks, documents, links](QWidget *basisBox) {
                basisBox->findChild<QLabel *>(QStringLiteral("estimate.basis.counts"))
                    ->setText(QStringLiteral("📋 эпиков: ") + basisEpics + QStringLiteral(", задач: ") + basisTasks
                              + QStringLiteral(" — из подготовки к разработке"));
                // Exactly one of the two captions is visible: the "no documents" line for an empty
                // list, the context heading otherwise.
                basisBox->findChild<QLabel *>(QStringLiteral("estimate.basis.none"))->setVisible(documents.isEmpty());
                basisBox->findChild<QLabel *>(QStringLiteral("estimate.basis.context"))
                    ->setVisible(!documents.isEmpty());
                QList<KeyedRows::Row> docRows;
                for (const EstimateSection::Document &d : documents) {
                    // For example, title "Brief" with version 3 gives "Brief v3". The label is set
                    // by the update function and is not part of the key, so a new version of a
                    // document changes the text of the same row.
                    const QString label = d.title + QStringLiteral(" v") + d.version;
                    const QString id = d.id;
                    // The stamp tells the link form from the text form. They are different
                    // widgets, so setting a new label cannot turn one into the other; the row has
                    // to be built again.
                    docRows.append(
                        {id,
                         [this, tokens, id, links]() -> QWidget * {
                             if (!links) {
                                 auto *plain = build::label(QString(), TextStyle::BodyMedium, tokens.primary(), true);
                                 plain->setObjectName(QStringLiteral("estimate.document"));
                                 return plain;
                             }
                             auto *link
                                 = build::button(build::Button::Text, QString(), QStringLiteral("estimate.document"));
                             connect(
                                 link, &QPushButton::clicked, this,
                                 Telemetry::on(
                                     QStringLiteral("estimate.document"),
                                     [this, id] { DocumentsViewsPort::openReadOnly(this, _projectId, id, QString()); },
                                     QStringLiteral("Документ")));
                             auto *row = new QWidget;
                             auto *line = new QHBoxLayout(row);
                             line->setContentsMargins(0, 0, 0, 0);
                             line->addWidget(link);
                             line->addStretch();
                             return row;
                         },
                         [label](QWidget *row) {
                             // The row is itself the label in the text form, and a container
                             // around the button in the link form, hence the two ways to reach the
                             // text.
                             if (auto *plain = qobject_cast<QLabel *>(row))
                                 plain->setText(label);
                             else if (auto *link = row->findChild<QPushButton *>(QStringLiteral("estimate.document")))
                                 link->setText(build::literal(label));
                         },
                         QByteArray(links ? "link" : "text")});
                }
                _basisDocs->setRows(docRows);
            });
    }
    // True for a build this state is running as well as for one the loaded estimate reports, so
    // the progress row also appears when the view is opened in the middle of a build.
    const bool building = _state->generating() || mainEstimate.generating();
    if (canManage && ready) {
        // The two flags are used differently. rebuildOf picks the button's caption and is in the
        // stamp, so a change builds the row again; enabled is applied by the update function, so
        // the button is kept when a build starts or ends.
        const bool rebuildOf = mainEstimate.hasRows;
        // A signed main estimate cannot be rebuilt from here: the button stays visible but
        // disabled.
        const bool enabled = !building && mainEstimate.status != QLatin1String("signed");
        add(
            QStringLiteral("generate"),
            [this, rebuildOf] {
                auto *generateButton = build::button(build::Button::Filled,
                                                     rebuildOf ? QStringLiteral("🤖 Пересобрать")
                                                               : QStringLiteral("🤖 Собрать смету"),
                                                     QStringLiteral("estimate.generate"));
                connect(generateButton, &QPushButton::clicked, this,
                        Telemetry::on(QStringLiteral("estimate.generate"), [this] { generate(); }));
                return Row().add(generateButton).stretch().widget();
            },
            QByteArray(rebuildOf ? "again" : "first"),
            [enabled](QWidget *row) {
                if (auto *b = row->findChild<QPushButton *>(QStringLiteral("estimate.generate")))
                    b->setEnabled(enabled);
            });
    }
    if (building)
        add(QStringLiteral("building"), [tokens] {
            QFrame *progress = box(QStringLiteral("estimate.building"), tokens.primarySoft(), QColor());
            auto *bar = new QProgressBar;
            bar->setRange(0, 0);
            bar->setFixedSize(18, 18);
            bar->setTextVisible(false);
            auto *pl = static_cast<QBoxLayout *>(progress->layout());
            pl->addLayout(
                Row(8)
                    .add(bar)
                    .add(build::label(QStringLiteral("ИИ собирает смету по эпикам и задачам — это займёт до минуты"),
                                      TextStyle::BodyMedium, {}, true),
                         1)
                    .layout());
            return progress;
        });
    // Only someone who can act on the warning sees it.
    if (mainEstimate.stale && canManage)
        add(QStringLiteral("stale"), [] {
            QFrame *stale = box(QStringLiteral("estimate.stale"), tint(NolvaTokens::amber(), 30), NolvaTokens::amber());
            stale->layout()->addWidget(build::label(
                QStringLiteral("⚠ Документы или задачи изменились после составления сметы — пересоберите её."),
                TextStyle::BodyMedium, {}, true));
            return stale;
        });

    // The editors, kept by the estimate's identity (their rows' keys).
    QList<Estimate> estimates;
    // The main estimate goes first; the row order further down counts on that.
    if (hasMain)
        estimates << mainEstimate;
    const QList<Estimate> &addenda = record.addenda;
    estimates << addenda;
    QList<std::pair<QString, EstimateDoc *>> kept;
    QList<std::pair<QString, EstimateDoc *>> old = _docs;
    // Each estimate takes over the editor with its identity or gets a new one. Say id 7, version
    // 2, status draft and state ready give the key "7-2-draft-ready": a reload with the same four
    // values reaches the old editor, while a change of status to signed gives "7-2-signed-ready"
    // and a fresh editor.
    for (const Estimate &e : std::as_const(estimates)) {
        const QString key = EstimateDoc::keyOf(e);
        EstimateDoc *doc = nullptr;
        for (int i = 0; i < old.size(); ++i)
            if (old.at(i).first == key) {
                // Taken out of the list, so one editor cannot be handed to two estimates.
                doc = old.takeAt(i).second;
                break;
            }
        if (doc) {
            // The editor decides itself what to take from the reload, so edits not yet saved are
            // not overwritten from here.
            doc->setEstimate(e);
        } else {
            // The document is the view's child: the view outlives its calls.
            doc = new EstimateDoc(
                _projectId, _projectName, e, canManage, _client, [this] { return load(); }, this);
        }
        kept.append({key, doc});
    }
    // Replaced before the rows are applied, so editors() no longer lists an editor whose row is
    // about to go.
    _docs = kept;
    // The builder hands over an existing editor instead of creating one. No stamp is needed: the
    // key holds the identity, and a changed identity means another row.
    auto docRow = [&add](const std::pair<QString, EstimateDoc *> &doc) {
        EstimateDoc *widget = doc.second;
        add(QStringLiteral("doc:") + doc.first, [widget] { return widget; });
    };

    // Walks _docs once across both sections. With a main estimate and two addenda it stands at 1
    // after the main one, and the loop below places 1 and 2. Without a main estimate the addenda
    // start at 0.
    int next = 0;
    // The customer is told that an estimate is coming; others read that there is none. Addenda are
    // still listed below this line if the record has them.
    if (!hasMain) {
        const bool client = _client;
        add(QStringLiteral("none"), [tokens, client] {
            auto *none = build::label(client ? QStringLiteral("Смета готовится — она появится здесь, когда финансовый "
                                                              "директор её утвердит.")
                                             : QStringLiteral("Сметы ещё нет."),
                                      TextStyle::BodyMedium, tokens.muted(), true);
            none->setObjectName(QStringLiteral("estimate.none"));
            return none;
        });
    } else {
        docRow(_docs.at(next++));
    }
    if (!addenda.isEmpty()) {
        add(QStringLiteral("divider"), [tokens] {
            auto *divider = new QFrame;
            divider->setFixedHeight(1);
            divider->setStyleSheet(
                QStringLiteral("background: %1; border: none;").arg(NolvaTokens::css(tokens.border())));
            return divider;
        });
        add(QStringLiteral("addenda"), [] {
            auto *heading = build::label(QStringLiteral("Доп. работы по правкам заказчика"), TextStyle::TitleMedium);
            heading->setObjectName(QStringLiteral("estimate.addenda"));
            QFont f = heading->font();
            f.setBold(true);
            heading->setFont(f);
            return heading;
        });
        while (next < _docs.size())
            docRow(_docs.at(next++));
    }
    // An editor no longer listed goes with its row.
    _rows->setRows(rows);
}

// Starts the task without waiting for it, so the click handler returns at once and the dialog runs
// in the task.
void EstimateView::generate()
{
    detach(generateTask(), this, QStringLiteral("estimate generate"));
}

// Asks first, then has the state build the estimate. A refusal leaves everything as it was.
QCoro::Task<void> EstimateView::generateTask()
{
    // The dialog and the build both take time, and the view may be closed meanwhile. Both awaits
    // go through the guard because the code after the first one uses members again.
    const CoGuard guard(this);
    if (_state->generating())
        co_return;
    // The same condition as the button's caption, so the question matches what was pressed: a
    // rebuild warns about the positions to be replaced, a first build explains what will be made.
    const bool again = _state->mainEstimate().hasRows;
    auto ask = again
        ? confirmAction(this, QStringLiteral("Пересобрать смету?"),
                        QStringLiteral("Позиции, собранные ИИ, будут собраны заново по текущим документам и "
                                       "задачам. Позиции, добавленные вручную, останутся. Прежний вариант "
                                       "сохранится в истории версий."),
                        QStringLiteral("Пересобрать"))
        : confirmAction(this, QStringLiteral("Собрать смету ИИ?"),
                        QStringLiteral("Агент разложит работу на позиции с оценкой в часах по заданию на "
                                       "разработку и эпикам. Сумму посчитает платформа: часы × ставка."),
                        QStringLiteral("Собрать смету"));
    const bool ok = co_await guard(ask);
    if (!ok)
        co_return;
    auto build = _state->generate();
    // No result is read here. Progress and outcome reach the page through the state's signals,
    // which lead to rebuild() and the snack bar.
    co_await guard(build);
}
