// The "Тонкая настройка" tab: model and effort of each agent program in
// use, per kind of work, the express build, the build folder, the user's
// own prompts and, on a test bench, the probe of the service's model.
#include "core/app_settings.h"
#include "core/async.h"
#include "core/backends.h"
#include "core/nolva_theme.h"
#include "services/agent_runs/agent_tune.h"
#include "services/agents/agent_launch.h"
#include "services/ai_checks/ai_checks.h"
#include "services/ai_routing/ai_routing.h"
#include "services/telemetry/telemetry.h"
#include "ui/agent_runs/agent_tune_row.h"
#include "ui/ai_settings/ai_settings_parts.h"
#include "ui/ai_settings/ai_settings_tabs.h"
#include "ui/ai_settings/ai_settings_window.h"
#include "ui/common/card_builder.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

using namespace AiSettingsParts;

namespace {

// The callers below test this for null: without a settings object the tab still builds, and edits
// are simply not stored.
AppSettings *settings()
{
    return AppSettings::instance();
}

// Hands the coroutine of a setter to detach, so that plain signal handlers can start a write
// without waiting for it. The context is the object the work is tied to, here the tab itself.
void store(QObject *context, QCoro::Task<void> task)
{
    detach(std::move(task), context, QStringLiteral("AI settings"));
}

// A compact drop-down: "по умолчанию агента" (""), then the efforts.
QWidget *effortField(const QString &objectName, const QString &label, const QStringList &efforts,
                     const QString &current, std::function<void(const QString &)> changed)
{
    auto *box = new QComboBox();
    box->setObjectName(objectName);
    box->addItem(QStringLiteral("по умолчанию агента"), QString());
    for (const QString &effort : efforts)
        box->addItem(effort, effort);
    // Index 0 is the empty default, so with the efforts low and high a current value of high is
    // found at 2. An empty value, or one missing from the list, shows as the default; the stored
    // value stays as it is until the user picks an entry.
    const int at = efforts.contains(current) ? box->findData(current) : 0;
    box->setCurrentIndex(at < 0 ? 0 : at);
    // The activated signal comes only from a choice by the user. With currentIndexChanged, setting
    // the index from code would be written back as if it were an edit.
    QObject::connect(box, &QComboBox::activated, box,
                     [box, changed](int index) { changed(box->itemData(index).toString()); });
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QWidget *field = labelled(label, box);
    field->setMaximumWidth(320);
    return field;
}

void paint(QLabel *label, const QColor &colour)
{
    label->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(colour)));
}

} // namespace

// Puts a gap before each group of three digits counted from the right: 262144 becomes "262 144",
// and 950 stays as it is. The lookahead consumes nothing, so one replace pass finds every gap, as
// in "1 234 567".
QString AiTuningTab::grouped(qint64 value)
{
    static const QRegularExpression thousands(QStringLiteral("(\\d)(?=(\\d{3})+$)"));
    return QString::number(value).replace(thousands, QStringLiteral("\\1 "));
}

QString AiTuningTab::probeLine(const ModelProbeLine &answer)
{
    const double ms = answer.ms;
    QString name = answer.model;
    if (name.isEmpty())
        name = QStringLiteral("модель");
    const QString error = answer.error;
    if (answer.ok)
        return QStringLiteral("✓ ") + name + QStringLiteral(" ответила за ") + QString::number(ms / 1000.0, 'f', 1)
            + QStringLiteral(" с: «") + answer.answer + QStringLiteral("»");
    // This has to come before the general error line, since a loading model is also reported
    // through the error text. The search is case sensitive and finds the words anywhere in the
    // message.
    if (error.contains(QLatin1String("Loading model")))
        return QStringLiteral("✗ ") + name + QStringLiteral(" ещё загружается на сервере — проверьте через полминуты");
    QString line = QStringLiteral("✗ ") + name + QStringLiteral(": ") + error;
    // Only a connection error names the gateway address, where it helps to see which one was
    // tried. The prefix is matched as text, so rewording that message where it is made would drop
    // the address from this line.
    if (error.startsWith(u"нет связи"))
        line += QStringLiteral(" — шлюз ") + answer.base;
    return line;
}

