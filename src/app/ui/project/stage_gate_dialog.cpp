#include "ui/project/stage_gate_dialog.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "models/json_read.h"
#include "services/api/nolva_api_projects.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/error_notice.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
QList<QJsonObject> maps(const QJsonValue &v)
{
    return json_read::objects(v);
}

// A whole number from a number or a numeric text.
std::optional<int> whole(const QJsonValue &v)
{
    if (v.isDouble())
        return int(json_read::integer(v));
    bool ok = false;
    const double d = json_read::text(v).trimmed().toDouble(&ok);
    if (ok && std::isfinite(d))
        return int(std::clamp(d, double(INT_MIN), double(INT_MAX)));
    return std::nullopt;
}

QString text(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

QString labelOf(const QJsonObject &requirement)
{
    const QString label = text(requirement, "label");
    return label.isEmpty() ? text(requirement, "artifact_type") : label;
}
} // namespace

QString StageGateDialog::statusWord(const QString &status)
{
    static const QHash<QString, QString> words = {
        {"draft", "черновик"},     {"pending_review", "на проверке"},
        {"approved", "утверждён"}, {"pending_signature", "на подписи"},
        {"signed", "подписан"},    {"rejected", "отклонён"},
    };
    return words.value(status, status);
}

int StageGateDialog::currentStage(const std::optional<QJsonObject> &answer, const Project &project)
{
    if (answer)
        if (auto stage = whole(answer->value(QLatin1String("stage"))))
            return *stage;
    return project.stage;
}

std::optional<QJsonObject> StageGateDialog::nextGate(const std::optional<QJsonObject> &answer, const Project &project)
{
    if (!answer)
        return std::nullopt;
    const int next = currentStage(answer, project) + 1;
    for (const auto &gate : maps(answer->value(QLatin1String("gates"))))
        if (whole(gate.value(QLatin1String("stage"))) == next)
            return gate;
    return std::nullopt;
}

bool StageGateDialog::ready(const std::optional<QJsonObject> &answer, const Project &project)
{
    const auto gate = nextGate(answer, project);
    return gate && maps(gate->value(QLatin1String("missing"))).isEmpty();
}

QString StageGateDialog::titleFor(const std::optional<QJsonObject> &answer, const Project &project)
{
    const int stage = currentStage(answer, project);
    QString name = project.phaseLabel;
    if (answer) {
        for (const auto &gate : maps(answer->value(QLatin1String("gates"))))
            if (whole(gate.value(QLatin1String("stage"))) == stage) {
                name = text(gate, "name");
                break;
            }
    }
    QString title = QStringLiteral("Этап %1").arg(stage);
    if (!name.isEmpty())
        title += QStringLiteral(" · ") + name;
    return title;
}

QString StageGateDialog::missingLine(const QJsonObject &r)
{
    QString line = QStringLiteral("• ") + labelOf(r);
    const QString type = text(r, "artifact_type");
    if (!type.isEmpty() && type != QLatin1String("invoice")) {
        line += QStringLiteral(" — нужен статус «") + statusWord(text(r, "required_status")) + QStringLiteral("»");
        const QString current = text(r, "current_status");
        if (!current.isEmpty())
            line += QStringLiteral(", сейчас «") + statusWord(current) + QStringLiteral("»");
        else
            line += QStringLiteral(", документа ещё нет");
    }
    return line;
}

StageGateDialog::StageGateDialog(const Project &project, QWidget *parent) : QDialog(parent), _project(project)
{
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
    try {
        auto task = NolvaApi::gates(_project.id);
        const QJsonObject answer = co_await std::move(task);
        guard.check();
        _answer = answer;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        const QString message = CaughtError::fromException(std::current_exception()).text;
        guard.check();
        _error = message; // nothing is known of the gates: only the error shows
    }
    rebuild();
    Q_EMIT loaded();
}

