/*
 * Draws the answer, error and busy flag of a StageGateState as a dialog and runs its two
 * coroutines, load and advance. The constructor draws once before any answer exists, then starts
 * the load; from then on each changed() of the state makes rebuild() discard the content and draw
 * it anew. The dialog keeps no copy of the answer, so title, text and button follow from one
 * reading of the state.
 */
#include "ui/project/stage_gate_dialog.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/dialog_size.h"
#include "ui/common/error_notice.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <QHash>

QString StageGateDialog::statusWord(const QString &status)
{
    static const QHash<QString, QString> words = {
        {"draft", "черновик"},     {"pending_review", "на проверке"},
        {"approved", "утверждён"}, {"pending_signature", "на подписи"},
        {"signed", "подписан"},    {"rejected", "отклонён"},
    };
    // An unknown status is shown as it came: "signed" gives "подписан", while "archived" would
    // stay "archived".
    return words.value(status, status);
}

QString StageGateDialog::titleFor(const std::optional<StageGates> &answer, const Project &project)
{
    const int stage = StageGateState::currentStage(answer, project);
    // The project's own label serves until an answer arrives, and also when the answer has no gate
    // for the current stage. Stage 3 with the name "Дизайн" gives "Этап 3 · Дизайн", with an empty
    // name just "Этап 3".
    QString name = project.phaseLabel;
    if (answer) {
        for (const StageGate &gate : answer->gates)
            if (gate.stage == stage) {
                name = gate.name;
                break;
            }
    }
    QString title = QStringLiteral("Этап %1").arg(stage);
    if (!name.isEmpty())
        title += QStringLiteral(" · ") + name;
    return title;
}

QString StageGateDialog::missingLine(const GateRequirement &r)
{
    QString line = QStringLiteral("• ") + r.shown();
    const QString type = r.artifactType;
    // Invoices and requirements without a document type end after their label. For the others,
    // required "approved" and current "draft" add " — нужен статус «утверждён», сейчас
    // «черновик»"; an empty current status means that the document does not exist yet.
    if (!type.isEmpty() && type != QLatin1String("invoice")) {
        line += QStringLiteral(" — нужен статус «") + statusWord(r.requiredStatus) + QStringLiteral("»");
        const QString current = r.currentStatus;
        if (!current.isEmpty())
            line += QStringLiteral(", сейчас «") + statusWord(current) + QStringLiteral("»");
        else
            line += QStringLiteral(", документа ещё нет");
    }
    return line;
}

StageGateDialog::StageGateDialog(const Project &project, QWidget *parent)
    : QDialog(parent), _project(project), _state(new StageGateState(project, this))
{
    // Connected before load() starts, so that a change made during the load is drawn.
    connect(_state, &StageGateState::changed, this, &StageGateDialog::rebuild);
    setObjectName(QStringLiteral("dialog/stage-info"));
    setMinimumWidth(520);
    setMaximumWidth(520);
    auto *layout = new QVBoxLayout(this);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("stage-info.title"));
    _title->setFont(Typography::font(TextStyle::TitleMedium, 16, QFont::Bold));
    layout->addWidget(_title);
    _content = new QWidget(this);
    _contentLayout = new QVBoxLayout(_content);
    _contentLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_content, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("stage-info.close"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    _advance = new QPushButton(QStringLiteral("Перейти к следующему этапу"), this);
    _advance->setObjectName(QStringLiteral("stage-info.advance"));
    _advance->setDefault(true);
    connect(_advance, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("stage-info.advance"));
        detach(advance(), this, QStringLiteral("stage advance"));
    });
    buttons->addWidget(_advance);
    layout->addLayout(buttons);
    rebuild();
    detach(load(), this, QStringLiteral("stage gates"));
}

QCoro::Task<void> StageGateDialog::load()
{
    const CoGuard guard(this);
    auto task = _state->load();
    co_await guard(task);
    // The outcome is not looked at here, so a listener must check answer() and error() to learn
    // what the load brought.
    Q_EMIT loaded();
}

QCoro::Task<void> StageGateDialog::advance()
{
    const CoGuard guard(this);
    // Leaves without advanced() or failed() when there is no next stage or the state is busy, so a
    // repeated click starts no second request. Whether the requirements are met is decided in
    // rebuild(), which enables the button.
    if (!StageGateState::nextGate(_state->answer(), _project) || _state->busy())
        co_return;
    auto task = _state->advance();
    const std::optional<QString> message = co_await guard(task);
    if (message) {
        // The message goes to the parent because this dialog closes two lines below; the dialog
        // itself is used only when it has no parent. accept() stays last, since a dialog from
        // showStageInfo() is deleted on closing.
        SnackBar::show(parentWidget() ? parentWidget() : this, *message);
        Q_EMIT advanced(*message);
        accept();
    } else {
        // No message means that the move failed; the dialog stays open.
        Q_EMIT failed();
    }
}