// Collects only the facts that are present, so the result may be empty and the callers test for
// that. File "a.gguf" with context 32768, 4 slots and a trained length of 131072 gives four parts:
// the name "a", "32 768", "4" and "131 072", joined by middle dots.
QString AiTuningTab::modelAbout(const ModelProbeLine &answer)
{
    QStringList parts;
    static const QRegularExpression gguf(QStringLiteral("\\.gguf$"));
    // Works on a copy, because remove changes the string in place and the answer is const. The
    // pattern is anchored, so only the extension at the very end goes.
    const QString file = QString(answer.modelFile).remove(gguf);
    if (!file.isEmpty())
        parts << QStringLiteral("Модель: ") + file;
    const qint64 context = qint64(answer.context);
    const qint64 slotCount = qint64(answer.slotCount);
    const qint64 train = qint64(answer.contextTrain);
    if (context > 0)
        parts << QStringLiteral("окно ") + grouped(context) + QStringLiteral(" токенов на запрос");
    if (slotCount > 1)
        parts << QStringLiteral("слотов ") + QString::number(slotCount);
    // The trained length is worth a mention only when it exceeds the window in use. When the
    // context is 0, any positive length passes this test.
    if (train > context)
        parts << QStringLiteral("модель умеет до ") + grouped(train);
    return parts.join(QStringLiteral(" · "));
}

