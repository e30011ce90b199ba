#include "ui/express/express_prototype_row.h"
#include "ui/common/telemetry_watch.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/agent_runs/agent_runner.h"
#include "services/ai_routing/ai_routing.h"
#include "services/express_screens/express_steps_view_state.h"
#include "services/ports/prototype_engine.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/flow_layout.h"
#include "ui/express/express_banners.h"
#include "ui/express/express_change_lists.h"
#include "ui/express/express_start.h"
#include "ui/express/express_state.h"
#include "ui/shell/busy_ring.h"
#include "ui/wizard/wizard_keyed.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *line(const QString &s, int size, const QColor &color = {}, QFont::Weight weight = QFont::Normal)
{
    auto *l = build::label(s, build::font(TextStyle::BodyMedium, size, weight), color, true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel *small(const QString &s, const QString &name)
{
    QLabel *l = line(s, 12, NolvaTokens::current().muted());
    l->setObjectName(name);
    return l;
}

// The text of a line followed by its buttons, wrapped.
QWidget *wrapOf(QLabel *text, const QList<QWidget *> &buttons)
{
    auto *box = new QWidget;
    auto *flow = new FlowLayout(box, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    if (text) {
        // One line in the wrap; the buttons move below when it is long.
        text->setWordWrap(false);
        flow->addWidget(text);
    }
    for (QWidget *b : buttons)
        flow->addWidget(b);
    return box;
}

// A 14 px ring in front of the button instead of its icon while `busy`.
QWidget *spinnerOr(QPushButton *button, bool busy)
{
    if (!busy)
        return button;
    button->setIcon({});
    auto *ring = new ExpressSpinner(14);
    ring->setObjectName(button->objectName() + QStringLiteral(".busy"));
    return Row(4).add(ring).add(button).widget();
}

QCoro::Task<void> approve(QString project, QString mockup)
{
    auto t = ExpressStepsViewState::of(project)->approveMockup(mockup);
    co_await std::move(t);
}

QCoro::Task<void> sameBrief(QString project, QString component, QString donor)
{
    auto t = ExpressStepsViewState::of(project)->sameDesignAs(component, donor);
    co_await std::move(t);
}

QCoro::Task<void> rebuild(QString project, QString component)
{
    auto t = ExpressStepsViewState::of(project)->rebuildDesignSystem(component);
    co_await std::move(t);
}

QCoro::Task<void> choose(QString project, QString design, std::optional<int> reviewed, bool includeMockup)
{
    auto t = ExpressStepsViewState::of(project)->chooseDesign(design, reviewed, includeMockup);
    co_await std::move(t);
}

// The brief check before a design is chosen: "yes", "no" or "open" (the design).
QCoro::Task<QString> askBriefCheck(QWidget *parent, qint64 brief, QString name, std::optional<qint64> basedOn,
                                   bool reconfirm)
{
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("express.design-brief-check"));
    dialog->setWindowTitle(QStringLiteral("Сверьте вариант с брифом v") + QString::number(brief));
    auto *layout = new QVBoxLayout(dialog);
    QLabel *text = line(QStringLiteral("Макет компонента «") + name + QStringLiteral("» подготовлен по ")
                            + (basedOn ? QStringLiteral("редакции v") + QString::number(*basedOn)
                                       : QStringLiteral("неизвестной редакции"))
                            + QStringLiteral(". Проверьте затронутые сценарии и экраны перед повторным выбором."),
                        13);
    text->setObjectName(QStringLiteral("express.design-brief-check.text"));
    text->setMinimumWidth(420);
    layout->addWidget(text);
    auto *box = new QDialogButtonBox(dialog);
    auto *cancel = box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("express.design-brief-check.cancel"));
    auto *open = box->addButton(QStringLiteral("Открыть макет"), QDialogButtonBox::ActionRole);
    open->setObjectName(QStringLiteral("express.design-brief-check.open"));
    auto *yes = box->addButton((reconfirm ? QStringLiteral("Подтвердить для v") : QStringLiteral("Использовать для v"))
                                   + QString::number(brief),
                               QDialogButtonBox::AcceptRole);
    yes->setObjectName(QStringLiteral("express.design-brief-check.confirm"));
    yes->setDefault(true);
    constexpr int openCode = 2;
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(open, &QPushButton::clicked, dialog, [dialog] { dialog->done(openCode); });
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog] { dialog->accept(); });
    layout->addWidget(box);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("design-brief-check"));
    auto wait = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(wait);
    if (end.deleted)
        co_return QStringLiteral("no");
    if (end.code == QDialog::Accepted)
        co_return QStringLiteral("yes");
    co_return end.code == openCode ? QStringLiteral("open") : QStringLiteral("no");
}

} // namespace