void StageGateDialog::rebuild()
{
    const std::optional<StageGates> answer = _state->answer();
    const QString error = _state->error();
    const bool busy = _state->busy();
    _title->setText(titleFor(answer, _project));
    // takeAt() hands the item over, hence the delete; spacings have no widget. Widgets are deleted
    // later by the event loop, so they are hidden and unparented now, otherwise contentText()
    // would still find the old labels under _content.
    while (auto *item = _contentLayout->takeAt(0)) {
        if (auto *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    auto add = [this](const QString &t, const QString &style = {}, const QString &name = {}) {
        auto *label = new QLabel(t, _content);
        label->setWordWrap(true);
        // Names and error texts are shown literally, even if they contain markup.
        label->setTextFormat(Qt::PlainText);
        if (!style.isEmpty())
            label->setStyleSheet(style);
        if (!name.isEmpty())
            label->setObjectName(name);
        _contentLayout->addWidget(label);
        return label;
    };
    const auto gate = StageGateState::nextGate(answer, _project);
    // The button is set before the early returns below, so it is right in the loading, error and
    // last-stage views too.
    _advance->setVisible(bool(gate));
    _advance->setText(busy ? QStringLiteral("Перехожу…") : QStringLiteral("Перейти к следующему этапу"));
    _advance->setEnabled(StageGateState::ready(answer, _project) && !busy);
    // Neither an answer nor an error means that the load is still under way. The range 0 to 0
    // makes the bar run without a percentage, and 37 + 6 + 37 reserves 80 pixels plus the layout's
    // own spacing.
    if (!answer && error.isEmpty()) {
        auto *spinner = new QProgressBar(_content);
        spinner->setObjectName(QStringLiteral("stage-info.loading"));
        spinner->setRange(0, 0);
        spinner->setFixedHeight(6);
        _contentLayout->addSpacing(37);
        _contentLayout->addWidget(spinner);
        _contentLayout->addSpacing(37);
        return;
    }
    // An error does not end the drawing: if an answer is held as well, the requirements stay
    // visible below the error.
    if (!error.isEmpty()) {
        auto *e = add(error, QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::red())),
                      QStringLiteral("stage-info.error"));
        e->setFont(Typography::font(TextStyle::BodySmall));
        e->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    if (!answer)
        return;
    if (!gate) {
        add(QStringLiteral("Это последний этап пути — переходить дальше некуда."));
        return;
    }
    auto *next = add(QStringLiteral("Следующий этап — «") + gate->name + QStringLiteral("»"));
    QFont bf = next->font();
    bf.setBold(true);
    next->setFont(bf);
    const QList<GateRequirement> &missing = gate->missing;
    const QList<GateRequirement> &skipped = gate->skipped;
    // With nothing missing but something skipped, the list is a warning only. As soon as one
    // requirement is missing the last branch is taken, and skipped ones are not listed.
    if (missing.isEmpty() && !skipped.isEmpty()) {
        add(QStringLiteral(
                "⚠ Ворота этапов отключены — переходить можно, но этого нет, и документация останется неполной:"),
            QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::amber())));
        for (const auto &r : skipped)
            add(QStringLiteral("• ") + r.shown());
    } else if (missing.isEmpty()) {
        add(QStringLiteral("Всё нужное собрано: документы утверждены, ворота открыты. Можно переходить."));
    } else {
        add(QStringLiteral("Чтобы перейти, не хватает:"));
        for (const auto &r : missing) {
            // The label in bold, the status explanation in grey.
            const QString line = missingLine(r);
            // Must match the start of missingLine() exactly, because its length cuts the line in
            // two: for "ТЗ" the label is "• ТЗ", 4 characters, and mid(4) starts at " — нужен
            // статус". For an invoice the rest is empty.
            const QString label = QStringLiteral("• ") + r.shown();
            auto *l = new QLabel(_content);
            l->setWordWrap(true);
            l->setTextFormat(Qt::RichText);
            // Keeps the unformatted line for contentText(), which would otherwise return the
            // markup.
            l->setProperty("plainText", line);
            // Passing all three values in one arg() call replaces them in a single pass, so a "%2"
            // inside a label is not taken for a placeholder.
            l->setText(QStringLiteral("<b>%1</b><span style=\"color:%2\">%3</span>")
                           .arg(label.toHtmlEscaped(), NolvaTokens::css(NolvaTokens::grey()),
                                line.mid(label.size()).toHtmlEscaped()));
            _contentLayout->addWidget(l);
        }
    }
}

QString StageGateDialog::contentText() const
{
    QStringList lines;
    // Direct children come in the order of creation, which is the order on screen. The progress
    // bar is no label, so the text is empty while loading.
    for (auto *label : _content->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->property("toDelete").toBool())
            continue;
        const QVariant plain = label->property("plainText");
        lines << (plain.isValid() ? plain.toString() : label->text());
    }
    return lines.join(QLatin1Char('\n'));
}

// The returned pointer is valid only until the dialog closes.
StageGateDialog *showStageInfo(QWidget *parent, const Project &project)
{
    auto *dialog = new StageGateDialog(project, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("stage-info"));
    DialogSize::open(dialog);
    return dialog;
}
