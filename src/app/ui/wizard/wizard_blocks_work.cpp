// The documents, review, conclusion, changes, components and prototypes
// blocks of the wizard's phase card.
#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/critic/critic_records.h"
#include "services/doc_ai/doc_ai.h"
#include "services/ports/reviews.h"
#include "services/telemetry/telemetry.h"
#include "services/wizard/wizard_state.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/dictation_hook.h"
#include "ui/common/elided_label.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/markdown_view.h"
#include "ui/components/component_dialog.h"
#include "ui/critic/critic_card.h"
#include "ui/ports/documents_views.h"
#include "ui/ports/files_views.h"
#include "ui/ports/reviews_views.h"
#include "ui/wizard/wizard_blocks.h"
#include "ui/wizard/wizard_change_dialog.h"
#include "ui/wizard/wizard_screen.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>

namespace {

// Builds the parts of the phase card for documents, reviews, customer changes, components and
// prototypes. The list functions read the screen's state once into plain values, then pair a key
// and a stamp with a builder lambda that draws from those values, so what a builder depends on has
// to be in its stamp or follow by itself. Clicks start detached coroutines holding a QPointer to
// the screen; these ask or show a dialog, test the pointer again after waiting, and call
// WizardState or a port's views. A successful change ends in a reload, and the new state leads to
// new stamps.
QWidget *column(int spacing = 4)
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return w;
}

// The cast is unchecked, so this may be called only on a widget made by column(), whose layout is
// a QVBoxLayout. With a widget that has another layout, or none, the result must not be used.
QVBoxLayout *lay(QWidget *w)
{
    return static_cast<QVBoxLayout *>(w->layout());
}

QLabel *small(const QString &t, const QColor &c = WizardColors::grey())
{
    return build::label(t, build::font(TextStyle::BodySmall, 12), c, true);
}

QLabel *plain(const QString &t, const QColor &c = {})
{
    return build::label(t, TextStyle::BodyMedium, c, true);
}

QLabel *semi(const QString &t, const QColor &c = {})
{
    return build::label(t, build::font(TextStyle::BodyMedium, 14, QFont::DemiBold), c, true);
}

// The button is live only if the caller enables it and there is something to run. An empty action
// leaves it disabled and unconnected, which the mockups block relies on when no callback is set.
// The action is tested before it is moved into the connection, since a moved-from function can't
// be tested reliably. The button is the connection's context, so the handler goes away with it.
QPushButton *hook(QPushButton *b, const QString &id, std::function<void()> action, bool enabled = true)
{
    b->setEnabled(enabled && bool(action));
    if (action)
        QObject::connect(b, &QPushButton::clicked, b, Telemetry::on(id, std::move(action)));
    return b;
}

QString when(const QString &iso)
{
    // Text from the first dot on is cut, so a time part of T10:20:30.123456 becomes 10:20:30 after
    // a space. An offset written after the fraction goes with it; without a fraction nothing is
    // cut. The time isn't converted to the local zone, and an empty string stays empty.
    QString t = iso.section(QLatin1Char('.'), 0, 0);
    t.replace(QLatin1Char('T'), QLatin1Char(' '));
    return t;
}

// The dialogs of the later areas' views; the screen reloads when one
// changed something on the service.
QCoro::Task<void> showCritic(QPointer<WizardScreen> self, CriticRequest request)
{
    // The views come from a port that may not be registered. In that case, or when the screen is
    // already gone, the request ends quietly.
    QPointer<ReviewsViews> views = Ports::get<ReviewsViews>();
    if (!views || !self)
        co_return;
    auto showing = views->showCritic(self, request);
    const bool changed = co_await std::move(showing);
    // The screen can be destroyed while the dialog is open, so the pointer is tested again after
    // the wait. A dialog that changed nothing causes no reload.
    if (changed && self)
        self->state()->scheduleLoad();
}

// The two dialogs report changes differently, and showDocument branches on this value to choose
// between a callback and a final answer.
enum class DocumentDialog { Viewer, Contradictions };

// The viewer reports each change while it is open; the contradictions
// dialog answers once when it closes.
QCoro::Task<void> showDocument(QPointer<WizardScreen> self, DocumentDialog which, DocumentRef document)
{
    QPointer<DocumentsViews> views = Ports::get<DocumentsViews>();
    if (!views || !self)
        co_return;
    if (which == DocumentDialog::Viewer) {
        // The callback holds a guarded pointer to the state and nothing of the screen. It can be
        // called several times during one viewing, and does nothing once the state is gone.
        document.onChanged = [state = QPointer<WizardState>(self->state())] {
            if (state)
                state->scheduleLoad();
        };
        auto showing = views->showDocumentViewer(self, std::move(document));
        (void)co_await std::move(showing);
        // The viewer's answer is dropped because its changes have already been reported through
        // onChanged; using it too would ask for a second reload.
        co_return;
    }
    auto showing = views->showContradictions(self, std::move(document));
    const bool changed = co_await std::move(showing);
    if (changed && self)
        self->state()->scheduleLoad();
}

QCoro::Task<void> uploadDocument(QPointer<WizardScreen> self, DocumentUpload upload)
{
    QPointer<FilesViews> views = Ports::get<FilesViews>();
    if (!views || !self)
        co_return;
    auto uploading = views->uploadWithReview(self, upload);
    const std::optional<QString> added = co_await std::move(uploading);
    // An empty optional means that no document was added, so nothing is loaded. After an upload
    // the load is awaited here, which keeps this operation running until the state is fresh,
    // unlike the dialogs above, which only schedule a load.
    if (added && self) {
        auto loading = self->state()->load();
        co_await std::move(loading);
    }
}

DocumentRef documentRef(const WizardScreen &screen, const WizardDocument &d, bool mayChange)
{
    const Project &project = screen.project();
    DocumentRef ref;
    ref.projectId = project.id;
    ref.documentId = d.id;
    ref.title = d.label;
    ref.type = d.type;
    ref.status = d.status;
    ref.canEdit = mayChange;
    // The right to approve is separate from the right to edit: it comes from the user's function
    // or role in the project and not from mayChange. A wgRole of "owner" is enough whatever func
    // holds, so a user can get canApprove true with canEdit false.
    ref.canApprove = project.func == QLatin1String("ba") || project.func == QLatin1String("admin")
        || project.wgRole == QLatin1String("owner") || project.wgRole == QLatin1String("admin");
    ref.gate = d.gateAsSent;
    ref.entry = d.asSent;
    return ref;
}

} // namespace

