/*
 * Lets the user set the model and the effort for one kind of work, in controls that depend on the
 * agent the work is routed to. rebuild() reads the routing and the stored settings and refills
 * everything; the handlers save a choice through AgentTune, and the settings' change signal leads
 * back to rebuild(). Stored values have three forms: empty takes the general setting, "-" takes
 * the agent's own default, and other text names a model or level. The typed model name is the
 * exception to refilling, so that saving while the user types doesn't disturb the field. The panel
 * at the end stacks one row per kind of work.
 */
#include "ui/agent_runs/agent_tune_row.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/agent_runs/agent_tune.h"
#include "services/agents/agent_launch.h"
#include "services/ai_routing/ai_routing.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

// Labels the "-" entries and also stands in for a general setting that is empty.
const QString kDefault = QStringLiteral("по умолчанию агента");

QWidget *block(QLabel *caption, QWidget *control, QWidget *parent)
{
    auto *w = new QWidget(parent);
    auto *column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(caption);
    column->addWidget(control);
    return w;
}

// Selects by the entry's data, not its text. A value that isn't in the list falls back to the
// first entry. setCurrentIndex() doesn't emit activated, so selecting here never saves anything.
void selectValue(QComboBox *box, const QString &value)
{
    const int at = box->findData(value);
    box->setCurrentIndex(at >= 0 ? at : 0);
}

} // namespace

// Data of the "своя…" entry. The leading control character keeps it apart from model names. It is
// only a marker in the list: chooseModel() handles it before the call that saves.
QString AgentTuneRow::ownValue()
{
    return QStringLiteral("\x01own");
}

AgentTuneRow::AgentTuneRow(QString work, QString title, QString modelLabel, QWidget *parent)
    : QWidget(parent), _work(std::move(work)), _title(std::move(title)), _modelLabel(std::move(modelLabel))
{
    setObjectName(QStringLiteral("tune-row.") + _work);
    const NolvaTokens tokens = NolvaTokens::of(palette());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    _heading = build::label(QString(), TextStyle::TitleSmall);
    _heading->setObjectName(QStringLiteral("settings.tune.heading"));
    layout->addWidget(_heading);
    _note = build::note(QString());
    _note->setObjectName(QStringLiteral("settings.tune.none"));
    layout->addWidget(_note);

    _modelCaption = build::label(_modelLabel, TextStyle::LabelMedium, tokens.muted());
    _model = new QComboBox(this);
    _model->setObjectName(QStringLiteral("settings.tune.model"));
    _serverModel = new QLineEdit(this);
    // Read-only because this row just repeats the general model of the server agent; it has no
    // handler that saves.
    _serverModel->setObjectName(QStringLiteral("settings.tune.server-model"));
    _serverModel->setReadOnly(true);
    _modelBlock = new QWidget(this);
    {
        auto *column = new QVBoxLayout(_modelBlock);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        column->addWidget(_modelCaption);
        column->addWidget(_model);
        column->addWidget(_serverModel);
    }
    _effortCaption = build::label(QStringLiteral("Усилие"), TextStyle::LabelMedium, tokens.muted());
    _effort = new QComboBox(this);
    _effort->setObjectName(QStringLiteral("settings.tune.effort"));
    // Its width beside the model follows its longest entry ("общее: …").
    _effort->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    _effortBlock = block(_effortCaption, _effort, this);

    _controls = new QBoxLayout(QBoxLayout::TopToBottom);
    _controls->setSpacing(8);
    _controls->addWidget(_modelBlock, 1);
    _controls->addWidget(_effortBlock);
    layout->addLayout(_controls);

    _ownCaption = build::label(QStringLiteral("Своя модель"), TextStyle::LabelMedium, tokens.muted());
    _own = new QLineEdit(this);
    _own->setObjectName(QStringLiteral("settings.tune.own-model"));
    _ownBlock = block(_ownCaption, _own, this);
    layout->addWidget(_ownBlock);

    _agentNote = build::note(QString());
    _agentNote->setObjectName(QStringLiteral("settings.tune.note"));
    layout->addWidget(_agentNote);

    // activated and textEdited fire for the user's actions only, not when rebuild() fills the
    // controls. Signals such as currentIndexChanged or textChanged would save values back during a
    // refill.
    connect(_model, qOverload<int>(&QComboBox::activated), this, &AgentTuneRow::chooseModel);
    connect(_effort, qOverload<int>(&QComboBox::activated), this, &AgentTuneRow::chooseEffort);
    connect(_own, &QLineEdit::textEdited, this, &AgentTuneRow::ownEdited);
    if (AppSettings *settings = AppSettings::instance())
        connect(settings, &AppSettings::changed, this, &AgentTuneRow::rebuild);
    // Starts stacked, before any size is known; resizeEvent() switches to the wide form when there
    // is room.
    arrange(false);
    rebuild();
}