namespace ExpressPrototype {

QString designLabel(const ExpressDesign &design)
{
    QString s = QStringLiteral("вариант ") + design.variant + QStringLiteral(" · правка ") + design.revision;
    if (design.mockupVersionText)
        s += QStringLiteral(" · по прототипу v") + *design.mockupVersionText;
    return s;
}

QString nameOf(const QList<AppearanceComponent> &components, const QString &id)
{
    for (const AppearanceComponent &c : components)
        if (c.id == id)
            return c.name;
    return id;
}

DesignSystemLine designSystemLine(const ExpressDesignSystem &entry, bool local)
{
    const bool stale = entry.stale;
    const bool building = entry.state == QLatin1String("building") && !stale;
    const bool failed = entry.state == QLatin1String("failed");
    const bool queued = building && entry.queue > 0;
    const qint64 minutes = entry.minutes;
    const bool hasVersion = entry.version.has_value();
    QStringList parts;
    parts << (hasVersion ? QStringLiteral("Дизайн-система: DESIGN.md v") + *entry.version
                         : QStringLiteral("Дизайн-система: ещё нет"));
    if (queued)
        parts << QStringLiteral("ждёт очереди — дизайн-системы собираются по одной");
    if (building && !queued) {
        QString s = QStringLiteral("собирает ")
            + (local ? QStringLiteral("агент на этом компьютере") : QStringLiteral("модель Nolva"));
        if (minutes >= 1)
            s += QStringLiteral(", идёт %1 мин").arg(minutes);
        parts << s;
    }
    if (stale)
        parts << QStringLiteral("сборка не ответила за %1 мин — пересоберите").arg(minutes);
    if (failed)
        parts << QStringLiteral("не собралась: ") + entry.error;
    DesignSystemLine line;
    line.text = parts.join(QStringLiteral(" · "));
    line.alarm = failed || stale;
    line.building = building;
    if (!building)
        line.button = hasVersion ? QStringLiteral("Пересобрать") : QStringLiteral("Собрать");
    return line;
}

QString noMockupBuilder()
{
    return QStringLiteral("Сборка прототипов на этом компьютере недоступна в этой сборке программы");
}

QString noDesignBuilder()
{
    return QStringLiteral("Сборка макетов на этом компьютере недоступна в этой сборке программы");
}

RowFacts rowFacts(const ExpressMockup &mockup, const QMap<QString, ExpressDesign> &designs,
                  const ExpressRecord &express, const QMap<QString, ExpressDesignBrief> &briefs,
                  const std::optional<QDateTime> &lastChangesAt)
{
    RowFacts f;
    f.componentId = mockup.componentId;
    f.name = mockup.componentName;
    f.hasLatest = mockup.latest.has_value();
    const MockupVersionRef latest = mockup.latest.value_or(MockupVersionRef());
    f.latestId = latest.id;
    f.latestVersion = latest.version;
    f.latestCreatedAt = latest.createdAt;
    f.approvedId = mockup.approved ? mockup.approved->id : QString();
    f.approvedVersion = mockup.approved ? mockup.approved->version : 0;
    f.accepted = f.hasLatest && mockup.approved && f.approvedVersion >= f.latestVersion;

    const ExpressDesignState states = express.designStates.value(f.componentId);
    if (states.chosen)
        f.chosen = states.chosen;
    else if (designs.contains(f.componentId))
        f.chosen = designs.value(f.componentId);
    f.candidates = states.candidates;
    for (const ExpressDesign &c : f.candidates)
        if (c.builtOn() >= f.approvedVersion)
            f.freshCandidates << c;

    f.draftId = mockup.draftId;
    f.revisable = express.version.number >= 2 && express.version.state == QLatin1String("interview") && f.hasLatest;
    f.reviseBlock = express.reviseBlock;
    const QDateTime created = f.latestCreatedAt;
    f.changesApplied = f.revisable && lastChangesAt && created.isValid() && created > *lastChangesAt;
    f.designBehind = f.chosen && f.chosen->mockupVersion && *f.chosen->mockupVersion < f.approvedVersion;
    f.briefVersion = express.briefVersion;
    f.needsBriefCheck
        = f.chosen && f.briefVersion && f.chosen->briefVersion && *f.chosen->briefVersion != *f.briefVersion;
    if (briefs.contains(f.componentId)) {
        const ExpressDesignBrief brief = briefs.value(f.componentId);
        f.hasBrief = brief.hasDesign || !brief.sameAs.isEmpty();
    }
    for (const ExpressDesignBrief &brief : briefs)
        if (brief.hasDesign && brief.componentId != f.componentId)
            f.briefDonors << brief.componentId;
    return f;
}

} // namespace ExpressPrototype

// ---- The design-system line ----

ExpressDesignSystemRow::ExpressDesignSystemRow(Host host, const QString &componentId, const QString &name,
                                               const ExpressDesignSystem &entry, const QString &busy, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("express.design-system"));
    const NolvaTokens tokens = NolvaTokens::current();
    const ExpressPrototype::DesignSystemLine line
        = ExpressPrototype::designSystemLine(entry, AiRouting::isLocal(QStringLiteral("design_system")));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto *label = build::label(line.text, build::font(TextStyle::BodySmall, 12),
                               line.alarm ? NolvaTokens::red() : tokens.muted(), true);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("express.design-system.text"));
    row->addWidget(label, 1);
    if (line.building) {
        auto *ring = new BusyRing(14);
        ring->setObjectName(QStringLiteral("express.design-system.busy"));
        ring->setColor(tokens.primary());
        row->addWidget(ring);
        return;
    }
    auto *button = build::button(build::Button::Text, line.button, QStringLiteral("express.design-system.build"));
    button->setEnabled(busy.isEmpty() && bool(host.act));
    if (host.act) {
        const QString project = host.project;
        auto act = host.act;
        connect(button, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("express.design-system.build"), [act, project, componentId, name] {
                    act(
                        QStringLiteral("ds:") + componentId,
                        [project, componentId] { return rebuild(project, componentId); },
                        QStringLiteral("Дизайн-система «") + name
                            + QStringLiteral("» пересобирается по выбранному макету"));
                }));
    }
    row->addWidget(button);
}