namespace WizardBlocks {

// ---- Full review ----

static QCoro::Task<void> runFullReview(QPointer<WizardScreen> self, Project project)
{
    // The project is a copy taken when the button was built, so the run and its confirmation
    // concern that project even if the screen moves to another one while the question is open.
    if (!self)
        co_return;
    auto asking = self->confirm(QStringLiteral("Полная сверка кода с требованиями"),
                                QStringLiteral("Агент в папке проекта прочтёт весь код и по каждому требованию "
                                               "реестра скажет: реализовано, частично или нет. Код он не меняет. "
                                               "Это займёт несколько минут."),
                                QStringLiteral("Запустить"));
    const bool yes = co_await std::move(asking);
    // The port is looked up after the answer and not before the question, because it could have
    // gone away while the user was deciding. The screen, the answer and the port are all needed to
    // go on.
    QPointer<Reviews> reviews = Ports::get<Reviews>();
    if (!self || !yes || !reviews)
        co_return;
    auto running = reviews->runFullReview(project);
    const FullReviewOutcome outcome = co_await std::move(running);
    // A full reconciliation takes minutes, so the screen may well be closed by the time it ends.
    // The outcome is then not shown here, and nothing is reloaded.
    if (!self)
        co_return;
    // A failed run shows its own error text and leaves the state as it was; only a verdict that
    // was sent is followed by a load.
    if (!outcome.ok) {
        self->snack(outcome.error);
        co_return;
    }
    self->snack(QStringLiteral("Сверка отправлена: вердикт ") + outcome.verdict);
    auto loading = self->state()->load();
    co_await std::move(loading);
}

QPushButton *fullReviewButton(WizardScreen &screen)
{
    // Callers have to expect a null result: without the reviews port there is nothing to start and
    // nothing to follow.
    if (!Ports::get<Reviews>())
        return nullptr;
    auto *b = build::button(build::Button::Filled, QStringLiteral("Полная сверка"),
                            QStringLiteral("wizard.review.full"), QStringLiteral("checklist"));
    // One full reconciliation serves the whole program: a run for another
    // project holds this button too.
    auto follow = [b] {
        // The port is fetched anew on each call, because it can disappear after the button was
        // made. A missing port gives a default progress, and the button is then disabled by the
        // test of the port itself.
        auto *reviews = Ports::get<Reviews>();
        const FullReviewProgress progress = reviews ? reviews->fullReview() : FullReviewProgress();
        // With part "3/7" the text of a running reconciliation is "Сверка идёт: 3/7…"; with an
        // empty part the colon is left out too and it reads "Сверка идёт…".
        b->setText(progress.running ? QStringLiteral("Сверка идёт")
                           + (progress.part.isEmpty() ? QString() : QStringLiteral(": ") + progress.part)
                           + QStringLiteral("…")
                                    : QStringLiteral("Полная сверка"));
        b->setEnabled(reviews && !progress.running);
    };
    // The first call sets the present state, as the button may be built in the middle of a run.
    // The watch then repeats it for later changes, with the button as the owner, so the item's
    // stamp needn't contain the progress.
    follow();
    Ports::watch<Reviews>(b, follow);
    QPointer<WizardScreen> self(&screen);
    // Copied now, because the click handler outlives this call and the reference to the screen
    // must not be kept in it.
    const Project project = screen.project();
    QObject::connect(b, &QPushButton::clicked, b, Telemetry::on(QStringLiteral("wizard.review.full"), [self, project] {
                         detach(runFullReview(self, project), self, QStringLiteral("full review"));
                     }));
    return b;
}

QWidget *fullReviewOutput(WizardScreen &screen)
{
    if (!Ports::get<Reviews>())
        return nullptr;
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("wizard.review.output"));
    auto *l = new QVBoxLayout(holder);
    l->setContentsMargins(0, 0, 0, 0);
    auto *box = build::label(QString(), build::monoFont(11));
    box->setObjectName(QStringLiteral("wizard.review.log"));
    box->setWordWrap(true);
    box->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 6px; padding: 8px; }")
                           .arg(NolvaTokens::css(NolvaTokens::current().border())));
    l->addWidget(box);
    const QString projectId = screen.project().id;
    // Shown only while the full reconciliation runs for this project.
    auto follow = [box, projectId] {
        // The lookup is by project, so a run for another project gives no value and this output
        // stays hidden, even though the same run disables the button.
        const std::optional<FullReviewProgress> progress = ReviewsPort::fullReviewFor(projectId);
        // The label is hidden and not the holder: the holder stays in the column as the item's
        // widget, without margins, and the output can appear and vanish without building the item
        // again.
        box->setVisible(progress.has_value());
        // Only the last four entries of the log are shown. With 6 entries mid starts at 2 and
        // gives entries 2 to 5; with 3 entries the difference is -1, which max raises to 0, so all
        // three appear. An empty log gets a placeholder, since the agent may not have written
        // anything yet.
        if (progress)
            box->setText(
                progress->log.isEmpty()
                    ? QStringLiteral("агент читает код…")
                    : progress->log.mid(std::max<qsizetype>(0, progress->log.size() - 4)).join(QLatin1Char('\n')));
    };
    follow();
    Ports::watch<Reviews>(box, follow);
    return holder;
}

// ---- Documents ----

void generate(WizardScreen &screen, const WizardDocument &document)
{
    QPointer<WizardScreen> self(&screen);
    // These fields are copied because the document belongs to the caller, while the confirmation
    // and the start of the generation happen after this function has returned.
    const QString label = document.label;
    const QString type = document.type;
    const bool exists = document.exists;
    // The lambda captures nothing and takes its values as parameters. Parameters are copied into
    // the coroutine's frame and live through the waits, while captures stay in the lambda object,
    // which is gone when generate returns. The other coroutine lambdas here follow the same rule;
    // a capture in one of them would dangle after the first suspension.
    auto run = [](QPointer<WizardScreen> self, QString label, QString type, bool exists) -> QCoro::Task<void> {
        auto ask = self->confirm(QStringLiteral("Собрать «") + label + QStringLiteral("» ИИ?"),
                                 exists ? QStringLiteral("Будет собрана новая версия; прежняя останется в истории, а "
                                                         "изменения пройдут аудит.")
                                        : QStringLiteral("Агент соберёт документ из материалов проекта: интервью, "
                                                         "документов и ответов заказчика."),
                                 QStringLiteral("Собрать"));
        const bool yes = co_await std::move(ask);
        if (!self || !yes)
            co_return;
        // The generation is started as an operation of its own, bound to the state. This coroutine
        // therefore ends right after the confirmation and doesn't wait for the document to be
        // written.
        detach(self->state()->generateDocument(type, label), self->state(), QStringLiteral("wizard operation"));
    };
    detach(run(self, label, type, exists), &screen, QStringLiteral("document generation"));
}

// The button of the critic's next step of a document; nullptr for none.
static QPushButton *criticButton(WizardScreen &screen, const WizardDocument &d,
                                 const std::optional<CriticSummary> &summary, bool criticEdit)
{
    // No summary means that the critic has nothing to offer for this document, for instance
    // because it is being generated; the caller then adds no button.
    if (!summary)
        return nullptr;
    const CriticNext next = summary->next();
    // The action code decides the button's look. A code that has none gives no button, and a step
    // that needs the right to edit is left out for readers instead of being shown disabled.
    const auto look = criticNextButton(next.action);
    if (!look || (criticNextNeedsEdit(next.action) && !criticEdit))
        return nullptr;
    const QString id = d.id;
    const QString acting = screen.state()->acting();
    // The state names its running operation with a string, and for a critic step this is "critic-"
    // and the document's id. For id "d1" only "critic-d1" starts the spinner in this row, while an
    // operation of another kind merely disables the button through acting.isEmpty() below.
    const bool running = acting == QStringLiteral("critic-") + id;
    // The icon is omitted during the run because the spinner is put into the button in its place.
    auto *b = build::button(build::Button::Text, look->text, QStringLiteral("wizard.document.critic-") + next.action,
                            running ? QString() : look->icon);
    if (running) {
        auto *spin = new BusySpinner(12, WizardColors::blue(), b);
        spin->setRunning(true);
    }
    // Steps go two ways: "review" and "check" need no answer from the user and are sent straight
    // to the state, while the others are worked through in the critic dialog. A new action code
    // that has a button would take the dialog way.
    if (next.action != QLatin1String("review") && next.action != QLatin1String("check")) {
        // "proposal" and "decide" open the critic dialog: disabled without it.
        if (!Ports::get<ReviewsViews>()) {
            b->setEnabled(false);
            return b;
        }
        // The last field tells the dialog where to begin: "proposal" for that action, "findings"
        // for any other that reaches this line.
        const CriticRequest request{screen.project().id, id, criticEdit,
                                    next.action == QLatin1String("proposal") ? QStringLiteral("proposal")
                                                                             : QStringLiteral("findings")};
        QPointer<WizardScreen> self(&screen);
        return hook(
            b, QStringLiteral("wizard.document.critic-") + next.action,
            [self, request] { detach(showCritic(self, request), self, QStringLiteral("critic dialog")); },
            acting.isEmpty());
    }
    // The handler needs these values after the summary, owned by the caller, is gone, so each is
    // copied. The review id is empty when the summary has no review, and the check ids may
    // likewise be an empty list.
    const QString action = next.action;
    const QString reviewId = summary->review ? summary->review->id : QString();
    const QStringList checks = next.checkIds;
    QPointer<WizardScreen> self(&screen);
    return hook(
        b, QStringLiteral("wizard.document.critic-") + action,
        [self, id, action, reviewId, checks] {
            if (!self)
                return;
            detach(self->state()->criticStep(id, action, reviewId, checks), self->state(),
                   QStringLiteral("critic step"));
        },
        acting.isEmpty());
}