// Builds the whole column once. Only the agents section and the model probe sit in slots that
// refresh() reaches; everything else keeps its widgets for the life of the tab. The line edits and
// prompt boxes come from the window, which keeps one for each setting, so this code asks for them
// instead of making its own.
AiTuningTab::AiTuningTab(AiSettingsWindow *window) : QWidget(), _window(window)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(8);
    column->addWidget(AiSettingsWindow::muted(QStringLiteral("Менять не обязательно: по умолчанию всё работает.")));

    // One section per agent in use, and the others folded away.
    auto agentsSignature = [] {
        // Sums up as one string what the section is drawn from: the agents in use, the family of
        // the coding agent and what each agent is used for. With claude and codex in use and
        // claude coding, it starts "claude,codex|claude|", followed by the uses, with commas
        // inside an agent and semicolons between agents.
        const QStringList used = AgentTune::usedAgents();
        const QString primary = AgentTune::family(AiRouting::agentFor(QStringLiteral("coding")));
        QStringList uses;
        // The result of byName is dereferenced directly, so usedAgents must yield only names that
        // AiLinks knows.
        for (const QString &agent : used)
            uses << AiChecks::usesOf(*AiLinks::byName(agent)).join(QLatin1Char(','));
        return used.join(QLatin1Char(',')) + QLatin1Char('|') + primary + QLatin1Char('|')
            + uses.join(QLatin1Char(';'));
    };
    auto *agents = new Slot(
        QStringLiteral("ai-settings.agents"),
        [this](QVBoxLayout *into) {
            const QStringList used = AgentTune::usedAgents();
            const QString primary = AgentTune::family(AiRouting::agentFor(QStringLiteral("coding")));
            // At most one section is headed as the development agent: the first in the list, and
            // only if it is also the family that does the coding work.
            for (int i = 0; i < used.size(); ++i)
                into->addWidget(agentTune(used.at(i), i == 0 && used.at(i) == primary, true));
            QStringList others;
            // Agents not in use follow this fixed order. When all three are in use the list is
            // empty, and the fold is not added at all.
            for (const char *agent : {"claude", "codex", "kimi"})
                if (!used.contains(QLatin1String(agent)))
                    others << QString::fromLatin1(agent);
            if (others.isEmpty())
                return;
            QStringList labels;
            auto *inside = new QWidget();
            auto *insideColumn = new QVBoxLayout(inside);
            insideColumn->setContentsMargins(0, 0, 0, 0);
            for (const QString &agent : others) {
                labels << AgentEngines::label(agent);
                insideColumn->addWidget(agentTune(agent, false, false));
            }
            // The open state lives in the tab and not in the fold, because the fold is made anew
            // with each rebuild of the section. The callback records every toggle, so the next
            // build opens it the way the user left it.
            into->addWidget(collapsible(QStringLiteral("ai-settings.other-agents"), QStringLiteral("Другие агенты"),
                                        labels.join(QStringLiteral(", "))
                                            + QStringLiteral(" — сейчас ни на одну работу не назначены"),
                                        inside, _othersOpen, [this](bool open) { _othersOpen = open; }));
        },
        agentsSignature);
    // refresh() walks this list, so a slot left out of it would miss the signals connected at the
    // end of the constructor.
    _slots << agents;
    column->addWidget(agents);

    // Per kind of work.
    column->addWidget(AiSettingsWindow::section(QStringLiteral("Модель и усилие по работам")));
    column->addWidget(AiSettingsWindow::muted(QStringLiteral(
        "Для каждой работы агента на этом компьютере — своя модель и своё усилие. «Общая» — как в разделе агента "
        "выше; «по умолчанию агента» — Helper флаг не передаёт, и агент решает сам. Агента для работы выбирают на "
        "вкладке «Кто что делает».")));
    column->addWidget(new AgentTunePanel());

    // The express build.
    column->addWidget(AiSettingsWindow::section(QStringLiteral("Сборка экспресса")));
    column->addWidget(new AgentTuneRow(QStringLiteral("express_build"), QStringLiteral("Агент сборки"),
                                       QStringLiteral("Модель сборки экспресса")));
    QLineEdit *context = window->field(SettingKey::ExpressContextK);
    keep(context);
    context->setPlaceholderText(QStringLiteral("250"));
    // This is only a hint for on-screen keyboards and restricts nothing typed on a real one, which
    // is why the handler below still parses the text and checks it.
    context->setInputMethodHints(Qt::ImhDigitsOnly);
    // textEdited fires for typing but not for setText, so when the window refills this field from
    // the store, the value is not written back.
    connect(context, &QLineEdit::textEdited, this, [this](const QString &typed) {
        bool ok = false;
        const int thousands = typed.trimmed().toInt(&ok);
        // Values under 50 are skipped because the handler runs on every keystroke. Typing 250
        // passes through 2 and 25, and only 250 is stored. An empty or unreadable text leaves the
        // last stored number in place.
        if (ok && thousands >= 50)
            if (AppSettings *s = settings())
                store(this, s->setExpressContextK(thousands));
    });
    QWidget *contextField = labelled(QStringLiteral("Новая сессия после, тыс. токенов"), context);
    contextField->setMaximumWidth(320);
    column->addWidget(contextField);

    // The build folder.
    column->addWidget(AiSettingsWindow::section(QStringLiteral("Папка сборки")));
    QLineEdit *workDir = window->field(SettingKey::WorkDir);
    keep(workDir);
    workDir->setPlaceholderText(QStringLiteral("пусто — служебная папка приложения"));
    // Unlike the number above, every state of the text is stored, the empty one included, since
    // empty has a meaning of its own here: the application's service folder.
    connect(workDir, &QLineEdit::textEdited, this, [this](const QString &typed) {
        if (AppSettings *s = settings())
            store(this, s->setWorkDir(typed));
    });
    column->addWidget(labelled(QStringLiteral("Папка сборки прототипов и дизайна — для проектов без папки"), workDir));
    column->addWidget(AiSettingsWindow::muted(QStringLiteral(
        "Прототип собирается на этом компьютере: агент работает вашей подпиской, платформе достаётся готовый "
        "результат. У проекта, для которого выбрана папка на этом компьютере, прототипы, дизайн и чаты лежат в ней "
        "— в .nolva/; эта настройка — только для проектов без папки.")));

    // Prepares the window's editor for one prompt: its height, its write handler and its label.
    // The setter comes in as a function, so the same code serves all four prompts.
    auto promptBox = [this](SettingKey key, const QString &label, int maxLines,
                            std::function<QCoro::Task<void>(AppSettings *, QString)> write) {
        QPlainTextEdit *edit = _window->promptField(key);
        keep(edit);
        // Heights are counted in text lines plus 12 pixels. With a line spacing of 18, a box of at
        // most 10 lines ranges from 66 to 192 pixels.
        const int line = edit->fontMetrics().lineSpacing();
        edit->setMinimumHeight(line * 3 + 12);
        edit->setMaximumHeight(line * maxLines + 12);
        // A plain text editor has no signal for user edits alone, so textChanged also fires when
        // code sets the text. The setter is captured by value, because promptBox and its
        // parameters are gone by the time the user types.
        connect(edit, &QPlainTextEdit::textChanged, this, [this, edit, write] {
            // The window's refill() and fetchPrompt() set this property around setPlainText.
            // Without the test, text just read from the store would be stored again.
            if (edit->property("ai-settings-filling").toBool())
                return;
            if (AppSettings *s = settings())
                store(this, write(s, edit->toPlainText()));
        });
        return labelled(label, edit);
    };

    // The prototype prompts.
    auto *mockupPrompts = new QWidget();
    auto *mockupColumn = new QVBoxLayout(mockupPrompts);
    mockupColumn->setContentsMargins(0, 0, 0, 0);
    mockupColumn->addWidget(promptBox(SettingKey::MockupPrompt, QStringLiteral("Сборка прототипа"), 10,
                                      [](AppSettings *s, QString v) { return s->setMockupPrompt(std::move(v)); }));
    mockupColumn->addWidget(
        promptBox(SettingKey::MockupRevisePrompt, QStringLiteral("Правки по булавкам"), 10,
                  [](AppSettings *s, QString v) { return s->setMockupRevisePrompt(std::move(v)); }));
    column->addWidget(collapsible(QStringLiteral("ai-settings.mockup-prompts"), QStringLiteral("Промпты прототипа"),
                                  QStringLiteral("Пусто — берём с платформы, где их правят владелец и администратор"),
                                  mockupPrompts, false));

    // The promo prompts.
    auto *promoPrompts = new QWidget();
    auto *promoColumn = new QVBoxLayout(promoPrompts);
    promoColumn->setContentsMargins(0, 0, 0, 0);
    const struct
    {
        const char *label;
        const char *kind;
        SettingKey key;
    } kinds[] = {{"Презентация (PDF)", "pdf", SettingKey::PromoPdfPrompt},
                 {"Видео-презентация", "video", SettingKey::PromoVideoPrompt}};
    for (const auto &k : kinds) {
        // The handlers below outlive this loop and the local array, so they capture their own
        // QString and not a reference to the array entry.
        const QString kind = QString::fromLatin1(k.kind);
        promoColumn->addWidget(promptBox(k.key, QString::fromUtf8(k.label), 12, [kind](AppSettings *s, QString v) {
            return kind == QLatin1String("pdf") ? s->setPromoPdfPrompt(std::move(v))
                                                : s->setPromoVideoPrompt(std::move(v));
        }));
        QPushButton *take = build::button(build::Button::Text, QStringLiteral("Взять промпт платформы"),
                                          QStringLiteral("ai-settings.promo-prompt.") + kind);
        // The platform's prompt is loaded only on request, and it replaces what the box holds.
        // Until then an empty box means that the platform's prompt applies.
        connect(take, &QPushButton::clicked, this, [this, kind] {
            Telemetry::tap(QStringLiteral("settings.promo-prompt.edit"));
            detach(fetchPrompt(kind), this, QStringLiteral("promo prompt"));
        });
        promoColumn->addWidget(take, 0, Qt::AlignRight);
    }
    column->addWidget(collapsible(
        QStringLiteral("ai-settings.promo-prompts"), QStringLiteral("Промпты промо"),
        QStringLiteral("Презентация-инструкция (PDF) и видео-презентация. Пусто — промпт платформы. Подстановки: "
                       "{{project}}, {{version}}, {{brief}} (что хочет команда), {{folder}}, {{project_dir}}, "
                       "{{output}}, {{refine}}; у видео — {{purpose}}, {{format}}, {{resolution}}, {{duration}}"),
        promoPrompts, false));

    // The bench's model probe.
    auto *probe = new Slot(QStringLiteral("ai-settings.model-probe"), [this](QVBoxLayout *into) {
        const AppSettings *s = settings();
        // The server is checked inside the builder and not in the constructor, so the section can
        // appear or vanish on a rebuild after the server address changes.
        if (!s || backendFor(s->serverUrl()).id != QLatin1String("bench"))
            return;
        into->addWidget(AiSettingsWindow::section(QStringLiteral("Модель стенда")));
        QPushButton *run = build::button(build::Button::Outlined, QStringLiteral("Проверить модель"),
                                         QStringLiteral("ai-settings.probe-model"), QStringLiteral("psychology"));
        const AiSettingsViewState *state = _window->state();
        // During a probe the button is both disabled and hidden, and the progress bar takes its
        // place, so a second probe cannot be started from here while one runs.
        run->setEnabled(!state->probing());
        run->setVisible(!state->probing());
        connect(run, &QPushButton::clicked, this, [this] {
            Telemetry::tap(QStringLiteral("settings.model.probe"));
            detach(_window->state()->runProbe(), this, QStringLiteral("model probe"));
        });
        auto *progress = new QProgressBar();
        // A range from 0 to 0 turns the bar into a busy indicator, since the length of the wait is
        // not known.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(22, 22);
        progress->setVisible(state->probing());
        QLabel *line = AiSettingsWindow::muted({});
        line->setObjectName(QStringLiteral("ai-settings.probe-line"));
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        const std::optional<ModelProbe> answer = state->probe();
        const bool ok = answer && answer->model.ok;
        // An error text wins over an answer that the state may hold as well. With neither, the
        // line explains what the probe does and what it costs.
        if (!state->probeError().isEmpty()) {
            line->setText(state->probeError());
            paint(line, NolvaTokens::red());
        } else if (answer) {
            line->setText(probeLine(answer->model));
            paint(line, ok ? NolvaTokens::green() : NolvaTokens::red());
        } else {
            line->setText(QStringLiteral(
                "Короткий запрос к модели стенда через платформу (тратит токены модели стенда, не ваши)"));
        }
        into->addLayout(Row(10).add(run).add(progress).add(line, 1).layout());
        // Past this point the optional holds a value, so the dereferences below are valid.
        if (!answer)
            return;
        const QString about = modelAbout(answer->model);
        // The details come only with a successful answer, and only if there is something to tell.
        if (ok && !about.isEmpty()) {
            QLabel *aboutLine = AiSettingsWindow::muted(about);
            aboutLine->setObjectName(QStringLiteral("ai-settings.probe-about"));
            into->addWidget(aboutLine);
        }
        // The model with the large window is optional in the answer. It gets its own label in its
        // own colour, so it can fail while the main model succeeds, and the other way round.
        if (answer->longModel) {
            const ModelProbeLine &longAnswer = *answer->longModel;
            const bool longOk = longAnswer.ok;
            QString text = QStringLiteral("Модель с большим окном: ") + probeLine(longAnswer);
            const QString longAbout = modelAbout(longAnswer);
            if (longOk && !longAbout.isEmpty())
                text += QLatin1Char('\n') + longAbout;
            QLabel *longLine = AiSettingsWindow::muted(text);
            longLine->setObjectName(QStringLiteral("ai-settings.probe-long"));
            longLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
            paint(longLine, longOk ? NolvaTokens::green() : NolvaTokens::red());
            into->addWidget(longLine);
        }
    });
    _slots << probe;
    column->addWidget(probe);
    column->addStretch(1);

    // Connected last, when both slots are already in the list. Signals of the window and of the
    // probe lead to the same refresh.
    connect(window, &AiSettingsWindow::stateChanged, this, &AiTuningTab::refresh);
    connect(window->state(), &AiSettingsViewState::probeChanged, this, &AiTuningTab::refresh);
}