QCoro::Task<void> StageGateDialog::advance()
{
    const CoGuard guard(this);
    const auto gate = nextGate(_answer, _project);
    if (!gate || _busy)
        co_return;
    _busy = true;
    rebuild();
    const int stage = whole(gate->value(QLatin1String("stage"))).value_or(0);
    const QString name = text(*gate, "name");
    try {
        auto task = NolvaApi::setStage(_project.id, stage);
        co_await std::move(task);
        guard.check();
        const QString message = QStringLiteral("Проект перешёл на этап «") + name
            + QStringLiteral("». Список проектов обновится при следующем открытии.");
        SnackBar::show(parentWidget() ? parentWidget() : this, message);
        Q_EMIT advanced(message);
        accept();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        const QString message = CaughtError::fromException(std::current_exception()).text;
        guard.check();
        _error = message;
        _busy = false;
        rebuild();
        Q_EMIT failed();
    }
}

void StageGateDialog::rebuild()
{
    _title->setText(titleFor(_answer, _project));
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
        label->setTextFormat(Qt::PlainText);
        if (!style.isEmpty())
            label->setStyleSheet(style);
        if (!name.isEmpty())
            label->setObjectName(name);
        _contentLayout->addWidget(label);
        return label;
    };
    const auto gate = nextGate(_answer, _project);
    _advance->setVisible(bool(gate));
    _advance->setText(_busy ? QStringLiteral("Перехожу…") : QStringLiteral("Перейти к следующему этапу"));
    _advance->setEnabled(ready(_answer, _project) && !_busy);
    if (!_answer && _error.isEmpty()) {
        auto *spinner = new QProgressBar(_content);
        spinner->setObjectName(QStringLiteral("stage-info.loading"));
        spinner->setRange(0, 0);
        spinner->setFixedHeight(6);
        _contentLayout->addSpacing(37);
        _contentLayout->addWidget(spinner);
        _contentLayout->addSpacing(37);
        return;
    }
    if (!_error.isEmpty()) {
        auto *e = add(_error, QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::red())),
                      QStringLiteral("stage-info.error"));
        e->setFont(Typography::font(TextStyle::BodySmall));
        e->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    if (!_answer)
        return;
    if (!gate) {
        add(QStringLiteral("Это последний этап пути — переходить дальше некуда."));
        return;
    }
    auto *next = add(QStringLiteral("Следующий этап — «") + text(*gate, "name") + QStringLiteral("»"));
    QFont bf = next->font();
    bf.setBold(true);
    next->setFont(bf);
    const QList<QJsonObject> missing = maps(gate->value(QLatin1String("missing")));
    const QList<QJsonObject> skipped = maps(gate->value(QLatin1String("skipped")));
    if (missing.isEmpty() && !skipped.isEmpty()) {
        add(QStringLiteral(
                "⚠ Ворота этапов отключены — переходить можно, но этого нет, и документация останется неполной:"),
            QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::amber())));
        for (const auto &r : skipped)
            add(QStringLiteral("• ") + labelOf(r));
    } else if (missing.isEmpty()) {
        add(QStringLiteral("Всё нужное собрано: документы утверждены, ворота открыты. Можно переходить."));
    } else {
        add(QStringLiteral("Чтобы перейти, не хватает:"));
        for (const auto &r : missing) {
            // The label in bold, the status explanation in grey.
            const QString line = missingLine(r);
            const QString label = QStringLiteral("• ") + labelOf(r);
            auto *l = new QLabel(_content);
            l->setWordWrap(true);
            l->setTextFormat(Qt::RichText);
            l->setProperty("plainText", line);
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
    for (auto *label : _content->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->property("toDelete").toBool())
            continue;
        const QVariant plain = label->property("plainText");
        lines << (plain.isValid() ? plain.toString() : label->text());
    }
    return lines.join(QLatin1Char('\n'));
}

StageGateDialog *showStageInfo(QWidget *parent, const Project &project)
{
    auto *dialog = new StageGateDialog(project, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("stage-info"));
    dialog->open();
    return dialog;
}