// `resolve`, given for the current version only: what its resolve button runs.
static QWidget *versionTile(const WizardDocumentVersion &v, std::function<void()> resolve = {})
{
    auto *tile = column(2);
    tile->setObjectName(QStringLiteral("wizard.version"));
    // Version "3" with the label "Файл" and the file spec.docx gives "v3 · Файл · spec.docx";
    // without a file name the last part and its separator are left out.
    QString head = QStringLiteral("v") + v.version + QStringLiteral(" · ") + v.sourceLabel;
    if (!v.fileName.isEmpty())
        head += QStringLiteral(" · ") + v.fileName;
    QString sub = v.author + QStringLiteral(" · ") + when(v.createdAt);
    if (v.auditState == QLatin1String("pending"))
        sub += QStringLiteral(" · идёт аудит");
    // Qt takes a single ampersand in a button's text as the mark of a shortcut key and doesn't
    // draw it. Doubling it keeps a name such as R&D.docx readable. The replacement works on a
    // copy, so head itself is unchanged.
    auto *toggle = build::button(build::Button::Text, QString(head).replace(QLatin1Char('&'), QStringLiteral("&&")),
                                 QStringLiteral("wizard.version.toggle"));
    lay(tile)->addWidget(toggle, 0, Qt::AlignLeft);
    lay(tile)->addWidget(small(sub));
    auto *body = column(2);
    // Hidden explicitly before it has a parent, so that showing the tile doesn't show the details
    // as well. The tiles start folded, and the dialog's height in history() is measured in that
    // form.
    body->hide();
    if (!v.auditSummary.isEmpty())
        lay(body)->addWidget(plain(v.auditSummary));
    if (!v.contradicted.isEmpty()) {
        lay(body)->addWidget(semi(QStringLiteral("Противоречит ответам заказчика:"), WizardColors::red()));
        for (const QString &q : v.contradicted)
            lay(body)->addWidget(plain(QStringLiteral("• ") + q, WizardColors::red()));
        // Being inside the test for contradictions, the button needs both: a resolve function on a
        // version without contradictions is simply not used, and older versions list theirs
        // without a button.
        if (resolve)
            lay(body)->addWidget(
                hook(build::button(build::Button::Text,
                                   QStringLiteral("Разобрать: исправить, спросить заказчика или оставить"),
                                   QStringLiteral("wizard.prep-question.resolve"), QStringLiteral("rule")),
                     QStringLiteral("wizard.prep-question.resolve"), std::move(resolve)),
                0, Qt::AlignLeft);
    }
    if (!v.answered.isEmpty()) {
        lay(body)->addWidget(semi(QStringLiteral("Отвечает на открытые вопросы:"), WizardColors::green()));
        for (const QString &q : v.answered)
            lay(body)->addWidget(plain(QStringLiteral("• ") + q));
    }
    for (const WizardDocumentVersion::Change &c : v.changes) {
        // Kinds other than "added" and "removed" share the "~" mark, so an unfamiliar kind is
        // still listed, as a modification.
        const QString mark = c.kind == QLatin1String("added") ? QStringLiteral("+")
            : c.kind == QLatin1String("removed")              ? QStringLiteral("−")
                                                              : QStringLiteral("~");
        lay(body)->addWidget(plain(mark + QLatin1Char(' ') + c.section + QStringLiteral(": ") + c.what));
    }
    lay(tile)->addWidget(body);
    // Visibility itself is the folded state, so no flag has to be kept in step. The body is the
    // connection's context and is destroyed together with the toggle's tile.
    QObject::connect(toggle, &QPushButton::clicked, body, [body] { body->setVisible(!body->isVisible()); });
    return tile;
}

static void history(WizardScreen &screen, const WizardDocument &document, const DocumentRef &ref)
{
    auto run = [](QPointer<WizardScreen> self, QString id, QString label, DocumentRef ref) -> QCoro::Task<void> {
        QList<WizardDocumentVersion> versions;
        // A failed fetch shows its error on the screen, if that still exists, and ends before a
        // dialog is made, so no empty history is ever opened for it.
        try {
            auto call = self->state()->documentVersions(id);
            versions = co_await std::move(call);
        } catch (...) {
            if (self)
                self->snack(CaughtError::fromException(std::current_exception()).text);
            co_return;
        }
        if (!self)
            co_return;
        auto *dialog = new QDialog(self->window());
        dialog->setObjectName(Telemetry::dialog(QStringLiteral("doc-history")));
        // The dialog has no other owner than the window, which may live as long as the program.
        // Without this attribute every opened history would stay in memory until then.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(QStringLiteral("Версии: ") + label);
        auto *l = new QVBoxLayout(dialog);
        l->addWidget(build::label(QStringLiteral("Версии: ") + label, TextStyle::TitleLarge));
        auto *list = column(8);
        // The fixed width also sets the minimum width that the size calculation below reads, so
        // the two depend on each other.
        list->setFixedWidth(640);
        for (qsizetype i = 0; i < versions.size(); ++i) {
            const WizardDocumentVersion &v = versions.at(i);
            // The current (first) version's tile resolves the contradictions:
            // the history closes, the contradictions dialog opens.
            std::function<void()> resolve;
            // The list is taken as newest first, so index 0 is the current version. Without the
            // documents views the function stays empty, and versionTile then makes no button.
            if (i == 0 && Ports::get<DocumentsViews>())
                resolve = [self, dialog, ref] {
                    // Rejecting a dialog with WA_DeleteOnClose deletes it later, from the event
                    // loop, and not at once. The handler, which belongs to a button inside that
                    // dialog, can therefore still use its captured screen and reference on the
                    // following lines.
                    dialog->reject();
                    if (self)
                        detach(showDocument(self, DocumentDialog::Contradictions, ref), self,
                               QStringLiteral("contradictions dialog"));
                };
            lay(list)->addWidget(versionTile(v, std::move(resolve)));
        }
        // A long history scrolls: the dialog is as tall as its versions folded, up to its screen.
        QScrollArea *scroll = DialogSize::scrollingBody(list, QStringLiteral("doc-history.versions"));
        l->addWidget(scroll, 1);
        auto *close
            = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("doc-history.close"));
        QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
        l->addWidget(close, 0, Qt::AlignRight);
        // The size the list wants with its tiles folded: 640 plus the scroll bar's width, so that
        // a visible bar doesn't take room from the text. With a bar of 14 the width is 654. It
        // must be computed after the tiles are added, or the height would be that of an empty
        // list.
        const QSize folded(list->minimumWidth() + scroll->verticalScrollBar()->sizeHint().width(),
                           list->sizeHint().height());
        dialog->resize(DialogSize::withBody(dialog, scroll, folded));
        auto wait = awaitDialog(dialog);
        (void)co_await std::move(wait);
    };
    detach(run(QPointer<WizardScreen>(&screen), document.id, document.label, ref), &screen,
           QStringLiteral("document history"));
}