// Builds one agent's section, again on every rebuild of the agents slot. The box, its labels and
// the effort lists are new each time, while the model editors are the window's and are reused. The
// flag for use only decides whether the line about the agent's work is shown.
QWidget *AiTuningTab::agentTune(const QString &agent, bool primary, bool used)
{
    auto *box = new QWidget();
    box->setObjectName(QStringLiteral("ai-settings.agent.") + agent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(AiSettingsWindow::section(AgentEngines::label(agent)
                                                + (primary ? QStringLiteral(" — агент разработки") : QString())));
    if (used) {
        const QStringList uses = AiChecks::usesOf(*AiLinks::byName(agent));
        if (!uses.isEmpty())
            column->addWidget(AiSettingsWindow::muted(QStringLiteral("Работает: ") + uses.join(QStringLiteral(", "))
                                                      + QLatin1Char('.')));
    }
    const AppSettings *s = settings();
    if (agent == QLatin1String("codex")) {
        column->addWidget(modelField(
            _window->field(SettingKey::MockupCodexModel), AgentTune::knownModels(agent),
            [this](const QString &v) {
                if (AppSettings *st = settings())
                    store(this, st->setMockupCodexModel(v));
            },
            QStringLiteral("пусто — как в настройках Codex"), QStringLiteral("Модель Codex")));
        column->addWidget(effortField(QStringLiteral("ai-settings.codex-effort"), QStringLiteral("Усилие Codex"),
                                      AgentTune::efforts(agent), s ? s->codexEffort() : QString(),
                                      [this](const QString &v) {
                                          // The default entry has an empty value, so it reports
                                          // the bare name and not one with a trailing dot; picking
                                          // high reports "settings.codex-effort.high".
                                          Telemetry::tap(v.isEmpty() ? QStringLiteral("settings.codex-effort")
                                                                     : QStringLiteral("settings.codex-effort.") + v);
                                          if (AppSettings *st = settings())
                                              store(this, st->setCodexEffort(v));
                                      }));
    } else if (agent == QLatin1String("kimi")) {
        column->addWidget(modelField(
            _window->field(SettingKey::KimiModel), AgentTune::knownModels(agent),
            [this](const QString &v) {
                if (AppSettings *st = settings())
                    store(this, st->setKimiModel(v));
            },
            QStringLiteral("пусто — default_model из настроек Kimi"), QStringLiteral("Модель Kimi")));
        column->addWidget(AiSettingsWindow::muted(QStringLiteral(
            "Усилия у Kimi в командной строке нет — оно задаётся в его config.toml (default_effort модели).")));
    } else {
        // Any name other than codex and kimi lands here and edits the Claude Code settings, so a
        // further agent needs a branch of its own above.
        QLineEdit *model = _window->field(SettingKey::AgentModel);
        keep(model);
        model->setPlaceholderText(
            QStringLiteral("opus — сильнее всех (по умолчанию); sonnet — быстрее; haiku — набросок за минуту"));
        QWidget *field = labelled(QStringLiteral("Модель Claude Code"), model);
        // The context is the field made for this build, not the tab. The editor outlives the
        // section, so a connection bound to the tab would remain after each rebuild, and one
        // keystroke would then be stored and counted several times.
        connect(model, &QLineEdit::textEdited, field, [this](const QString &v) {
            Telemetry::tap(QStringLiteral("settings.agent-model"));
            if (AppSettings *st = settings())
                store(this, st->setAgentModel(v));
        });
        column->addWidget(field);
        column->addWidget(AiSettingsWindow::muted(QStringLiteral(
            "Модель Claude Code по подписке. Со своей моделью — та, что на карточке «Свой сервер модели».")));
        // Without a settings object the current effort is passed as empty, which selects the
        // default entry.
        column->addWidget(effortField(QStringLiteral("ai-settings.agent-effort"), QStringLiteral("Усилие Claude Code"),
                                      AgentTune::efforts(QStringLiteral("claude")), s ? s->agentEffort() : QString(),
                                      [this](const QString &v) {
                                          Telemetry::tap(v.isEmpty() ? QStringLiteral("settings.agent-effort")
                                                                     : QStringLiteral("settings.agent-effort.") + v);
                                          if (AppSettings *st = settings())
                                              store(this, st->setAgentEffort(v));
                                      }));
    }
    return box;
}

// Leaves everything outside the slots untouched, so a signal that arrives while the user types in
// a prompt box does not replace that box.
void AiTuningTab::refresh()
{
    for (Slot *slot : std::as_const(_slots))
        slot->refresh();
}

// Replaces the user's promo prompt with the platform's, in the box and in the store. The kind is
// taken by value, because the coroutine needs its own copy after the first suspension, when the
// caller's may be gone.
QCoro::Task<void> AiTuningTab::fetchPrompt(QString kind)
{
    const CoGuard guard(this);
    auto t = _window->state()->promoPrompt(kind);
    const QString prompt = co_await guard(t);
    // The tab may have been destroyed during the wait, so the guard is tested before any member is
    // used. An empty prompt also ends here and leaves the user's text as it was.
    if (!guard || prompt.isEmpty())
        co_return;
    const bool pdf = kind == QLatin1String("pdf");
    QPlainTextEdit *edit = _window->promptField(pdf ? SettingKey::PromoPdfPrompt : SettingKey::PromoVideoPrompt);
    // Silences the textChanged handler, which runs inside setPlainText. The new text is then
    // stored once by the explicit call below, which is needed because the handler skipped it.
    edit->setProperty("ai-settings-filling", true);
    edit->setPlainText(prompt);
    edit->setProperty("ai-settings-filling", false);
    if (AppSettings *s = settings())
        store(this, pdf ? s->setPromoPdfPrompt(prompt) : s->setPromoVideoPrompt(prompt));
}
