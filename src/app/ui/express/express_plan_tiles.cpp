#include "ui/express/express_plan_tiles.h"

#include "core/app_settings.h"
#include "core/nolva_theme.h"
#include "models/json_read.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_paths.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString textOf(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

struct PlanCache
{
    QString path;
    int version = -1;
    QDateTime modified;
    qint64 size = -1;
    QList<PlanItem> items;
};

PlanCache &cache()
{
    static PlanCache c;
    return c;
}

int &reads()
{
    static int n = 0;
    return n;
}

QLabel *text(const QString &t, const QColor &color = {}, int size = 13, QFont::Weight weight = QFont::Normal)
{
    auto *l = build::label(t, build::font(TextStyle::BodyMedium, size, weight), color, true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The plan file of the build's express folder.
QString planPath(const ExpressScreenState &state)
{
    ExpressBuild *b = state.build();
    if (!b)
        return {};
    const QString dir = b->dir();
    return dir.isEmpty() ? QString() : ExpressPaths::existing(dir, QStringLiteral("PLAN.md"));
}

} // namespace

PlanTileBox::PlanTileBox(ExpressScreenState &state, QWidget *parent) : QWidget(parent), _state(state)
{
    setObjectName(QStringLiteral("express.plan-box"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    connect(&_state, &ExpressScreenState::changed, this, &PlanTileBox::refresh);
    refresh();
}

void PlanTileBox::refresh()
{
    ExpressBuild *b = _state.build();
    const QJsonObject status = b ? b->status : QJsonObject();
    // Rebuilt only when something the tile shows changed.
    QString signature = QString::number(_state.number()) + _state.versionState()
        + json_read::text(status.value(QLatin1String("current")))
        + json_read::text(status.value(QLatin1String("state")))
        + QString::number(_state.openTiles.contains(QStringLiteral("express-plan-%1").arg(_state.number())))
        + QString::number(b && b->running) + QString::number(_state.busy().isEmpty());
    for (const PlanItem &item : ExpressPlanTiles::planItems(_state))
        signature += item.number + item.state + item.text;
    signature += textOf(_state.version(), "accepted_plan_md");
    if (_content && signature == _signature)
        return;
    _signature = signature;
    delete _content;
    _content = ExpressPlanTiles::planTile(_state, status, this);
    if (!_content) {
        _content = text(QStringLiteral("План появится после выбора внешнего вида."));
        _content->setParent(this);
    }
    layout()->addWidget(_content);
}

namespace ExpressPlanTiles {

QString itemNumber(const PlanItem &item, int position)
{
    return item.number.isEmpty() ? QString::number(position) : item.number;
}

std::optional<ScopeDifference> scopeDifference(const QList<PlanItem> &accepted, const QList<PlanItem> &working)
{
    if (accepted.isEmpty() || working.isEmpty())
        return std::nullopt;
    QHash<QString, int> left;
    left.reserve(working.size());
    for (int i = 0; i < working.size(); ++i)
        ++left[itemNumber(working.at(i), i + 1)];
    int leftOver = int(working.size());
    ScopeDifference out;
    out.accepted = int(accepted.size());
    for (int i = 0; i < accepted.size(); ++i) {
        const QString n = itemNumber(accepted.at(i), i + 1);
        auto it = left.find(n);
        if (it != left.end() && *it > 0) {
            --*it;
            --leftOver;
        } else {
            out.missing << n;
        }
    }
    if (out.missing.isEmpty() && leftOver == 0)
        return std::nullopt;
    return out;
}

QList<PlanItem> cachedPlan(const QString &path, int version)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return {};
    PlanCache &c = cache();
    const QDateTime modified = info.lastModified();
    if (c.path == path && c.version == version && c.modified == modified && c.size == info.size())
        return c.items;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    ++reads();
    const QString plan = QString::fromUtf8(file.readAll());
    c = PlanCache{path, version, modified, info.size(), ExpressPlan::parsePlan(plan, version)};
    return c.items;
}

int planReads()
{
    return reads();
}

QList<PlanItem> planItems(const ExpressScreenState &state)
{
    const QJsonObject v = state.version();
    const QString device = textOf(v, "device_id");
    AppSettings *settings = AppSettings::instance();
    const bool local = !state.folder().isEmpty() && (device.isEmpty() || (settings && device == settings->deviceId()));
    const int n = state.number();
    if (local) {
        QList<PlanItem> items = cachedPlan(planPath(state), n);
        if (!items.isEmpty())
            return items;
    }
    const QJsonObject buildRecord = v.value(QLatin1String("build")).toObject();
    return ExpressPlan::parsePlan(textOf(buildRecord, "plan_md"), n);
}

QList<PlanItem> acceptedItems(const ExpressScreenState &state)
{
    ExpressBuild *b = state.build();
    const QString accepted = b ? b->acceptedPlan(state.version()) : textOf(state.version(), "accepted_plan_md");
    return ExpressPlan::parsePlan(accepted, state.number());
}

std::optional<ScopeDifference> scopeDifference(const ExpressScreenState &state)
{
    return scopeDifference(acceptedItems(state), planItems(state));
}

int itemCount(const ExpressScreenState &state)
{
    if (!state.hasRecord())
        return 0;
    return int(planItems(state).size());
}

bool canReviewScope(const ExpressScreenState &state)
{
    const QJsonObject v = state.version();
    AppSettings *settings = AppSettings::instance();
    return settings && textOf(v, "state") == QLatin1String("building") && textOf(v, "device_id") == settings->deviceId()
        && !settings->userId().isEmpty() && textOf(v, "owner_id") == settings->userId();
}

QString scopeText(const ScopeDifference &difference, int working)
{
    QString out = QStringLiteral("Принятый план: %1 пунктов. Рабочий план: %2.").arg(difference.accepted).arg(working);
    if (!difference.missing.isEmpty())
        out += QStringLiteral(" Отсутствуют принятые пункты: %1.").arg(difference.missing.join(QStringLiteral(", ")));
    return out;
}

QWidget *scopeNotice(ExpressScreenState &state, QWidget *parent)
{
    const std::optional<ScopeDifference> d = scopeDifference(state);
    if (!d)
        return nullptr;
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("express.scope"));
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    QLabel *line = text(scopeText(*d, int(planItems(state).size())), NolvaTokens::amber());
    line->setObjectName(QStringLiteral("express.scope.text"));
    col->addWidget(line);
    if (canReviewScope(state)) {
        QPushButton *review = build::button(build::Button::Outlined, QStringLiteral("Согласовать изменение плана"),
                                            QStringLiteral("express.scope.review"));
        review->setEnabled(state.busy().isEmpty());
        QPointer<ExpressScreenState> guard(&state);
        QObject::connect(review, &QPushButton::clicked, box, [guard, box] {
            if (guard)
                guard->reviewPlanScope(box);
        });
        col->addWidget(review, 0, Qt::AlignLeft);
    }
    return box;
}

QWidget *planTile(ExpressScreenState &state, const QJsonObject &status, QWidget *parent)
{
    const QList<PlanItem> items = planItems(state);
    const QJsonObject v = state.version();
    const int n = state.number();
    const bool building = textOf(v, "state") == QLatin1String("building");
    ExpressBuild *b = state.build();
    if (items.isEmpty()) {
        if (textOf(status, "state") != QLatin1String("planning") && !(b && b->running))
            return nullptr;
        if (!building)
            return nullptr;
        QLabel *l = text(QStringLiteral("План версии %1 агент ещё пишет — появится здесь.").arg(n),
                         NolvaTokens::current().muted());
        l->setParent(parent);
        l->setObjectName(QStringLiteral("express.plan.writing"));
        return l;
    }
    int done = 0;
    int blocked = 0;
    for (const PlanItem &item : items) {
        done += item.state == QLatin1String("done");
        blocked += item.state == QLatin1String("blocked");
    }
    // The item the single agent works on: the first open item named by the status' "current".
    const QString current = textOf(status, "current").trimmed();
    int currentIndex = -1;
    if (building && !current.isEmpty()) {
        for (int i = 0; i < items.size() && currentIndex < 0; ++i) {
            const PlanItem &item = items.at(i);
            if (item.state != QLatin1String("todo"))
                continue;
            const QString num = itemNumber(item, i + 1);
            if (current.contains(item.text) || current.startsWith(num + QLatin1Char('.'))
                || current.startsWith(num + QLatin1Char(' ')) || current == num)
                currentIndex = i;
        }
    }

    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("express.plan"));
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    if (QWidget *notice = scopeNotice(state, box))
        col->addWidget(notice);
    QString header = QStringLiteral("План версии %1: сделано %2 из %3").arg(n).arg(done).arg(items.size());
    if (blocked > 0)
        header += QStringLiteral(" · заблокировано %1").arg(blocked);
    const bool single = n == 1 && items.size() == 1;
    const QString key = QStringLiteral("express-plan-%1").arg(n);
    const bool open = single || state.openTiles.contains(key);
    QLabel *head = text(header, {}, 13, QFont::Bold);
    head->setObjectName(QStringLiteral("express.plan.header"));
    if (single) {
        col->addWidget(head);
    } else {
        auto *row = new QHBoxLayout;
        row->addWidget(head, 1);
        QPushButton *toggle = build::button(build::Button::Text, {}, QStringLiteral("express.plan.toggle"),
                                            open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"));
        QPointer<ExpressScreenState> guard(&state);
        QObject::connect(toggle, &QPushButton::clicked, box, [guard, key] {
            if (!guard)
                return;
            if (!guard->openTiles.remove(key))
                guard->openTiles.insert(key);
            guard->update();
        });
        row->addWidget(toggle);
        col->addLayout(row);
    }
    const NolvaTokens t = NolvaTokens::current();
    for (int i = 0; open && i < items.size(); ++i) {
        const PlanItem &item = items.at(i);
        const bool working = i == currentIndex;
        QString icon = QStringLiteral("radio_button_unchecked");
        QColor color = t.muted();
        QString tip = QStringLiteral("Не начат — ожидает своей очереди или выполнения зависимостей");
        if (working) {
            icon = QStringLiteral("autorenew");
            color = NolvaTokens::blue();
            tip = QStringLiteral("В работе");
        } else if (item.state == QLatin1String("done")) {
            icon = QStringLiteral("check_circle");
            color = NolvaTokens::green();
            tip = QStringLiteral("Готово — пункт отмечен выполненным");
        } else if (item.state == QLatin1String("blocked")) {
            icon = QStringLiteral("block");
            color = NolvaTokens::amber();
            tip = QStringLiteral("Заблокировано — причина указана в плане или в ходе сборки");
        }
        auto *row = new QWidget(box);
        row->setObjectName(QStringLiteral("express.plan.item.%1").arg(i + 1));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        QLabel *mark = build::icon(icon, 16, color);
        mark->setToolTip(tip);
        mark->setObjectName(row->objectName() + QStringLiteral(".mark"));
        h->addWidget(mark, 0, Qt::AlignTop);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(0);
        QLabel *line = text(itemNumber(item, i + 1) + QStringLiteral(". ") + item.text,
                            item.state == QLatin1String("done") ? t.muted() : QColor(), 13,
                            working ? QFont::DemiBold : QFont::Normal);
        line->setObjectName(row->objectName() + QStringLiteral(".text"));
        // Single lines keep the layout of a long plan cheap; the whole text is the tooltip.
        line->setWordWrap(false);
        line->setToolTip(line->text());
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        lines->addWidget(line);
        if (!item.check.isEmpty()) {
            QLabel *check = text(QStringLiteral("проверка: ") + item.check, t.muted(), 12);
            check->setWordWrap(false);
            check->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            lines->addWidget(check);
        }
        h->addLayout(lines, 1);
        col->addWidget(row);
    }
    return box;
}

QWidget *stepBody(ExpressScreenState &state, QWidget *parent)
{
    return new PlanTileBox(state, parent);
}

} // namespace ExpressPlanTiles