QList<KeyedItem> documents(WizardScreen &screen, const WizardPhase &phase)
{
    // Keyed by the document's source. A source that isn't here gives an empty string, and the row
    // then leaves the mark out. The table is static, so the builder lambda can use it later
    // without capturing it.
    static const QHash<QString, QString> marks{{QStringLiteral("ai"), QStringLiteral("🤖")},
                                               {QStringLiteral("upload"), QStringLiteral("📎")},
                                               {QStringLiteral("edit"), QStringLiteral("✏️")},
                                               {QStringLiteral("change"), QStringLiteral("🔁")}};
    QList<KeyedItem> items;
    items << fixedItem(QStringLiteral("divider"), [] { return divider(); });
    items << fixedItem(QStringLiteral("note"), [] {
        return small(QStringLiteral(
            "Документ получают двумя дорогами: собирает ИИ из материалов или аналитик приносит готовый файл. Word и "
            "PDF сначала показываются текстом — решает аналитик. Нажмите на документ, чтобы прочесть его целиком."));
    });
    // The running operation is read once for all the rows. It is empty when nothing runs, which is
    // the condition for most buttons below to be enabled.
    const QString acting = screen.state()->acting();
    const bool mayChange = screen.allowed(QStringLiteral("documents"));
    const std::optional<QJsonObject> critic = screen.state()->critic();
    std::optional<CriticOverview> overview;
    if (critic)
        overview = CriticOverview::fromJson(*critic);
    // The critic's own answer on editing wins when it is present; otherwise the general right to
    // change documents applies. With mayChange true and canEdit false the result is false, while a
    // missing overview or an unset canEdit gives true.
    const bool criticEdit = overview && overview->canEdit ? *overview->canEdit : mayChange;
    QPointer<WizardScreen> self(&screen);
    QSet<QString> seen;
    for (const WizardDocument &d : phase.documents) {
        const bool mainType = WizardState::mainDocumentTypes().contains(d.type);
        Stamp stamp;
        // The whole operation string goes into each row's stamp, so when an operation starts or
        // ends all the rows are built again: their buttons have to be disabled or enabled
        // together, not just those of the document concerned.
        stamp.record(d).add(acting).add(mayChange).add(criticEdit);
        // The later areas' dialogs make titles, marks and chips live.
        stamp.add(Ports::get<DocumentsViews>() != nullptr)
            .add(Ports::get<ReviewsViews>() != nullptr)
            .add(Ports::get<FilesViews>() != nullptr);
        // Only main types draw anything from the critic, so a change in its data leaves the rows
        // of other types as they are.
        if (mainType)
            stamp.add(critic);
        // The builder uses the screen by reference, so it must run while the screen lives. The
        // handlers it creates go through the guarded self instead, because a click can be followed
        // by long waits. The overview is copied, as this function's local one is gone by the time
        // the row is built.
        auto buildRow = [&screen, self, d, acting, mayChange, overview, criticEdit]() -> QWidget * {
            auto *item = column(6);
            auto *row = new QWidget;
            row->setObjectName(QStringLiteral("wizard.document"));
            row->setProperty("documentType", d.type);
            auto *flow = new FlowLayout(row, 8, 4);
            const bool exists = d.exists;
            // Either source is enough: the record's flag covers a generation reported by the
            // service, and the "gen-" operation one started here that the loaded record may not
            // show yet. The match is by type because generateDocument takes the type and not an
            // id.
            const bool generating = d.generating || acting == QStringLiteral("gen-") + d.type;
            const bool mainType = WizardState::mainDocumentTypes().contains(d.type);
            // The critic summary of a main document that exists and is not being written.
            const std::optional<CriticSummary> summary
                = overview && exists && !generating && mainType ? overview->of(d.id) : std::nullopt;
            // The title opens the document viewer; plain text without it.
            QWidget *title = nullptr;
            // The viewer needs a document that exists and isn't being rewritten, and views that
            // can show it. If one of these fails, the title is a plain label with the full text in
            // its tooltip.
            if (exists && !generating && Ports::get<DocumentsViews>()) {
                // The reference is a self-contained copy for the handler, made from the same
                // record that this row is stamped with.
                const DocumentRef ref = documentRef(screen, d, mayChange);
                QPushButton *open
                    = build::button(build::Button::Text, QString(), QStringLiteral("wizard.document.open"));
                setElidedText(open, d.label, 240);
                title = hook(open, QStringLiteral("wizard.document.open"), [self, ref] {
                    detach(showDocument(self, DocumentDialog::Viewer, ref), self, QStringLiteral("document viewer"));
                });
            } else {
                // A long title keeps its start and ends in "…".
                auto *label = new ElidedLabel(d.label);
                label->setFont(build::font(TextStyle::BodyMedium, 14, QFont::DemiBold));
                label->setToolTip(d.label);
                label->setObjectName(QStringLiteral("wizard.document.title"));
                label->setFixedWidth(240);
                title = label;
            }
            flow->addWidget(title);
            if (generating) {
                auto *spin = new BusySpinner(12, WizardColors::blue());
                spin->setRunning(true);
                flow->addWidget(spin);
                auto *g = plain(QStringLiteral("ИИ собирает документ…"), WizardColors::blue());
                g->setObjectName(QStringLiteral("wizard.document.state"));
                g->setWordWrap(false);
                flow->addWidget(g);
            } else if (exists) {
                // For version "3" of a document with the code "draft" this reads "черновик · v3".
                auto *status
                    = chip(documentStatus(d.status) + QStringLiteral(" · v") + d.version, WizardColors::grey());
                status->setObjectName(QStringLiteral("wizard.document.state"));
                flow->addWidget(status);
                const QString mark = marks.value(d.source);
                if (!mark.isEmpty())
                    flow->addWidget(plain(mark));
                // The mark opens the contradictions dialog; inert without it.
                if (d.contradictions > 0) {
                    // The count is that of contradictions still to be resolved; those being fixed
                    // or asked about have their own counters below. The same text serves both the
                    // button and the inert chip.
                    const QString mark = QStringLiteral("⚠ противоречит ответам заказчика: ")
                        + QString::number(d.contradictions) + QStringLiteral(" — разобрать");
                    if (Ports::get<DocumentsViews>()) {
                        const DocumentRef ref = documentRef(screen, d, mayChange);
                        flow->addWidget(hook(
                            build::button(build::Button::Text, mark, QStringLiteral("wizard.document.contradictions")),
                            QStringLiteral("wizard.document.contradictions"), [self, ref] {
                                detach(showDocument(self, DocumentDialog::Contradictions, ref), self,
                                       QStringLiteral("contradictions dialog"));
                            }));
                    } else {
                        flow->addWidget(chip(mark, WizardColors::red()));
                    }
                }
                // The three counters are tested separately and not as alternatives, so a document
                // with 2 open contradictions, 1 being fixed and 1 asked about shows all three
                // notes.
                if (d.contradictionsFixing > 0)
                    flow->addWidget(small(QStringLiteral("ИИ правит документ…"), WizardColors::blue()));
                if (d.contradictionsAsked > 0) {
                    auto *asked
                        = small(QStringLiteral("уточняется у заказчика: ") + QString::number(d.contradictionsAsked),
                                WizardColors::amber());
                    if (Ports::get<DocumentsViews>()) {
                        const DocumentRef ref = documentRef(screen, d, mayChange);
                        // The label becomes a link instead of a button. Its own text is read and
                        // escaped before it is replaced, and both values go into one arg call, so
                        // a percent sign in the second can't be taken for a placeholder. The href
                        // is only a name: the label emits linkActivated and opens nothing itself.
                        asked->setText(QStringLiteral("<a href=\"asked\" style=\"color:%1\">%2</a>")
                                           .arg(WizardColors::amber().name(), asked->text().toHtmlEscaped()));
                        asked->setObjectName(QStringLiteral("wizard.document.contradictions-asked"));
                        QObject::connect(asked, &QLabel::linkActivated, asked,
                                         Telemetry::on(QStringLiteral("wizard.document.contradictions"), [self, ref] {
                                             detach(showDocument(self, DocumentDialog::Contradictions, ref), self,
                                                    QStringLiteral("contradictions dialog"));
                                         }));
                    }
                    flow->addWidget(asked);
                }
                if (d.auditState == QLatin1String("pending"))
                    flow->addWidget(small(QStringLiteral("идёт аудит")));
                // The overview can be present without a summary for this document; the chip is
                // still made and is given the empty optional.
                if (overview && mainType) {
                    // The chip opens the critic dialog; inert without it.
                    std::function<void()> openCritic;
                    if (Ports::get<ReviewsViews>()) {
                        const CriticRequest request{screen.project().id, d.id, criticEdit, QString()};
                        // The function stays empty without the reviews views, and the chip's
                        // enabled state is derived from that, so a clickable chip has something to
                        // open.
                        openCritic = Telemetry::on(QStringLiteral("wizard.document.critic"), [self, request] {
                            detach(showCritic(self, request), self, QStringLiteral("critic dialog"));
                        });
                    }
                    auto *criticChip = new CriticChip(summary, openCritic);
                    criticChip->setEnabled(bool(openCritic));
                    flow->addWidget(criticChip);
                    // A null result stands for a document without a next step, or for a step this
                    // user may not take.
                    if (QPushButton *next = criticButton(screen, d, summary, criticEdit))
                        flow->addWidget(next);
                }
            } else {
                auto *none = plain(QStringLiteral("ещё нет"), WizardColors::grey());
                none->setObjectName(QStringLiteral("wizard.document.state"));
                none->setWordWrap(false);
                flow->addWidget(none);
            }
            if (d.optional)
                flow->addWidget(small(QStringLiteral("по желанию")));
            // A signed document can be neither generated again nor replaced by a file from this
            // row. The history button is outside this test, so its versions can still be read.
            if (mayChange && d.status != QLatin1String("signed")) {
                if (d.how.contains(QStringLiteral("generate")))
                    flow->addWidget(hook(
                        build::button(build::Button::Text, QStringLiteral("🤖 ИИ"),
                                      QStringLiteral("wizard.document.generate")),
                        QStringLiteral("wizard.document.generate"),
                        [self, d] {
                            if (self)
                                generate(*self, d);
                        },
                        acting.isEmpty() && !generating));
                // Uploading with the review of its text; no "📎 Файл" without it.
                if (Ports::get<FilesViews>()) {
                    DocumentUpload upload;
                    upload.projectId = screen.project().id;
                    upload.title = d.label;
                    upload.type = d.type;
                    // An existing document passes its id, so the upload refers to it; for one that
                    // doesn't exist yet the id is left empty and the type and title describe what
                    // is being added.
                    upload.documentId = exists ? d.id : QString();
                    flow->addWidget(hook(build::button(build::Button::Text, QStringLiteral("📎 Файл"),
                                                       QStringLiteral("wizard.document.upload")),
                                         QStringLiteral("wizard.document.upload"), [self, upload] {
                                             detach(uploadDocument(self, upload), self,
                                                    QStringLiteral("document upload"));
                                         }));
                }
            }
            if (exists)
                flow->addWidget(hook(build::button(build::Button::Text, QStringLiteral("История версий"),
                                                   QStringLiteral("wizard.document.history")),
                                     QStringLiteral("wizard.document.history"), [self, d, mayChange] {
                                         // The reference is made at the click from the project the
                                         // screen has then, while mayChange is the value the row
                                         // was built with; a change of that right alters the stamp
                                         // and brings a new row.
                                         if (self)
                                             history(*self, d, documentRef(*self, d, mayChange));
                                     }));
            lay(item)->addWidget(row);
            // The hint comes from the same next step as the button, but is shown on its own terms:
            // a step whose button is withheld can still explain itself here.
            const QString hint = summary ? summary->next().hint : QString();
            if (!hint.isEmpty()) {
                auto *h = small(hint);
                h->setObjectName(QStringLiteral("wizard.document.critic-hint"));
                // The indent is the title's width of 240 plus the gap of 8 given to the flow
                // layout, which puts the hint under the state that follows the title. Change these
                // numbers together.
                h->setContentsMargins(248, 0, 0, 0);
                lay(item)->addWidget(h);
            }
            return item;
        };
        // Type "brief" and id "7" give "doc:brief:7". A second entry with the same pair gets the
        // size of the set as a suffix, so as the second row it becomes "doc:brief:7#1". The set
        // grows with each row, so two duplicates don't get the same suffix. The column tells rows
        // apart by these keys.
        QString key = QStringLiteral("doc:") + d.type + QLatin1Char(':') + d.id;
        if (seen.contains(key))
            key += QLatin1Char('#') + QString::number(seen.size());
        seen.insert(key);
        items << KeyedItem{key, stamp, buildRow};
    }
    return items;
}