// Safe to repeat at any moment as far as the settings go: it reads them and writes none. The agent
// is looked up each time, since the routing may have changed since the last call.
void AgentTuneRow::rebuild()
{
    _filling = true;
    _agent = AiRouting::agentFor(_work);
    const QString &a = _agent;
    _heading->setText(_title + QStringLiteral(" — ") + AgentEngines::label(a));
    const bool choice = AgentTune::modelChoice(a);
    const QStringList levels = AgentTune::efforts(a);
    const bool server = a == QLatin1String("claude-server");
    // With neither a model list, nor effort levels, nor a server model to show, the row shrinks to
    // its heading and a note that says where the model comes from.
    const bool none = !choice && levels.isEmpty() && !server;

    if (none) {
        QString text = QStringLiteral("Выбора модели у этого агента нет.");
        if (a == QLatin1String("nolva"))
            text = QStringLiteral("Модель Nolva — её выбирает платформа.");
        else if (a == QLatin1String("remote"))
            text = QStringLiteral("Модель — в подключении «Удалённая модель».");
        else if (a == QLatin1String("cli"))
            text = QStringLiteral("Модель и усилие — в команде своей программы-агента.");
        _note->setText(text);
    }
    _note->setVisible(none);
    _modelBlock->setVisible(!none && (choice || server));
    _effortBlock->setVisible(!none && !levels.isEmpty());

    const bool express = AgentTune::expressCase(_work, a);
    const QString raw = AgentTune::rawModel(_work, a);
    const QStringList known = AgentTune::knownModels(a);
    // The own text is loaded only when the row turns to another work or agent. Each keystroke is
    // saved and may come back here through the settings signal; setting the text then would move
    // the cursor or replace what is being typed.
    if (_work != _shownWork || a != _shownAgent) {
        _shownWork = _work;
        _shownAgent = a;
        _ownMode = false;
        _own->setText(raw == QLatin1String("-") ? QString() : raw);
    }
    // Two ways to show the own field: the user has just picked "своя…" and nothing is stored yet,
    // or the stored name is not among the known models. Empty and "-" are not names and don't
    // count.
    const bool ownShown
        = !none && choice && (_ownMode || (!raw.isEmpty() && raw != QLatin1String("-") && !known.contains(raw)));

    _model->setVisible(choice);
    _serverModel->setVisible(server);
    if (choice) {
        _model->clear();
        // Express work has no "общая" entry, so there the agent's default comes first and is also
        // what an empty stored value falls back to.
        if (!express) {
            const QString general = AgentTune::generalModel(a);
            _model->addItem(QStringLiteral("общая: ") + (general.isEmpty() ? kDefault : general), QString());
        }
        _model->addItem(kDefault, QStringLiteral("-"));
        for (const QString &m : known)
            _model->addItem(m, m);
        _model->addItem(QStringLiteral("своя…"), ownValue());
        selectValue(_model, ownShown ? ownValue() : raw);
    }
    if (server) {
        const QString general = AgentTune::generalModel(a);
        _serverModel->setText(general.isEmpty() ? kDefault : general);
    }
    if (!levels.isEmpty()) {
        _effort->clear();
        if (!express) {
            const QString general = AgentTune::generalEffort(a);
            _effort->addItem(QStringLiteral("общее: ") + (general.isEmpty() ? kDefault : general), QString());
        }
        _effort->addItem(kDefault, QStringLiteral("-"));
        for (const QString &level : levels)
            _effort->addItem(level, level);
        QString effort = AgentTune::rawEffort(_work, a);
        // A level this agent doesn't offer is shown as its default. With levels low and high, a
        // stored "max" becomes "-", while an empty value stays empty and selects the general
        // entry, except for express, which has none and also gets "-". Only the selection changes,
        // not the setting.
        if (!levels.contains(effort) && effort != QLatin1String("-") && (!effort.isEmpty() || express))
            effort = QStringLiteral("-");
        selectValue(_effort, effort);
        // The new entries may be longer or shorter, and the fixed width of the wide form was
        // computed from the old ones.
        if (_wide)
            arrange(true);
    }
    _ownBlock->setVisible(ownShown);
    _own->setVisible(ownShown);

    QString agentNote;
    if (AgentTune::family(a) == QLatin1String("kimi"))
        agentNote = QStringLiteral(
            "Усилия у Kimi в командной строке нет — оно задаётся в его config.toml (default_effort модели).");
    else if (server)
        agentNote = QStringLiteral("Модель — та, что на карточке «Свой сервер модели».");
    _agentNote->setText(agentNote);
    _agentNote->setVisible(!agentNote.isEmpty());
    _filling = false;
}