// ---- The row ----

void ExpressPrototypeRow::run(const QString &id, Operation operation, const QString &done, const QString &component)
{
    if (_in.act)
        _in.act(id, std::move(operation), done, component);
}

namespace {

void stampDesign(Stamp &s, const std::optional<ExpressDesign> &design)
{
    s.add(design.has_value());
    if (design)
        s.add(design->record);
}

void stampMockupVersion(Stamp &s, const std::optional<MockupVersionRef> &v)
{
    s.add(v.has_value());
    if (v)
        s.add(v->id).add(v->version).add(v->status).add(v->createdAt.toString(Qt::ISODateWithMs));
}

} // namespace

QByteArray ExpressPrototypeRow::stampOf(const Inputs &in)
{
    const QString id = in.mockup.componentId;
    const QString project = in.project;
    Stamp s;
    s.add(in.mockup.hasComponent).add(id).add(in.mockup.componentName);
    stampMockupVersion(s, in.mockup.latest);
    stampMockupVersion(s, in.mockup.approved);
    s.add(qint64(in.designs.size()));
    for (auto it = in.designs.cbegin(); it != in.designs.cend(); ++it) {
        s.add(it.key());
        stampDesign(s, it.value());
    }
    s.add(qint64(in.briefs.size()));
    for (const ExpressDesignBrief &brief : in.briefs)
        s.add(brief.componentId).add(brief.hasDesign).add(brief.sameAs);
    const ExpressDesignState states = in.express.designStates.value(id);
    stampDesign(s, states.chosen);
    s.add(qint64(states.candidates.size()));
    for (const ExpressDesign &c : states.candidates)
        s.add(c.record);
    const std::optional<ExpressDesignSystem> system
        = in.express.designSystems.contains(id) ? std::optional(in.express.designSystems.value(id)) : std::nullopt;
    s.add(system.has_value());
    if (system)
        s.add(system->state)
            .add(system->stale)
            .add(system->queue)
            .add(system->minutes)
            .add(system->version.has_value())
            .add(system->version.value_or(QString()))
            .add(system->error);
    s.add(in.express.version.number).add(in.express.version.state).add(in.express.reviseBlock);
    s.add(in.express.briefVersion.has_value()).add(in.express.briefVersion.value_or(0));
    s.add(qint64(in.express.components.size()));
    for (const AppearanceComponent &c : in.express.components)
        s.add(c.id).add(c.name);
    s.add(in.busy)
        .add(in.busyComponents.contains(id))
        .add(in.componentErrors.value(id))
        .add(in.lastChangesAt ? in.lastChangesAt->toString(Qt::ISODateWithMs) : QString())
        .add(bool(in.openMockup))
        .add(bool(in.openDesign));
    // What the engine reports for the component.
    const PrototypeEngine *engine = Ports::get<PrototypeEngine>();
    if (!engine)
        return s.add(false).bytes();
    s.add(true).add(engine->buildsMockups()).add(engine->buildsDesigns());
    s.add(engine->mockupBuilding(project, id));
    if (const auto build = engine->mockupBuild(project, id))
        s.add(true).add(build->stage).add(build->error).add(build->criticMessage);
    else
        s.add(false);
    const std::optional<QString> draft = in.mockup.draftId;
    s.add(draft && engine->canRetryCritic(project, id, *draft));
    s.add(engine->designBuilding(project, id));
    s.add(engine->designErrors(project, id).join(QChar(0x1e)));
    s.add(engine->designStage(project, id));
    return s.bytes();
}