// ---- Review ----

QList<KeyedItem> review(WizardScreen &screen, const WizardRecord &wizard, bool withChanges)
{
    QList<KeyedItem> items;
    const bool hasDev = wizard.development.has_value();
    // The defaults let the code below read the fields without testing the optional again. Whether
    // there is a development at all is kept in hasDev, since a default record looks the same as
    // one without a step.
    const WizardDevelopment dev = wizard.development.value_or(WizardDevelopment());
    const QString step = dev.step.value_or(QString());
    // While the work is being prepared or coded, the matrix and its notes are left out. A missing
    // development or an empty step counts as not coding, so the matrix part is then included.
    const bool coding = hasDev && (step == QLatin1String("prep") || step == QLatin1String("coding"));
    const auto concl = screen.state()->conclusion();
    const bool hasConclusion = concl && concl->conclusion;
    WizardScreen *s = &screen;
    if (hasDev)
        items << KeyedItem{QStringLiteral("track"), trackStamp(screen, dev), [s, dev] { return devTrack(*s, dev); }};
    if (withChanges) {
        // The stamp is a constant, so this block is not rebuilt after it is made; the last
        // function updates it in place with the current list. The nested column then compares the
        // stamps of its own items. This is what lets the typed text and the focus survive a
        // reload. The cast in the update relies on the builder above having made a KeyedColumn.
        items << KeyedItem{QStringLiteral("changes"), QByteArray("block"),
                           [s] {
                               auto *block = new KeyedColumn(s, 6);
                               block->setObjectName(QStringLiteral("wizard.changes"));
                               return block;
                           },
                           [s](QWidget *w) { static_cast<KeyedColumn *>(w)->update(changes(*s)); }};
        items << fixedItem(QStringLiteral("changes-divider"), [] { return divider(); });
    }
    if (!coding) {
        const WizardMatrix matrix = wizard.matrix.value_or(WizardMatrix());
        // The full review's button and its agent output come with the reviews.
        const bool reviews = Ports::get<Reviews>() != nullptr;
        // The reconciliation goes through the requirements of the registry, so the button needs a
        // registry as well as the port and the right to review.
        const bool withButton = reviews && screen.allowed(QStringLiteral("review")) && matrix.hasRegistry;
        items << KeyedItem{QStringLiteral("matrix-note"), Stamp().add(withButton), [s, withButton] {
                               auto *note = small(QStringLiteral("Ревью с каждого пуша видит только изменения. Полная "
                                                                 "сверка читает весь код в папке проекта и отвечает по "
                                                                 "каждому требованию реестра."));
                               // Both returns must have the same type for the lambda's result to
                               // be deduced, hence the cast of the label to QWidget.
                               if (!withButton)
                                   return static_cast<QWidget *>(note);
                               auto *row = new QWidget;
                               auto *h = new QHBoxLayout(row);
                               h->setContentsMargins(0, 0, 0, 0);
                               h->addWidget(note, 1);
                               // The port may be gone by the time the item is built, so the result
                               // is tested although withButton was true when the list was made.
                               if (QPushButton *full = fullReviewButton(*s))
                                   h->addWidget(full, 0, Qt::AlignTop);
                               return row;
                           }};
        // The item is in the list even without the port, when its builder gives null. The stamp
        // holds the port's presence, so the output is built once the reviews become available. The
        // progress is not in the stamp because the label follows it by itself.
        items << KeyedItem{QStringLiteral("review-output"), Stamp().add(reviews),
                           [s]() -> QWidget * { return fullReviewOutput(*s); }};
        // There are three cases: no matrix in the record, a matrix without a registry, and one
        // that can be counted. The keys differ, so moving from one case to the next replaces the
        // item instead of updating it.
        if (!wizard.matrix) {
            items << fixedItem(QStringLiteral("matrix-none"), [] {
                return plain(QStringLiteral("Матрица требований появится, когда проект войдёт в разработку."));
            });
        } else if (!matrix.hasRegistry) {
            items << fixedItem(QStringLiteral("matrix-empty"), [] {
                return plain(QStringLiteral("Реестра требований ещё нет — его строит подготовка к разработке."));
            });
        } else {
            const qint64 total = matrix.total;
            // The order here is what the chips below read by index: implemented, partial, missing,
            // unknown. The total is shown as sent and not summed up here, so counts of 12, 3, 4
            // and 1 with a total of 20 end in "из 20".
            const std::array<qint64, 4> counted{matrix.implemented, matrix.partial, matrix.missing, matrix.unknown};
            items << KeyedItem{
                QStringLiteral("matrix-counts"), Stamp().record(counted).add(total), [counted, total] {
                    auto *counts = new QWidget;
                    counts->setObjectName(QStringLiteral("wizard.matrix.counts"));
                    auto *flow = new FlowLayout(counts, 6, 4);
                    flow->addWidget(chip(QStringLiteral("✅ ") + QString::number(counted[0]), WizardColors::green()));
                    flow->addWidget(chip(QStringLiteral("◐ ") + QString::number(counted[1]), WizardColors::amber()));
                    flow->addWidget(chip(QStringLiteral("✗ ") + QString::number(counted[2]), WizardColors::red()));
                    flow->addWidget(chip(QStringLiteral("? ") + QString::number(counted[3]), WizardColors::grey()));
                    flow->addWidget(plain(QStringLiteral("из ") + QString::number(total)));
                    return counts;
                }};
            int shown = 0;
            QSet<QString> seen;
            for (const WizardRequirement &r : matrix.requirements) {
                const QString status = r.status;
                if (status == QLatin1String("implemented"))
                    continue;
                // Implemented requirements have been skipped before this count, so the limit
                // applies to unfinished ones: the 30th is still added and the 31st ends the loop.
                // The chips above keep the full numbers.
                if (++shown > 30)
                    break;
                // A repeated id gets the row's number, so a second "R-7" in the fifth row is
                // "req:R-7#5". The number rises with each row, which keeps the suffixes apart.
                QString key = QStringLiteral("req:") + r.id;
                if (seen.contains(key))
                    key += QLatin1Char('#') + QString::number(shown);
                seen.insert(key);
                items << KeyedItem{key, Stamp().record(r), [r, status] {
                                       // Any status other than "partial" and "missing" is drawn
                                       // grey, so an unfamiliar one isn't presented as a failure.
                                       // The text beside it is the service's own label.
                                       const QColor color = status == QLatin1String("partial") ? WizardColors::amber()
                                           : status == QLatin1String("missing")                ? WizardColors::red()
                                                                                               : WizardColors::grey();
                                       auto *row = new QWidget;
                                       row->setObjectName(QStringLiteral("wizard.requirement"));
                                       auto *h = new QHBoxLayout(row);
                                       h->setContentsMargins(0, 0, 0, 0);
                                       auto *id = build::label(r.id, build::monoFont(11));
                                       id->setFixedWidth(90);
                                       h->addWidget(id);
                                       h->addWidget(plain(r.title), 1);
                                       h->addWidget(chip(r.statusLabel, color));
                                       return row;
                                   }};
            }
        }
    }
    // During coding the conclusion is left out until there is one to show. At other times the item
    // is present even without it, and its block decides what to draw. The running operation is
    // part of the stamp, so a start or an end builds the block again.
    if (!coding || hasConclusion)
        items << KeyedItem{QStringLiteral("conclusion"),
                           Stamp().record(screen.state()->conclusion()).add(screen.state()->acting()),
                           [s] { return conclusion(*s); }};
    const QList<WizardReview> reviews = screen.state()->reviews();
    if (!reviews.isEmpty()) {
        items << fixedItem(QStringLiteral("reviews-title"), [] { return semi(QStringLiteral("Последние ревью")); });
        // At most the first five are taken, in the order the state holds them; with three reviews
        // the bound is 3.
        for (int i = 0; i < std::min<int>(5, int(reviews.size())); ++i) {
            const WizardReview r = reviews[i];
            items << KeyedItem{
                QStringLiteral("review:%1:").arg(i) + r.id, Stamp().record(r), [r] {
                    // A full reconciliation belongs to no push, so it shows its own label where
                    // the others show their ref.
                    const QString head
                        = (r.full ? QStringLiteral("🔎 полная сверка") : QStringLiteral("⬆️ ") + r.ref)
                        + QStringLiteral(" · ") + r.verdict;
                    auto *item = column(2);
                    item->setObjectName(QStringLiteral("wizard.recent-review"));
                    auto *toggle = build::button(build::Button::Text,
                                                 QString(head).replace(QLatin1Char('&'), QStringLiteral("&&")),
                                                 QStringLiteral("wizard.recent-review.toggle"));
                    lay(item)->addWidget(toggle, 0, Qt::AlignLeft);
                    lay(item)->addWidget(small(when(r.createdAt)));
                    // The summary is laid out at once but stays hidden until the toggle is
                    // clicked, so the list keeps its short form.
                    auto *md = new MarkdownView(r.summaryMd);
                    md->hide();
                    lay(item)->addWidget(md);
                    QObject::connect(toggle, &QPushButton::clicked, md, [md] { md->setVisible(!md->isVisible()); });
                    return item;
                }};
        }
    }
    items << fixedItem(QStringLiteral("tasks"), [s] { return toTasks(*s); });
    return items;
}

