#include "ui/express/express_prototype_row.h"

#include "core/nolva_theme.h"
#include "models/json_read.h"
#include "services/ai_routing/ai_routing.h"
#include "services/api/nolva_api_designs.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/shell/busy_ring.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

QCoro::Task<void> rebuild(QString project, QString component)
{
    auto t = NolvaApi::rebuildDesignSystem(project, component);
    co_await std::move(t);
}

} // namespace

namespace ExpressPrototype {

QString designLabel(const QJsonObject &design)
{
    QString s = QStringLiteral("вариант ") + json_read::text(design.value("variant")) + QStringLiteral(" · правка ")
        + json_read::text(design.value("revision"), QStringLiteral("1"));
    if (design.contains("mockup_version"))
        s += QStringLiteral(" · по прототипу v") + json_read::text(design.value("mockup_version"));
    return s;
}

QString nameOf(const QList<QJsonObject> &components, const QString &id)
{
    for (const QJsonObject &c : components)
        if (json_read::text(c.value("id")) == id)
            return json_read::text(c.value("name"));
    return id;
}

DesignSystemLine designSystemLine(const QJsonObject &entry, bool local)
{
    const QString state = json_read::text(entry.value("state"));
    const bool stale = json_read::boolean(entry.value("stale"));
    const bool building = state == QLatin1String("building") && !stale;
    const bool failed = state == QLatin1String("failed");
    const bool queued = building && json_read::integer(entry.value("queue")) > 0;
    const qint64 minutes = json_read::integer(entry.value("minutes"));
    const bool hasVersion = entry.contains("version") && !entry.value("version").isNull();
    QStringList parts;
    parts << (hasVersion ? QStringLiteral("Дизайн-система: DESIGN.md v") + json_read::text(entry.value("version"))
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
        parts << QStringLiteral("не собралась: ") + json_read::text(entry.value("error"));
    DesignSystemLine line;
    line.text = parts.join(QStringLiteral(" · "));
    line.alarm = failed || stale;
    line.building = building;
    if (!building)
        line.button = hasVersion ? QStringLiteral("Пересобрать") : QStringLiteral("Собрать");
    return line;
}

} // namespace ExpressPrototype

ExpressDesignSystemRow::ExpressDesignSystemRow(Host host, const QString &componentId, const QString &name,
                                               const QJsonObject &entry, const QString &busy, QWidget *parent)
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