ExpressPrototypeRow::ExpressPrototypeRow(Inputs inputs, QWidget *parent) : QWidget(parent), _in(std::move(inputs))
{
    using namespace ExpressPrototype;
    setObjectName(QStringLiteral("express.prototype.row"));
    const NolvaTokens tokens = NolvaTokens::current();
    const RowFacts f = rowFacts(_in.mockup, _in.designs, _in.express, _in.briefs, _in.lastChangesAt);
    const QString id = f.componentId;
    const QString name = f.name;
    const QString project = _in.project;
    const bool idle = _in.busy.isEmpty();
    const bool componentBusy = _in.busyComponents.contains(id);
    const PrototypeEngine *engine = Ports::get<PrototypeEngine>();
    const bool mockupBuilder = engine && engine->buildsMockups();
    const bool designBuilder = engine && engine->buildsDesigns();
    const bool mockupBuilding = engine && engine->mockupBuilding(project, id);
    const bool designBuilding = engine && engine->designBuilding(project, id);
    const std::optional<MockupBuildState> mockupBuild = engine ? engine->mockupBuild(project, id) : std::nullopt;

    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("express.prototype.frame"));
    frame->setStyleSheet(
        QStringLiteral("QFrame#express\\.prototype\\.frame { border: 1px solid %1; border-radius: 8px; }")
            .arg(NolvaTokens::css(tokens.border())));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(6);

    auto textButton = [](const QString &text, const QString &objectName, const QString &icon = {}) {
        return build::button(build::Button::Text, text, objectName, icon);
    };
    auto tonal = [](const QString &text, const QString &objectName, const QString &icon = {}) {
        QPushButton *b = build::button(build::Button::Filled, text, objectName, icon);
        b->setProperty("tonal", true);
        return b;
    };
    auto openMockup = _in.openMockup;
    auto openDesign = _in.openDesign;
    auto openMockupButton = [&](const QString &text, const QString &objectName, const QString &click) {
        QPushButton *b = textButton(text, objectName);
        b->setEnabled(bool(openMockup));
        if (openMockup)
            connect(b, &QPushButton::clicked, this, Telemetry::on(click, [openMockup, id] { openMockup(id); }));
        return b;
    };
    auto openDesignButton = [&] {
        QPushButton *b = textButton(QStringLiteral("Открыть"), QStringLiteral("express.design.open"));
        b->setEnabled(bool(openDesign));
        if (openDesign)
            connect(b, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("express.design.open"), [openDesign, id] { openDesign(id); }));
        return b;
    };

    // 1. Name, 2. the component's own error.
    QLabel *title = line(name, 13, {}, QFont::DemiBold);
    title->setObjectName(QStringLiteral("express.prototype.name"));
    column->addWidget(title);
    if (const QString error = _in.componentErrors.value(id); !error.isEmpty())
        column->addWidget(express::banner(error, NolvaTokens::red(), QStringLiteral("express.prototype.error")));

    // 3. The prototype line.
    {
        QString text;
        if (!f.hasLatest) {
            text = QStringLiteral("Прототип: нет");
        } else {
            text = QStringLiteral("Прототип: v") + QString::number(f.latestVersion)
                + (f.accepted ? QStringLiteral(" · принят") : QStringLiteral(" — новый, не принят"));
            if (f.changesApplied)
                text += QStringLiteral(" · правки v") + QString::number(_in.express.version.number)
                    + QStringLiteral(" внесены");
        }
        QLabel *label = line(text, 13, f.hasLatest && !f.accepted ? NolvaTokens::amber() : QColor());
        label->setObjectName(QStringLiteral("express.prototype.line"));
        QList<QWidget *> buttons;
        if (f.revisable) {
            QPushButton *revise = textButton(f.changesApplied ? QStringLiteral("Обновить прототип по правкам ещё раз")
                                                              : QStringLiteral("Обновить прототип по правкам"),
                                             QStringLiteral("express.prototype.revise"), QStringLiteral("edit"));
            revise->setEnabled(mockupBuilder && !mockupBuilding && f.reviseBlock.isEmpty() && bool(_in.reviseMockup));
            if (!mockupBuilder)
                revise->setToolTip(noMockupBuilder());
            auto reviseMockup = _in.reviseMockup;
            const QString latestId = f.latestId;
            if (reviseMockup)
                connect(revise, &QPushButton::clicked, this,
                        Telemetry::on(QStringLiteral("express.prototype.revise"),
                                      [reviseMockup, id, latestId] { reviseMockup(id, latestId); }));
            buttons << spinnerOr(revise, mockupBuilding);
        }
        buttons << openMockupButton(f.hasLatest ? QStringLiteral("Открыть") : QStringLiteral("Собрать прототип"),
                                    QStringLiteral("express.prototype.build"),
                                    QStringLiteral("express.prototype.build"));
        if (f.hasLatest && !f.accepted) {
            const QString version = QString::number(f.latestVersion);
            QPushButton *accept
                = tonal(componentBusy ? QStringLiteral("Проверяется прототип v") + version + QStringLiteral("…")
                                      : QStringLiteral("Принять прототип v") + version,
                        QStringLiteral("express.prototype.accept"));
            accept->setEnabled(idle && !componentBusy && !mockupBuilding);
            const QString latestId = f.latestId;
            connect(
                accept, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("express.prototype.accept"), [this, project, latestId, id, name, version] {
                    run(
                        QStringLiteral("accept:") + latestId,
                        [project, latestId] { return approve(project, latestId); },
                        QStringLiteral("Прототип «") + name + QStringLiteral("» v") + version
                            + QStringLiteral(" принят — теперь макет по нему"),
                        id);
                }));
            buttons << accept;
        }
        column->addWidget(wrapOf(label, buttons));
    }

    // 4. Why a revision waits.
    if (f.revisable && !f.reviseBlock.isEmpty())
        column->addWidget(small(QStringLiteral("Обновить прототип можно после интервью и аудита: ") + f.reviseBlock
                                    + QStringLiteral("."),
                                QStringLiteral("express.prototype.revise-note")));
    // 5. The prototype builder's stage.
    if (mockupBuilding && mockupBuild && !mockupBuild->stage.isEmpty())
        column->addWidget(small(QStringLiteral("Прототип: ") + mockupBuild->stage + QStringLiteral("…"),
                                QStringLiteral("express.prototype.stage")));
    // 6. The semantic critic's hold on the draft.
    if (f.draftId && !f.accepted && mockupBuild && engine->canRetryCritic(project, id, *f.draftId)) {
        QLabel *critic
            = line(QStringLiteral("Критик подтвердил расхождения в черновике v") + QString::number(f.latestVersion)
                       + QStringLiteral(". Исправьте их с агентом или вручную."),
                   12, NolvaTokens::amber());
        critic->setObjectName(QStringLiteral("express.prototype.critic"));
        column->addWidget(critic);
        QPushButton *retry = tonal(QStringLiteral("Исправить ещё раз"),
                                   QStringLiteral("express.prototype.critic-retry"), QStringLiteral("auto_fix_high"));
        auto retryCritic = _in.retryMockupCritic;
        const QString draft = *f.draftId;
        retry->setEnabled(bool(retryCritic));
        if (retryCritic)
            connect(retry, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("express.prototype.critic-retry"),
                                  [retryCritic, id, draft] { retryCritic(id, draft); }));
        QPushButton *edit = openMockupButton(QStringLiteral("Открыть и править вручную"),
                                             QStringLiteral("express.prototype.critic-edit"),
                                             QStringLiteral("express.prototype.critic-edit"));
        auto *wrap = new QWidget;
        auto *flow = new FlowLayout(wrap, 8, 8);
        flow->setContentsMargins(0, 0, 0, 0);
        flow->addWidget(retry);
        flow->addWidget(edit);
        column->addWidget(wrap);
    }

    // 7. The design.
    auto useDesign = _in.useDesign;
    if (f.hasLatest) {
        if (f.chosen) {
            QString text = QStringLiteral("Макет принят: ") + designLabel(*f.chosen);
            const bool lagging = f.designBehind || f.needsBriefCheck;
            if (f.designBehind)
                text += QStringLiteral(" — отстаёт от принятого прототипа v") + QString::number(f.approvedVersion);
            else if (f.needsBriefCheck)
                text += QStringLiteral(" — нужно подтвердить по брифу v") + QString::number(*f.briefVersion);
            QLabel *label = line(text, 13, lagging ? NolvaTokens::amber() : QColor());
            label->setObjectName(QStringLiteral("express.design.chosen"));
            QList<QWidget *> buttons;
            if (f.needsBriefCheck && !f.designBehind) {
                QPushButton *reconfirm = tonal(QStringLiteral("Сверить с брифом v") + QString::number(*f.briefVersion),
                                               QStringLiteral("express.design.reconfirm"));
                reconfirm->setEnabled(idle && !componentBusy && bool(useDesign));
                const ExpressDesign chosen = *f.chosen;
                if (useDesign)
                    connect(reconfirm, &QPushButton::clicked, this,
                            Telemetry::on(QStringLiteral("express.design.reconfirm"),
                                          [useDesign, chosen, id, name] { useDesign(chosen, id, name, false, true); }));
                buttons << reconfirm;
            }
            buttons << openDesignButton();
            if (f.designBehind && f.freshCandidates.isEmpty()) {
                QPushButton *refresh
                    = textButton(QStringLiteral("Обновить макет по прототипу v") + QString::number(f.approvedVersion),
                                 QStringLiteral("express.design.refresh"), QStringLiteral("brush"));
                auto refreshDesign = _in.refreshDesign;
                refresh->setEnabled(designBuilder && !designBuilding && f.accepted && bool(refreshDesign));
                if (!designBuilder)
                    refresh->setToolTip(noDesignBuilder());
                const ExpressDesign chosen = *f.chosen;
                const QString approvedId = f.approvedId;
                if (refreshDesign)
                    connect(refresh, &QPushButton::clicked, this,
                            Telemetry::on(QStringLiteral("express.design.refresh"),
                                          [refreshDesign, chosen, approvedId] { refreshDesign(chosen, approvedId); }));
                buttons << spinnerOr(refresh, designBuilding);
            }
            QLabel *star = line(QStringLiteral("★"), 13, NolvaTokens::green());
            star->setObjectName(QStringLiteral("express.design.star"));
            label->setWordWrap(false);
            buttons.prepend(label);
            column->addWidget(wrapOf(star, buttons));
        } else if (f.candidates.isEmpty()) {
            QLabel *label = line(QStringLiteral("Макета нет — дизайна для сборки нет"), 13, NolvaTokens::amber());
            label->setObjectName(QStringLiteral("express.design.none"));
            QList<QWidget *> buttons;
            if (f.hasBrief) {
                QPushButton *make = textButton(QStringLiteral("Собрать макет"), QStringLiteral("express.design.build"),
                                               QStringLiteral("brush"));
                auto buildDesign = _in.buildDesign;
                make->setEnabled(designBuilder && !designBuilding && !mockupBuilding && bool(buildDesign));
                if (!designBuilder)
                    make->setToolTip(noDesignBuilder());
                const QString latestId = f.latestId;
                if (buildDesign)
                    connect(make, &QPushButton::clicked, this,
                            Telemetry::on(QStringLiteral("express.design.build"),
                                          [buildDesign, id, latestId] { buildDesign(id, latestId); }));
                buttons << spinnerOr(make, designBuilding);
            }
            column->addWidget(wrapOf(label, buttons));
        }
        for (const ExpressDesign &design : f.candidates) {
            const ExpressDesign candidate = design;
            const qint64 built = design.builtOn();
            QLabel *label
                = line((f.chosen ? QStringLiteral("Новая правка") : QStringLiteral("Готов макет"))
                           + QStringLiteral(": ") + designLabel(candidate) + QStringLiteral(" — не принят")
                           + (built < f.approvedVersion ? QStringLiteral(" (по старому прототипу)") : QString()),
                       13);
            label->setObjectName(QStringLiteral("express.design.candidate"));
            QPushButton *use
                = tonal(QStringLiteral("Использовать этот вариант"), QStringLiteral("express.design.accept"));
            use->setEnabled(idle && !componentBusy && (f.accepted || design.mockupId == f.latestId)
                            && built >= f.approvedVersion && bool(useDesign));
            const bool includeMockup = !f.accepted;
            if (useDesign)
                connect(use, &QPushButton::clicked, this,
                        Telemetry::on(QStringLiteral("express.design.accept"),
                                      [useDesign, candidate, id, name, includeMockup] {
                                          useDesign(candidate, id, name, includeMockup, false);
                                      }));
            column->addWidget(wrapOf(label, {openDesignButton(), use}));
        }
        if (!f.accepted)
            column->addWidget(small(QStringLiteral("Выбор варианта закрепит его вместе с текущим прототипом."),
                                    QStringLiteral("express.design.pin-note")));
    }

    // 8. A design brief from another component.
    if (f.hasLatest && !f.chosen && f.candidates.isEmpty() && !f.hasBrief) {
        column->addWidget(
            small(f.briefDonors.isEmpty()
                      ? QStringLiteral("Нужен бриф дизайна — в разделе «Дизайн».")
                      : QStringLiteral("Бриф дизайна взять у другого компонента — схема та же, а состав экранов у "
                                       "каждого свой (по его прототипу):"),
                  QStringLiteral("express.design.donors")));
        if (!f.briefDonors.isEmpty()) {
            const QList<AppearanceComponent> components = _in.express.components;
            QList<QWidget *> buttons;
            for (const QString &donor : f.briefDonors) {
                const QString donorName = nameOf(components, donor);
                QPushButton *same = build::button(build::Button::Outlined,
                                                  QStringLiteral("Как у «") + donorName + QStringLiteral("»"),
                                                  QStringLiteral("express.design.brief-same"));
                same->setEnabled(idle);
                connect(same, &QPushButton::clicked, this,
                        Telemetry::on(QStringLiteral("express.design.brief-same"),
                                      [this, project, id, name, donor, donorName] {
                                          run(
                                              QStringLiteral("brief:") + id,
                                              [project, id, donor] { return sameBrief(project, id, donor); },
                                              QStringLiteral("У «") + name + QStringLiteral("» бриф дизайна как у «")
                                                  + donorName + QStringLiteral("» — можно собирать макет"),
                                              QString());
                                      }));
                buttons << same;
            }
            column->addWidget(wrapOf(nullptr, buttons));
        }
    }

    // 9. The design builder's progress.
    if (designBuilding)
        column->addWidget(small(engine->designStage(project, id), QStringLiteral("express.design.stage")));

    // 10. The design system, once a design is chosen.
    if (f.chosen) {
        ExpressDesignSystemRow::Host host;
        host.project = project;
        if (_in.act) {
            auto act = _in.act;
            host.act = [act](QString opId, std::function<QCoro::Task<void>()> operation, QString done) {
                act(opId, std::move(operation), done, QString());
            };
        }
        const ExpressDesignSystem entry = _in.express.designSystems.value(id);
        column->addWidget(new ExpressDesignSystemRow(host, id, name, entry, _in.busy));
    }
}