// ---- Changes ----

namespace {
// One request about a change, run as the wizard's "change" operation.
void sendChange(WizardScreen *self, WizardState::ChangeStep step, const QString &id, const QString &doneText)
{
    // The pointer is used without a test, so callers must have checked their guarded one just
    // before. The operation is bound to the state and goes on without the dialog or row that sent
    // it.
    detach(self->state()->changeStep(step, id, doneText), self->state(), QStringLiteral("wizard operation"));
}
} // namespace

void openChange(WizardScreen &screen, const WizardChangeRow &row)
{
    auto run = [](QPointer<WizardScreen> self, QString id, QString number) -> QCoro::Task<void> {
        WizardChange full;
        try {
            // The row in the list is only a summary, so the full record is fetched by its id
            // first. An error is shown on the screen, and no dialog opens.
            auto call = self->state()->change(id);
            full = co_await std::move(call);
        } catch (...) {
            if (self)
                self->snack(CaughtError::fromException(std::current_exception()).text);
            co_return;
        }
        if (!self)
            co_return;
        const QString state = full.state;
        // A decision is possible only on a change that was analysed or whose analysis failed, and
        // only with the right to change documents. In the other states the dialog is for reading.
        const bool actionable = self->allowed(QStringLiteral("documents"))
            && (state == QLatin1String("proposed") || state == QLatin1String("failed"));
        auto ask = ChangeDialog::ask(self, full, actionable);
        const ChangeDialog::Result result = co_await std::move(ask);
        if (!self)
            co_return;
        // The number from the row is preferred, since it is the one the user clicked; the full
        // record's number fills in when the row has none.
        const QString shown = number.isEmpty() ? full.number : number;
        using K = ChangeDialog::Result::Kind;
        // The dialog only returns a choice, and the request is sent here after it has closed.
        // Closing it without a choice gives None, which sends nothing.
        switch (result.kind) {
        case K::None:
            break;
        // The decisions on the audit carry data of their own, so they have a separate call on the
        // state instead of going through sendChange.
        case K::Decide:
            detach(self->state()->decideChangeAudit(id, result.decisions), self->state(),
                   QStringLiteral("wizard operation"));
            break;
        case K::Audit:
            sendChange(self, WizardState::ChangeStep::Audit, id,
                       QStringLiteral("Технический аудит правки запущен — итог появится в окне правки"));
            break;
        case K::Retry:
            sendChange(self, WizardState::ChangeStep::Retry, id,
                       QStringLiteral("Правка №") + shown + QStringLiteral(" снова у агента — разбор займёт минуту"));
            break;
        case K::Apply:
            sendChange(self, WizardState::ChangeStep::Apply, id,
                       QStringLiteral("Правка принята — документы получили новые версии"));
            break;
        case K::Reject:
            sendChange(self, WizardState::ChangeStep::Reject, id, QStringLiteral("Правка отклонена"));
            break;
        }
    };
    detach(run(QPointer<WizardScreen>(&screen), row.id, row.number), &screen, QStringLiteral("change dialog"));
}

QList<KeyedItem> changes(WizardScreen &screen)
{
    QList<KeyedItem> items;
    items << fixedItem(QStringLiteral("title"), [] { return title(QStringLiteral("🔁 Правки заказчика")); });
    items << fixedItem(QStringLiteral("note"), [] {
        return small(QStringLiteral("Показали работу — заказчик попросил поправить. Опишите словами или надиктуйте: "
                                    "агент разнесёт правку по документам, решение за аналитиком. В чате агента — "
                                    "командой /change."));
    });
    // Without this right the entry field and its button are left out, while the list of changes
    // stays readable.
    const bool mayChange = screen.allowed(QStringLiteral("documents"));
    const bool idle = screen.state()->acting().isEmpty();
    const QString project = screen.project().id;
    QPointer<WizardScreen> self(&screen);
    WizardScreen *s = &screen;
    if (mayChange) {
        // The typed entry is the screen's own field: it is never built again.
        items << fixedItem(QStringLiteral("entry"), [s]() -> QWidget * {
            // The field is owned by the screen and only placed here, so a text being typed isn't
            // lost when the rows around it are rebuilt.
            QPlainTextEdit *entry = s->changeText();
            const int line = entry->fontMetrics().lineSpacing();
            // The height goes from two to five lines, with 12 for the frame and margins: at a line
            // spacing of 17 it is between 46 and 97. The spacing is read from the field's own
            // font.
            entry->setMinimumHeight(line * 2 + 12);
            entry->setMaximumHeight(line * 5 + 12);
            return entry;
        });
        items << KeyedItem{QStringLiteral("submit"), Stamp().add(idle), [s, self, idle] {
                               auto *rowWidget = new QWidget;
                               auto *row = new QHBoxLayout(rowWidget);
                               row->setContentsMargins(0, 0, 0, 0);
                               // The field doesn't belong to this row, and the dictation callback
                               // can arrive late, so both handlers check that it still exists.
                               QPointer<QPlainTextEdit> e(s->changeText());
                               row->addWidget(hook(
                                   build::button(build::Button::Filled, QStringLiteral("Разобрать правку"),
                                                 QStringLiteral("wizard.change.submit")),
                                   QStringLiteral("wizard.change.submit"),
                                   [self, e] {
                                       // A field that is gone and one with only blanks are treated
                                       // alike: the text is empty and nothing is sent.
                                       const QString typed = e ? e->toPlainText().trimmed() : QString();
                                       if (!self || typed.isEmpty())
                                           return;
                                       // The field is cleared in the callback handed to the
                                       // operation and not at the click, so the text stays in
                                       // place until the state calls it.
                                       detach(self->state()->createChange(typed,
                                                                          [e](const QString &) {
                                                                              if (e)
                                                                                  e->clear();
                                                                          }),
                                              self->state(), QStringLiteral("wizard operation"));
                                   },
                                   idle));
                               // The helper may return null, and the row then simply has no
                               // dictation button.
                               if (QWidget *dictation = DictationButtons::create(
                                       rowWidget, QStringLiteral("Надиктовать"), [e](const QString &t) {
                                           if (!e)
                                               return;
                                           // Dictated text is added on a new line, so "a" followed
                                           // by a dictated "b" gives "a" and "b" on two lines. A
                                           // blank field takes the dictated text alone, without an
                                           // empty first line.
                                           const QString now = e->toPlainText().trimmed();
                                           e->setPlainText(now.isEmpty() ? t : now + QLatin1Char('\n') + t);
                                       }))
                                   row->addWidget(dictation);
                               row->addStretch();
                               return rowWidget;
                           }};
    }
    QSet<QString> seen;
    for (const WizardChangeRow &c : screen.state()->changes()) {
        // The id is the key, with a suffix for a repeated one, as in the documents list; a changed
        // text or state alters the stamp and not the key, so the row keeps its place.
        QString key = QStringLiteral("change:") + c.id;
        if (seen.contains(key))
            key += QLatin1Char('#') + QString::number(seen.size());
        seen.insert(key);
        items << KeyedItem{
            key, Stamp().record(c).add(mayChange).add(idle), [self, c, mayChange, idle] {
                const QString state = c.state;
                // The whole row is a button with a layout inside it, so a click on any of its
                // labels opens the change.
                auto *row = new QPushButton;
                row->setObjectName(QStringLiteral("wizard.change"));
                row->setProperty("changeState", state);
                row->setFlat(true);
                row->setCursor(Qt::PointingHandCursor);
                auto *h = new QHBoxLayout(row);
                h->setContentsMargins(4, 4, 4, 4);
                if (state == QLatin1String("analyzing")) {
                    auto *spin = new BusySpinner(14, WizardColors::blue());
                    spin->setRunning(true);
                    h->addWidget(spin);
                } else if (state == QLatin1String("proposed") || state == QLatin1String("failed")) {
                    h->addWidget(build::badge(QStringLiteral("!"), WizardColors::red()));
                } else if (state == QLatin1String("applied")) {
                    h->addWidget(build::icon(QStringLiteral("check_circle"), 16, WizardColors::green()));
                } else {
                    h->addWidget(build::icon(QStringLiteral("remove_circle_outline"), 16, WizardColors::grey()));
                }
                auto *col = column(0);
                auto *head = build::label(QStringLiteral("№") + c.number + QStringLiteral(" · ") + c.text,
                                          TextStyle::BodyMedium);
                head->setObjectName(QStringLiteral("wizard.change.title"));
                head->setMaximumWidth(720);
                // The text is shortened with the label's own font to the same 720 as its maximum
                // width, so a long change ends in "…" instead of being cut in the middle of a
                // letter.
                head->setText(head->fontMetrics().elidedText(head->text(), Qt::ElideRight, 720));
                lay(col)->addWidget(head);
                QString sub;
                QColor subColor = WizardColors::grey();
                if (state == QLatin1String("proposed")) {
                    sub = QStringLiteral("разобрана — нужно ваше решение: откройте и примите или отклоните");
                    subColor = WizardColors::red();
                } else if (state == QLatin1String("analyzing")) {
                    sub = QStringLiteral("агент разносит правку по документам…");
                    subColor = WizardColors::blue();
                } else if (state == QLatin1String("failed")) {
                    // The trim removes the space that would remain after the colon when a failed
                    // change has no note.
                    sub = (QStringLiteral("не разобралась: ") + c.note).trimmed();
                    subColor = WizardColors::red();
                } else {
                    sub = ChangeDialog::stateLabel(state);
                }
                auto *subLabel = small(sub, subColor);
                subLabel->setObjectName(QStringLiteral("wizard.change.subtitle"));
                lay(col)->addWidget(subLabel);
                h->addWidget(col, 1);
                // A failed change offers the retry in place of the arrow. The inner button takes
                // its own click, so pressing it doesn't open the dialog as well.
                if (state == QLatin1String("failed") && mayChange) {
                    const QString id = c.id;
                    const QString number = c.number;
                    h->addWidget(hook(
                        build::button(build::Button::Text, QStringLiteral("Разобрать ещё раз"),
                                      QStringLiteral("wizard.change.retry"), QStringLiteral("refresh")),
                        QStringLiteral("wizard.change.retry"),
                        [self, id, number] {
                            if (self)
                                sendChange(self, WizardState::ChangeStep::Retry, id,
                                           QStringLiteral("Правка №") + number
                                               + QStringLiteral(" снова у агента — разбор займёт минуту"));
                        },
                        idle));
                } else {
                    h->addWidget(build::icon(QStringLiteral("chevron_right"), 18, WizardColors::grey()));
                }
                // A push button computes its size from its own text, which is empty here, and not
                // from the layout inside. Without this minimum the row would be too low for its
                // two lines.
                row->setMinimumHeight(h->sizeHint().height());
                QObject::connect(row, &QPushButton::clicked, row,
                                 Telemetry::on(QStringLiteral("wizard.change.open"), [self, c] {
                                     if (self)
                                         openChange(*self, c);
                                 }));
                return row;
            }};
    }
    return items;
}