// An entry with a value is saved at once; "своя…" saves nothing and only opens the field, whose
// edits are then saved by ownEdited().
void AgentTuneRow::chooseModel(int index)
{
    if (_filling || index < 0)
        return;
    const QString value = _model->itemData(index).toString();
    // Copied before the rebuild below, which looks the agent up again: the choice belongs to the
    // agent whose list the user saw.
    const QString agent = _agent;
    const QString work = _work;
    // Recorded under the text of the chosen entry.
    const QString shown = value == ownValue() ? _model->itemText(index) : value;
    Telemetry::onValue<QString>(QStringLiteral("settings.tune.model"), [this, agent, work, value](QString) {
        if (value == ownValue()) {
            _ownMode = true;
            // Must come before setFocus(), because the field is hidden until the rebuild shows it
            // and a hidden field can't take the focus at once.
            rebuild();
            _own->setFocus();
            return;
        }
        // Without this the field would stay open beside a listed model, and its old text would be
        // there the next time "своя…" is picked.
        _ownMode = false;
        _own->clear();
        detach(AgentTune::setModel(work, agent, value), this, QStringLiteral("tune model"));
        // Called directly because leaving the own mode changes the row even when the stored value
        // stays the same, for example after "своя…" and then the former entry again.
        rebuild();
    })(shown);
}

// Needs no rebuild of its own: the box already shows the chosen entry, and no other control of the
// row depends on the effort.
void AgentTuneRow::chooseEffort(int index)
{
    if (_filling || index < 0)
        return;
    const QString value = _effort->itemData(index).toString();
    const QString agent = _agent;
    const QString work = _work;
    Telemetry::onValue<QString>(QStringLiteral("settings.tune.effort"), [this, agent, work](QString chosen) {
        detach(AgentTune::setEffort(work, agent, chosen), this, QStringLiteral("tune effort"));
    })(value);
}

// Called for each edit by the user, so the setting follows the typing and there is no separate
// confirm step. An emptied field puts the work back on the general model.
void AgentTuneRow::ownEdited(const QString &text)
{
    // A blank text is stored as empty (the setter trims).
    detach(AgentTune::setModel(_work, _agent, text.trimmed().isEmpty() ? QString() : text), this,
           QStringLiteral("tune own model"));
}

// Side by side, the effort block gets a fixed width and the model takes the rest through its
// stretch. Stacked, both limits have to be lifted, because setFixedWidth() sets the minimum and
// the maximum together.
void AgentTuneRow::arrange(bool wide)
{
    _wide = wide;
    _controls->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (wide)
        _effortBlock->setFixedWidth(std::max(effortWidth, _effort->sizeHint().width()));
    else {
        _effortBlock->setMinimumWidth(0);
        _effortBlock->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

// Rearranges only when the width crosses the threshold, not at each step of a resize.
void AgentTuneRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool wide = event->size().width() >= wideWidth;
    if (wide != _wide)
        arrange(wide);
}

AgentTunePanel::AgentTunePanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tune-panel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // The first value of each pair is the work key that selects the routing and the stored
    // settings, and it also ends up in the row's object name, as in "tune-row.coding". The second
    // is only the heading; it holds Cyrillic text, hence fromUtf8 below, while the plain key goes
    // through QLatin1String.
    const QList<std::pair<const char *, const char *>> works{
        {"coding", "Разработка и чаты «С ИИ»"},
        {"mockup", "Прототип"},
        {"design", "Дизайн и картинки"},
        {"documents", "Документы своим агентом и из кода"},
        {"promo", "Промо"},
    };
    for (const auto &[work, title] : works) {
        auto *row = new AgentTuneRow(QLatin1String(work), QString::fromUtf8(title), QStringLiteral("Модель"), this);
        _rows << row;
        layout->addWidget(row);
    }
}