// ---- Operations ----

namespace ExpressDesignOps {

namespace {

bool shown(const QPointer<ExpressScreenState> &state)
{
    return state && state->mounted();
}

void clearMessages(ExpressScreenState &state)
{
    state.setError(QString());
    state.setNotice(QString());
}

QString mockupProblem(const QString &project, const QString &component)
{
    const PrototypeEngine *engine = Ports::get<PrototypeEngine>();
    const std::optional<MockupBuildState> build = engine ? engine->mockupBuild(project, component) : std::nullopt;
    if (!build)
        return {};
    return build->criticMessage.isEmpty() ? build->error : build->criticMessage;
}

QCoro::Task<void> reload(QPointer<ExpressScreenState> state)
{
    if (!shown(state))
        co_return;
    auto t = state->load();
    co_await std::move(t);
}

} // namespace

QCoro::Task<QString> briefCheck(QWidget *parent, qint64 brief, QString name, std::optional<qint64> basedOn,
                                bool reconfirm)
{
    return askBriefCheck(parent, brief, std::move(name), basedOn, reconfirm);
}

void designOutcome(ExpressScreenState &state, const QString &key, bool ok, const QString &detail)
{
    if (ok) {
        ExpressScreenState::resolveCard(state.project().id, key);
        return;
    }
    ExpressScreenState::reportCard(state.project(), state.number(), key, QStringLiteral("Открыть внешний вид"), detail,
                                   key.startsWith(QLatin1String("design"))
                                       ? QStringLiteral("Ожидаемый макет не получен")
                                       : QStringLiteral("Прототип требует проверки"));
}

QString designErrors(const QString &project, const QString &component)
{
    const PrototypeEngine *engine = Ports::get<PrototypeEngine>();
    QStringList out;
    if (engine)
        for (const QString &e : engine->designErrors(project, component))
            if (!e.isEmpty())
                out << e;
    return out.join(QStringLiteral("; "));
}

QCoro::Task<void> useDesign(QPointer<ExpressScreenState> state, QPointer<QWidget> context, ExpressDesign design,
                            QString component, QString name, bool includeMockup, bool reconfirm)
{
    if (!shown(state))
        co_return;
    const std::optional<qint64> brief = state->record().briefVersion;
    std::optional<int> reviewed;
    if (brief) {
        const std::optional<qint64> basedOn = design.basedOnBrief;
        const bool differs = design.basisGiven && basedOn != brief;
        if (reconfirm || differs) {
            auto asking = askBriefCheck(context, *brief, name, basedOn, reconfirm);
            const QString answer = co_await std::move(asking);
            if (!shown(state))
                co_return;
            if (answer == QLatin1String("open")) {
                if (state->callbacks().openDesign)
                    state->callbacks().openDesign(component);
                co_return;
            }
            if (answer != QLatin1String("yes"))
                co_return;
            reviewed = int(*brief);
        }
    }
    const QString project = state->project().id;
    const QString designId = design.id;
    auto run = state->act(
        QStringLiteral("choose:") + designId,
        [project, designId, reviewed, includeMockup] { return choose(project, designId, reviewed, includeMockup); },
        component, QStringLiteral("Для компонента «") + name + QStringLiteral("» выбран вариант ") + design.variant);
    co_await std::move(run);
}

// The engine while it builds that kind of work here; null otherwise. Asked
// again after every wait: the engine may go or change meanwhile.
static PrototypeEngine *mockupBuilder()
{
    PrototypeEngine *engine = Ports::get<PrototypeEngine>();
    return engine && engine->buildsMockups() ? engine : nullptr;
}

static PrototypeEngine *designBuilder()
{
    PrototypeEngine *engine = Ports::get<PrototypeEngine>();
    return engine && engine->buildsDesigns() ? engine : nullptr;
}

// Whether a builder operation may go on: the tab still shown, the builder
// there and its agent ready (a missing one raises its own notice).
static QCoro::Task<bool> builderReady(QPointer<ExpressScreenState> state, QString kind, bool registered)
{
    if (!shown(state) || !registered)
        co_return false;
    auto ready = ExpressStart::agentReady(state, kind);
    const bool ok = co_await std::move(ready);
    co_return ok &&shown(state);
}

// The end of a design build or revision: its "design/<id>" card, then the
// error without a reload, or the notice and a reload.
static QCoro::Task<void> settleDesign(QPointer<ExpressScreenState> state, QString component, bool ok,
                                      QString failedPrefix, QString doneNotice)
{
    const QString key = QStringLiteral("design/") + component;
    if (!ok) {
        const QString errors = designErrors(state->project().id, component);
        designOutcome(*state, key, false, errors);
        state->setError(failedPrefix + errors);
        co_return;
    }
    designOutcome(*state, key, true, QString());
    state->setNotice(doneNotice);
    auto t = reload(state);
    co_await std::move(t);
}

QCoro::Task<void> buildDesign(QPointer<ExpressScreenState> state, QString component, QString latest)
{
    auto ready = builderReady(state, QStringLiteral("design"), designBuilder() != nullptr);
    const bool go = co_await std::move(ready);
    PrototypeEngine *engine = designBuilder();
    if (!go || !engine)
        co_return;
    clearMessages(*state);
    const Project project = state->project();
    auto building = engine->buildDesignVariants(project, component, latest, {QStringLiteral("A")});
    const QStringList built = co_await std::move(building);
    if (!shown(state))
        co_return;
    auto settle = settleDesign(state, component, !built.isEmpty(), QStringLiteral("Макет не собрался: "),
                               QStringLiteral("Макет собран — посмотрите и примите его; другие варианты — в "
                                              "разделе «Дизайн»"));
    co_await std::move(settle);
}

QCoro::Task<void> refreshDesign(QPointer<ExpressScreenState> state, ExpressDesign chosen, QString approved)
{
    auto ready = builderReady(state, QStringLiteral("design"), designBuilder() != nullptr);
    const bool go = co_await std::move(ready);
    PrototypeEngine *engine = designBuilder();
    if (!go || !engine)
        co_return;
    clearMessages(*state);
    const Project project = state->project();
    auto revising = engine->reviseDesign(project, chosen.record, approved);
    const QString revision = co_await std::move(revising);
    if (!shown(state))
        co_return;
    const QString component = chosen.componentId;
    auto settle = settleDesign(state, component, !revision.isEmpty(), QStringLiteral("Макет не обновился: "),
                               QStringLiteral("Готова новая правка макета по прототипу — посмотрите и примите её"));
    co_await std::move(settle);
}

QCoro::Task<void> reviseMockup(QPointer<ExpressScreenState> state, QString component, QString latest)
{
    auto ready = builderReady(state, QStringLiteral("mockup"), mockupBuilder() != nullptr);
    const bool go = co_await std::move(ready);
    PrototypeEngine *engine = mockupBuilder();
    if (!go || !engine)
        co_return;
    clearMessages(*state);
    const Project project = state->project();
    const int n = state->number();
    auto building
        = engine->buildMockup(project, component, latest, n, QStringLiteral("Правки к версии ") + QString::number(n));
    const QString version = co_await std::move(building);
    if (!shown(state))
        co_return;
    const QString problem = mockupProblem(project.id, component);
    designOutcome(*state, QStringLiteral("mockup/") + component, !version.isEmpty() && problem.isEmpty(), problem);
    if (!version.isEmpty())
        state->setNotice(QStringLiteral("Прототип обновлён по правкам версии ") + QString::number(n)
                         + QStringLiteral(" — теперь обновите по нему макет")
                         + (problem.isEmpty() ? QString() : QStringLiteral(". ") + problem));
    auto t = reload(state);
    co_await std::move(t);
    // After the reload, which clears the error line of a successful load.
    if (version.isEmpty() && shown(state))
        state->setError(problem.isEmpty() ? QStringLiteral("Прототип не обновился") : problem);
}

QCoro::Task<void> retryMockupCritic(QPointer<ExpressScreenState> state, QString component, QString draft)
{
    auto ready = builderReady(state, QStringLiteral("mockup"), mockupBuilder() != nullptr);
    const bool go = co_await std::move(ready);
    PrototypeEngine *engine = mockupBuilder();
    if (!go || !engine)
        co_return;
    const Project project = state->project();
    if (!engine->mockupBuild(project.id, component) || !engine->canRetryCritic(project.id, component, draft))
        co_return;
    clearMessages(*state);
    auto retrying = engine->retryCritic(project, component, draft);
    const QString version = co_await std::move(retrying);
    if (!shown(state))
        co_return;
    const QString problem = mockupProblem(project.id, component);
    designOutcome(*state, QStringLiteral("mockup/") + component, !version.isEmpty() && problem.isEmpty(), problem);
    if (!version.isEmpty())
        state->setNotice(QStringLiteral("Новая версия прототипа готова — критик больше не видит прежних расхождений"));
    auto t = reload(state);
    co_await std::move(t);
    if (version.isEmpty() && shown(state))
        state->setError(problem.isEmpty() ? QStringLiteral("Прототип не обновился") : problem);
}

namespace {

ExpressPrototypeRow::Inputs inputsOf(QPointer<ExpressScreenState> guard, QPointer<QWidget> owner, ExpressMockup mockup,
                                     QMap<QString, ExpressDesign> designs)
{
    ExpressPrototypeRow::Inputs in;
    in.project = guard->project().id;
    in.mockup = mockup;
    in.designs = designs;
    in.express = guard->record();
    in.busy = guard->busy();
    in.busyComponents = guard->busyComponents();
    in.componentErrors = guard->componentErrors();
    in.briefs = guard->briefs();
    in.lastChangesAt = in.express.lastChangesAt();
    in.openMockup = guard->callbacks().openMockup;
    in.openDesign = guard->callbacks().openDesign;
    in.act = [guard](QString id, ExpressPrototypeRow::Operation operation, QString done, QString component) {
        if (guard)
            detach(guard->act(id, std::move(operation), component, done), guard, QStringLiteral("express operation"));
    };
    in.useDesign
        = [guard, owner](ExpressDesign design, QString component, QString name, bool includeMockup, bool reconfirm) {
              if (guard)
                  detach(useDesign(guard, owner, design, component, name, includeMockup, reconfirm), guard,
                         QStringLiteral("express design choice"));
          };
    in.buildDesign = [guard](QString component, QString latest) {
        if (guard)
            detach(buildDesign(guard, component, latest), guard, QStringLiteral("express design build"));
    };
    in.refreshDesign = [guard](ExpressDesign chosen, QString approved) {
        if (guard)
            detach(refreshDesign(guard, chosen, approved), guard, QStringLiteral("express design refresh"));
    };
    in.reviseMockup = [guard](QString component, QString latest) {
        if (guard)
            detach(reviseMockup(guard, component, latest), guard, QStringLiteral("express prototype revision"));
    };
    in.retryMockupCritic = [guard](QString component, QString draft) {
        if (guard)
            detach(retryMockupCritic(guard, component, draft), guard, QStringLiteral("express prototype repair"));
    };
    return in;
}

} // namespace

std::function<QWidget *(ExpressMockup, QMap<QString, ExpressDesign>)> rowsFor(ExpressScreenState &state,
                                                                              QWidget *context)
{
    QPointer<ExpressScreenState> guard(&state);
    QPointer<QWidget> owner(context);
    return [guard, owner](ExpressMockup mockup, QMap<QString, ExpressDesign> designs) -> QWidget * {
        if (!guard)
            return nullptr;
        return new ExpressPrototypeRow(inputsOf(guard, owner, std::move(mockup), std::move(designs)));
    };
}

std::function<QByteArray(ExpressMockup, QMap<QString, ExpressDesign>)> rowStampsFor(ExpressScreenState &state)
{
    QPointer<ExpressScreenState> guard(&state);
    return [guard](ExpressMockup mockup, QMap<QString, ExpressDesign> designs) -> QByteArray {
        if (!guard)
            return {};
        return ExpressPrototypeRow::stampOf(inputsOf(guard, nullptr, std::move(mockup), std::move(designs)));
    };
}

QString bannersKey()
{
    AgentRunner *runner = AgentRunner::instance();
    return runner ? runner->missingFor({QStringLiteral("mockup"), QStringLiteral("design")}) : QString();
}

std::function<QWidget *()> bannersFor(ExpressScreenState &state)
{
    QPointer<ExpressScreenState> guard(&state);
    return [guard]() -> QWidget * {
        if (!guard)
            return nullptr;
        const QString agent = bannersKey();
        if (agent.isEmpty())
            return nullptr;
        return ExpressStart::agentMissing(*guard, agent, nullptr);
    };
}

} // namespace ExpressDesignOps