// ---- Components and prototypes ----

static QString kindLabel(const QString &kind)
{
    // The first entry with this code gives the label. A code that isn't in the list is returned as
    // it is, so a new kind remains visible in the rows.
    for (const auto &[k, label] : WizardState::componentKinds())
        if (k == kind)
            return label;
    return kind;
}

// The component editor, then the save of what it returned.
static void editComponent(QPointer<WizardScreen> self, std::optional<WizardComponent> component)
{
    if (!self)
        return;
    auto run = [](QPointer<WizardScreen> s, std::optional<WizardComponent> component) -> QCoro::Task<void> {
        auto ask = ComponentDialog::edit(s, component);
        const std::optional<QJsonObject> edited = co_await std::move(ask);
        // No value means that the editor was closed without saving. The screen is tested as well,
        // because it may have gone while the editor was open.
        if (!s || !edited)
            co_return;
        // The id tells the two uses apart: that of the edited component, or an empty string for a
        // new one.
        auto save = s->state()->saveComponent(*edited, component ? component->id : QString());
        co_await std::move(save);
    };
    detach(run(self, std::move(component)), self, QStringLiteral("component edit"));
}

QList<KeyedItem> components(WizardScreen &screen, const WizardRecord &wizard)
{
    const WizardComponents &comps = wizard.components;
    const QList<WizardComponent> &items = comps.items;
    // Leading comes from the components record itself and not from the screen's general rights. It
    // decides whether the approve, edit and remove buttons and the footer's actions exist at all;
    // idle only decides whether they can be pressed.
    const bool lead = comps.canLead;
    const bool proposing = comps.proposing;
    const bool idle = screen.state()->acting().isEmpty();
    const QString project = screen.project().id;
    QPointer<WizardScreen> self(&screen);
    QList<KeyedItem> out;
    out << fixedItem(QStringLiteral("divider"), [] { return divider(); });
    out << fixedItem(QStringLiteral("title"),
                     [] { return title(QStringLiteral("🧩 Компоненты проекта")); });
    out << fixedItem(QStringLiteral("note"), [] {
        return small(QStringLiteral(
            "Что собирается отдельно: бэкенд, сайт, админка, мобильное приложение. От состава зависят сборки, "
            "инфраструктура и прототипы — у каждого компонента с интерфейсом свой. Утверждённый состав сразу уходит в "
            "«Инфраструктуру»."));
    });
    if (proposing)
        out << fixedItem(QStringLiteral("proposing"), [] {
            auto *w = new QWidget;
            auto *spin = new BusySpinner(14, WizardColors::blue());
            spin->setRunning(true);
            auto *row
                = Row(8)
                      .add(spin)
                      .add(plain(QStringLiteral("ИИ предлагает компоненты по документам…"), WizardColors::blue()), 1)
                      .layout();
            row->setContentsMargins(0, 0, 0, 0);
            // The spinner and the label were created without a parent; setting the layout gives
            // them to this widget, which then deletes them.
            w->setLayout(row);
            return w;
        });
    int waiting = 0;
    QSet<QString> seen;
    for (const WizardComponent &c : items) {
        const bool approved = c.approved;
        // Counted over the whole list while the rows are made, because the footer after the loop
        // shows the number and depends on it being above zero.
        if (!approved)
            ++waiting;
        QString key = QStringLiteral("component:") + c.id;
        if (seen.contains(key))
            key += QLatin1Char('#') + QString::number(seen.size());
        seen.insert(key);
        // The right and the idle state are in the stamp because the buttons are created or
        // disabled when the row is built and aren't adjusted later.
        out << KeyedItem{
            key, Stamp().record(c).add(lead).add(idle), [self, c, approved, lead, idle] {
                auto *row = new QWidget;
                row->setObjectName(QStringLiteral("wizard.component"));
                auto *h = new QHBoxLayout(row);
                h->setContentsMargins(0, 2, 0, 2);
                h->addWidget(plain(approved ? QStringLiteral("✓") : QStringLiteral("○"),
                                   approved ? WizardColors::green() : WizardColors::grey()),
                             0, Qt::AlignTop);
                auto *col = column(1);
                lay(col)->addWidget(semi(c.name));
                // The kind label comes first and empty parts are skipped with their separators. A
                // path "server", no stack and the platforms linux and windows give the label, then
                // "server · linux, windows".
                QStringList facts{kindLabel(c.kind)};
                if (!c.path.isEmpty())
                    facts << c.path;
                if (!c.stack.isEmpty())
                    facts << c.stack;
                if (!c.platforms.isEmpty())
                    facts << c.platforms.join(QStringLiteral(", "));
                lay(col)->addWidget(small(facts.join(QStringLiteral(" · "))));
                if (!c.purpose.isEmpty())
                    lay(col)->addWidget(small(c.purpose, QColor()));
                h->addWidget(col, 1);
                if (!approved)
                    h->addWidget(chip(QStringLiteral("ждёт утверждения"), WizardColors::amber()), 0, Qt::AlignTop);
                // Readers see the component without buttons. Approval is offered only for one that
                // still waits, while editing and removal remain possible after it.
                if (lead) {
                    const QString id = c.id;
                    if (!approved) {
                        auto *ok = build::iconButton(QStringLiteral("check"), 18, WizardColors::green(),
                                                     QStringLiteral("Утвердить"),
                                                     QStringLiteral("wizard.component.approve"));
                        ok->setEnabled(idle);
                        QObject::connect(ok, &QToolButton::clicked, ok,
                                         Telemetry::on(QStringLiteral("wizard.component.approve"), [self, id] {
                                             if (self)
                                                 detach(self->state()->approveComponent(id), self->state(),
                                                        QStringLiteral("wizard operation"));
                                         }));
                        h->addWidget(ok, 0, Qt::AlignTop);
                    }
                    auto *edit = build::iconButton(QStringLiteral("edit"), 18, WizardColors::grey(),
                                                   QStringLiteral("Изменить"), QStringLiteral("wizard.component.edit"));
                    edit->setEnabled(idle);
                    QObject::connect(
                        edit, &QToolButton::clicked, edit,
                        Telemetry::on(QStringLiteral("wizard.component.edit"), [self, c] { editComponent(self, c); }));
                    h->addWidget(edit, 0, Qt::AlignTop);
                    auto *remove = build::iconButton(QStringLiteral("delete_outline"), 18, WizardColors::grey(),
                                                     QStringLiteral("Убрать из состава"),
                                                     QStringLiteral("wizard.component.remove"));
                    remove->setEnabled(idle);
                    const QString name = c.name;
                    QObject::connect(
                        remove, &QToolButton::clicked, remove,
                        Telemetry::on(QStringLiteral("wizard.component.remove"), [self, id, name] {
                            if (!self)
                                return;
                            auto run = [](QPointer<WizardScreen> s, QString id, QString name) -> QCoro::Task<void> {
                                auto ask
                                    = s->confirm(QStringLiteral("Убрать компонент?"),
                                                 QStringLiteral("«") + name + QStringLiteral("» уйдёт из состава."),
                                                 QStringLiteral("Убрать"));
                                const bool yes = co_await std::move(ask);
                                // The removal is sent only after a yes and while the screen
                                // exists; any other answer leaves the composition unchanged.
                                if (s && yes) {
                                    auto del = s->state()->deleteComponent(id);
                                    co_await std::move(del);
                                }
                            };
                            detach(run(self, id, name), self, QStringLiteral("component removal"));
                        }));
                    h->addWidget(remove, 0, Qt::AlignTop);
                }
                return row;
            }};
    }
    // While a proposal runs, the line above already says so, and the hint to start one would
    // contradict it.
    if (items.isEmpty() && !proposing)
        out << fixedItem(QStringLiteral("empty"), [] {
            return plain(QStringLiteral("Состава ещё нет — пусть ИИ предложит его по документам, или добавьте сами."));
        });
    const bool any = !items.isEmpty();
    // The footer's stamp lists exactly the values that its builder captures, apart from the
    // guarded screen. A value added to the builder has to be added here too, or the footer would
    // keep showing the old one.
    out << KeyedItem{
        QStringLiteral("footer"), Stamp().add(lead).add(idle).add(proposing).add(waiting).add(any),
        [self, lead, idle, proposing, waiting, any]() -> QWidget * {
            if (lead) {
                auto *row = new QWidget;
                auto *flow = new FlowLayout(row, 8, 4);
                flow->addWidget(hook(
                    build::button(build::Button::Outlined,
                                  any ? QStringLiteral("Предложить заново") : QStringLiteral("Предложить ИИ"),
                                  QStringLiteral("wizard.components.propose"), QStringLiteral("auto_awesome")),
                    QStringLiteral("wizard.components.propose"),
                    [self, any] {
                        if (!self)
                            return;
                        auto run = [](QPointer<WizardScreen> s, bool any) -> QCoro::Task<void> {
                            // The first proposal starts at once, as there is nothing it could
                            // replace. With components already listed, the user is asked first.
                            if (any) {
                                auto ask = s->confirm(QStringLiteral("Предложить состав заново?"),
                                                      QStringLiteral("ИИ предложит состав по документам заново."),
                                                      QStringLiteral("Предложить"));
                                const bool yes = co_await std::move(ask);
                                if (!s || !yes)
                                    co_return;
                            }
                            auto propose = s->state()->proposeComponents();
                            co_await std::move(propose);
                        };
                        detach(run(self, any), self, QStringLiteral("component proposal"));
                    },
                    idle && !proposing));
                // The number counts the components not yet approved: with 5 listed and 2 approved
                // the button reads "Утвердить состав (3)". With nothing waiting the button is left
                // out.
                if (waiting > 0)
                    flow->addWidget(hook(
                        build::button(build::Button::Filled,
                                      QStringLiteral("Утвердить состав (") + QString::number(waiting)
                                          + QStringLiteral(")"),
                                      QStringLiteral("wizard.components.approve-all"), QStringLiteral("check")),
                        QStringLiteral("wizard.components.approve-all"),
                        [self] {
                            if (!self)
                                return;
                            auto run = [](QPointer<WizardScreen> s) -> QCoro::Task<void> {
                                auto ask = s->confirm(
                                    QStringLiteral("Утвердить состав компонентов?"),
                                    QStringLiteral("Состав сразу уйдёт в «Инфраструктуру»: бэкенд и веб — "
                                                   "сервисами с заготовкой Dockerfile, мобильное и "
                                                   "десктоп-приложение — сборкой под их платформы со скриптами "
                                                   "сборки. Компоненты с интерфейсом получат свои прототипы."),
                                    QStringLiteral("Утвердить"));
                                const bool yes = co_await std::move(ask);
                                // The question is about the whole composition, so only an explicit
                                // yes goes on to approve it; a closed screen also ends here,
                                // before the state is touched.
                                if (!s || !yes)
                                    co_return;
                                auto approve = s->state()->approveAllComponents();
                                co_await std::move(approve);
                            };
                            detach(run(self), self, QStringLiteral("component approval"));
                        },
                        idle));
                flow->addWidget(hook(
                    build::button(build::Button::Text, QStringLiteral("Добавить"),
                                  QStringLiteral("wizard.components.add"), QStringLiteral("add")),
                    QStringLiteral("wizard.components.add"), [self] { editComponent(self, std::nullopt); }, idle));
                return row;
            }
            // Someone who can't approve is told who can, but only while something waits. Otherwise
            // the footer has nothing to say and the builder returns null.
            if (waiting > 0)
                return small(QStringLiteral("Состав утверждает ведущий: аналитик или ведущий разработчик."));
            return nullptr;
        }};
    return out;
}

Stamp mockupsStamp(const WizardRecord &wizard)
{
    // The prototypes and the notReady mark are both inside the components record, so recording it
    // whole covers what the block draws from its data. A change to a component also rebuilds the
    // block.
    return Stamp().record(wizard.components);
}

QWidget *mockups(WizardScreen &screen, const WizardRecord &wizard)
{
    const WizardComponents &comps = wizard.components;
    const QList<WizardMockup> &entries = comps.mockups;
    auto *block = column(6);
    block->setObjectName(QStringLiteral("wizard.mockups"));
    auto *l = lay(block);
    l->addWidget(divider());
    l->addWidget(title(QStringLiteral("🎨 Прототипы интерфейса")));
    l->addWidget(small(QStringLiteral(
        "У каждого компонента с интерфейсом — свой прототип: сайт и админка отдельно, мобильное приложение отдельно. "
        "Прототип показывают заказчику, он утверждает — интерфейс согласован до подготовки к разработке.")));
    // An empty list has two meanings, told apart by notReady: the composition still has to be
    // approved, or it has no component with an interface.
    if (entries.isEmpty())
        l->addWidget(plain(!comps.notReady ? QStringLiteral("Компонентов с интерфейсом нет — прототип не нужен.")
                                           : QStringLiteral("Прототипы — после утверждения состава компонентов.")));
    // Copied out of the screen's callbacks, so that the handlers below hold the function itself
    // and not a reference into the screen.
    auto open = screen.callbacks().openMockup;
    for (const WizardMockup &e : entries) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("wizard.mockup"));
        auto *flow = new FlowLayout(row, 8, 4);
        auto *name = semi(e.componentName + QStringLiteral(" · ") + kindLabel(e.componentKind));
        name->setFixedWidth(240);
        flow->addWidget(name);
        QString status;
        QColor color;
        // The order of the tests sets the priority: an approved version wins over a newer one.
        // With version 2 approved and version 3 shared, the row shows version 2 as approved; a
        // shared version in turn wins over a draft.
        if (e.approvedVersion) {
            status = QStringLiteral("✓ утверждён, версия ") + *e.approvedVersion;
            color = WizardColors::green();
        } else if (e.latestShared) {
            // The shared flag and the version are separate fields, so a missing version is
            // replaced by an empty string instead of being read from an empty optional.
            status = QStringLiteral("● у заказчика, версия ") + e.latestVersion.value_or(QString())
                + QStringLiteral(" — ждёт утверждения");
            color = WizardColors::amber();
        } else if (e.latestVersion) {
            status = QStringLiteral("◐ черновик, версия ") + *e.latestVersion + QStringLiteral(" — покажите заказчику");
            color = WizardColors::blue();
        } else {
            status = QStringLiteral("○ прототипа ещё нет");
            color = WizardColors::grey();
        }
        auto *statusLabel = build::label(status, TextStyle::BodyMedium, color);
        statusLabel->setObjectName(QStringLiteral("wizard.mockup.status"));
        flow->addWidget(statusLabel);
        const QString id = e.componentId;
        auto *go = build::button(build::Button::Text,
                                 !e.latestVersion ? QStringLiteral("Собрать прототип →")
                                                  : QStringLiteral("Открыть «Прототип и дизайн» →"),
                                 QStringLiteral("wizard.mockup.open"));
        // Without a callback an empty function is passed, and hook then leaves the button visible
        // but disabled. A lambda around the empty callback would count as an action, and the click
        // would throw.
        hook(go, QStringLiteral("wizard.mockup.open"),
             open ? std::function<void()>([open, id] { open(id); }) : std::function<void()>());
        flow->addWidget(go);
        l->addWidget(row);
    }
    return block;
}

} // namespace WizardBlocks
