// The "Кто что делает" tab: the development agent, the prototype and design
// agent, the design pictures, the model of the AI work, the usage-limit
// switches and, for administrators, the per-work routing table.
#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/account/account.h"
#include "services/agents/agent_launch.h"
#include "services/ai_checks/ai_checks.h"
#include "services/ai_routing/ai_routing.h"
#include "services/ai_routing/ai_work.h"
#include "services/image_gen/image_gen.h"
#include "services/telemetry/telemetry.h"
#include "ui/ai_settings/ai_settings_parts.h"
#include "ui/ai_settings/ai_settings_tabs.h"
#include "ui/ai_settings/ai_settings_window.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/ports/agent_setup_views.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace AiSettingsParts;

namespace {

const QString lmStudioToken = QStringLiteral("lm-studio");
const QString ollamaToken = QStringLiteral("ollama");

// The first text of each pair is the stored id, the second the label. The ids must match those
// shownCodingEngine() can return, otherwise findData() in the tab finds no row and the box shows
// nothing selected. The list is built on the first call and lives on, so the returned reference
// stays valid.
const QList<QPair<QString, QString>> &codingChoices()
{
    static const QList<QPair<QString, QString>> choices{
        {QStringLiteral("claude"), QStringLiteral("Claude Code — подписка Anthropic")},
        {QStringLiteral("codex"), QStringLiteral("Codex — подписка OpenAI (ChatGPT)")},
        {QStringLiteral("kimi"), QStringLiteral("Kimi Code — подписка Kimi")},
        {QStringLiteral("claude-server"), QStringLiteral("Claude Code — своя модель (LM Studio, Ollama, свой сервер)")},
        {QStringLiteral("cli"), QStringLiteral("Другая программа-агент (OpenCode, Aider…)")},
        {QStringLiteral("remote"), QStringLiteral("Удалённая модель — напрямую по API, без программы-агента")},
    };
    return choices;
}

// Command templates behind the preset buttons. The placeholders in braces are stored as they
// stand; nothing in this tab replaces them. A template needs only the placeholders its program
// takes: the last one has {prompt} alone.
const QList<QPair<QString, QString>> &presets()
{
    static const QList<QPair<QString, QString>> list{
        {QStringLiteral("OpenCode + LM Studio"), QStringLiteral("opencode run -m lmstudio/{model} {prompt}")},
        {QStringLiteral("Codex CLI + LM Studio"),
         QStringLiteral("codex exec --oss --local-provider lmstudio -m {model} --sandbox workspace-write "
                        "--skip-git-repo-check {prompt}")},
        {QStringLiteral("Aider + LM Studio"),
         QStringLiteral("aider --yes-always --no-auto-commits --model openai/{model} --openai-api-base {base}/v1 "
                        "--openai-api-key {token} --message {prompt}")},
        {QStringLiteral("Qwen Code"), QStringLiteral("qwen -p {prompt}")},
    };
    return list;
}

// Can be null, so callers check before use and show default choices when there are no settings.
AppSettings *settings()
{
    return AppSettings::instance();
}

// Starts a setter without waiting for it, so a click handler returns before the value is
// necessarily stored. Handlers therefore don't read the setting back; the tab is redrawn through
// the window's stateChanged.
void store(QObject *context, QCoro::Task<void> task)
{
    detach(std::move(task), context, QStringLiteral("AI settings"));
}

// Expects a value from selectedMockup(). "agent" matches none of the cases and reaches the last
// text.
QString mockupAbout(const QString &engine)
{
    if (engine == QLatin1String("remote"))
        return QStringLiteral(
            "Прототипы и дизайн собирает модель по OpenAI-совместимому API: LM Studio на другом компьютере "
            "(http://адрес:1234/v1), Ollama, OpenRouter, шлюз платформы. Она получает то же задание и отвечает "
            "прототипом целиком; эталоны-картинки ей не уходят. Подключение — то же, что у агента разработки на "
            "удалённой модели.");
    if (engine == QLatin1String("codex"))
        return QStringLiteral("Прототипы и дизайн собирает Codex CLI от OpenAI на этом компьютере — вашей подпиской "
                              "ChatGPT или ключом OpenAI. Codex правит файлы только в папке сборки.");
    if (engine == QLatin1String("kimi"))
        return QStringLiteral("Прототипы и дизайн собирает Kimi Code CLI на этом компьютере — вашей подпиской Kimi; "
                              "он же, если выбран, ведёт разработку. Kimi работает в папке сборки и разрешений не "
                              "спрашивает.");
    // The agent's name is asked for at each call, so this text follows a change of the development
    // agent although the mockup choice itself has not changed.
    return QStringLiteral("Прототипы и дизайн собирает агент на этом компьютере — тот же, что ведёт разработку "
                          "(сейчас: ")
        + AgentEngines::label(AiRouting::agentFor(QStringLiteral("mockup"))) + QStringLiteral(").");
}

// Takes the engine that really draws, from ImageGen::engine(), not the selected button. That is
// why "nolva" has a text here though no button offers it.
QString imageAbout(const QString &engine)
{
    if (engine == QLatin1String("remote"))
        return QStringLiteral("Картинки рисует внешняя модель по OpenAI-совместимому API (/v1/images/generations): "
                              "OpenAI, шлюз платформы, свой сервер — фотографии и сложные иллюстрации.");
    if (engine == QLatin1String("codex"))
        return QStringLiteral("Картинки рисует Codex отдельным проходом в папке дизайна: генерацией, если она "
                              "доступна его модели, иначе векторными иллюстрациями в палитре.");
    if (engine == QLatin1String("claude"))
        return QStringLiteral("Картинки рисует Claude Code отдельным проходом в папке дизайна: векторные "
                              "иллюстрации в палитре брифа.");
    if (engine == QLatin1String("kimi"))
        return QStringLiteral(
            "Картинки рисует Kimi отдельным проходом в папке дизайна: векторные иллюстрации в палитре брифа.");
    if (engine == QLatin1String("nolva"))
        return QStringLiteral("Макет отдан модели Nolva («Модель по задачам»), поэтому и картинки рисует она — агент "
                              "Helper отдельным проходом в папке дизайна: векторные иллюстрации в палитре брифа. "
                              "Claude Code, Codex и Kimi не вызываются.");
    // Reached by any engine not named above.
    return QStringLiteral("Картинки рисует тот же агент, что верстает дизайн, — отдельным проходом в папке дизайна: "
                          "векторные иллюстрации в палитре брифа.");
}

// Picks one of three texts, in this order: work done locally, an express account, and the
// platform's model for everything else. The local case comes first, so it also applies to express
// accounts.
QString docsAbout()
{
    const AppSettings *s = settings();
    if (s && s->docsEngine() == QLatin1String("local")) {
        // `who` names the agent behind the prototypes. A remote engine with model "m1" gives
        // "удалённая модель «m1»", and without a model just "удалённая модель"; any value other
        // than the three named engines is described as the development agent.
        const QString mockup = s->mockupEngine();
        QString who;
        if (mockup == QLatin1String("remote")) {
            who = QStringLiteral("удалённая модель");
            if (!s->mockupApiModel().trimmed().isEmpty())
                who += QStringLiteral(" «") + s->mockupApiModel().trimmed() + QStringLiteral("»");
        } else if (mockup == QLatin1String("codex")) {
            who = QStringLiteral("Codex");
        } else if (mockup == QLatin1String("kimi")) {
            who = QStringLiteral("Kimi");
        } else {
            who = QStringLiteral("агент разработки — ")
                + AgentEngines::label(AiRouting::agentFor(QStringLiteral("documents")));
        }
        return QStringLiteral("Всю работу ИИ, начатую в этом Helper, делает агент на этом компьютере — тот же, что "
                              "собирает прототипы и дизайн (сейчас: ")
            + who
            + QStringLiteral("): интервью и бриф, критик, правки заказчика и их разбор, технический аудит, "
                             "документы и аудит их версий, смета, состав компонентов. Модель платформы Nolva при "
                             "этом не используется вовсе. Задание и материалы целиком даёт платформа, ответ уходит "
                             "туда же. Пока агент работает, Helper должен быть открыт: закрытый Helper — задание "
                             "через пару минут вернётся ошибкой.");
    }
    // An express account has its work split between server and this computer, so the text names
    // the agent that does the coding part.
    if (Account::instance()->express())
        return QStringLiteral("Модель Nolva на сервере делает первичные документы и бриф, состав компонентов и "
                              "прототип. Макет, сборку продукта, кодинг, ревью и промо всегда делает агент на этом "
                              "компьютере — выбранный выше (сейчас: ")
            + AgentEngines::label(AiRouting::agentFor(QStringLiteral("coding"))) + QStringLiteral(").");
    return QStringLiteral("Работу ИИ делает модель платформы Nolva: интервью, бриф, критик, документы, правки, "
                          "аудит, смета — на сервере, Helper можно закрыть.");
}

// Maps the stored engine to one of the four buttons. Missing settings, an empty value or an
// unlisted one such as "claude" all give "agent", so one button is always checked.
QString selectedMockup()
{
    const QString stored = settings() ? settings()->mockupEngine() : QString();
    for (const char *v : {"remote", "codex", "kimi"})
        if (stored == QLatin1String(v))
            return stored;
    return QStringLiteral("agent");
}

// As selectedMockup(), with "same" as the fallback. This is the user's choice and can differ from
// the engine in effect: with "same" selected, ImageGen::engine() may name a particular engine.
QString selectedImage()
{
    const QString stored = settings() ? settings()->imageEngine() : QString();
    for (const char *v : {"claude", "codex", "kimi", "remote"})
        if (stored == QLatin1String(v))
            return stored;
    return QStringLiteral("same");
}

// Empty while the routing table is on, because then each work has its own model and neither button
// would be true. Segments::select("") leaves both unchecked. With the table off, anything but
// "local" is shown as "nolva".
QString selectedDocs()
{
    const AppSettings *s = settings();
    if (!s || s->aiTableOn())
        return {};
    return s->docsEngine() == QLatin1String("local") ? QStringLiteral("local") : QStringLiteral("nolva");
}

// The two kinds of work are recorded in opposite ways. Platform work is local when its key is in
// the local set; folder work is local unless it is routed to Nolva.
bool workIsLocal(const AiWork &work)
{
    return work.platform ? AiRouting::local().contains(work.key) : !AiRouting::nolva(work.key);
}

// What the status boxes of `links` show, to rebuild them only on a change.
QString hintsSignature(const QList<AiLink> &links)
{
    // The address of the installed views goes in first, so the boxes are rebuilt when the agent
    // setup appears or is replaced. For no setup the value is "0".
    QStringList parts{QString::number(quintptr(Ports::get<AgentSetupViews>()))};
    for (AiLink link : links) {
        parts << AiLinks::name(link);
        // A model server adds its status line and a readiness digit. The digit matters for nolva:
        // signing in changes readiness from 0 to 1 while the line, which shows only the address,
        // stays the same. Program connections add just their name, so a change of their state does
        // not rebuild the boxes.
        if (!AiSettingsParts::isProgram(link))
            parts << AiSettingsParts::apiStatusLine(link) + QString::number(AiSettingsParts::apiReady(link));
    }
    return parts.join(QLatin1Char('|'));
}

} // namespace

// Guarantees an id that codingChoices() contains, so the box always has a row to select. An empty
// or unknown stored value is shown as "claude".
QString AiRolesTab::shownCodingEngine(const QString &stored)
{
    for (const char *v : {"claude-server", "codex", "kimi", "cli", "remote"})
        if (stored == QLatin1String(v))
            return stored;
    return QStringLiteral("claude");
}

// Expects an id from shownCodingEngine(); "claude", the one id without a branch, gets the closing
// text.
QString AiRolesTab::codingAbout(const QString &engine)
{
    if (engine == QLatin1String("claude-server"))
        return QStringLiteral("Claude Code работает как обычно — чат, разрешения, ревью, — но модель отвечает с "
                              "вашего сервера по Anthropic-совместимому API. LM Studio: адрес http://localhost:1234, "
                              "токен ")
            + lmStudioToken + QStringLiteral("; Ollama: http://localhost:11434, токен ") + ollamaToken
            + QStringLiteral(". Нужна модель с поддержкой инструментов и длинным контекстом.");
    if (engine == QLatin1String("remote"))
        return QStringLiteral(
            "Агента ведёт сам Helper: модель по OpenAI-совместимому API (LM Studio, Ollama, OpenRouter, шлюз "
            "платформы) читает и правит файлы проекта, ищет по ним и запускает команды — команды с вашего "
            "разрешения или в режиме «Разрешать всё». Claude Code не нужен. То же подключение собирает прототипы "
            "и дизайн. Нужна модель с поддержкой инструментов (function calling).");
    if (engine == QLatin1String("cli"))
        return QStringLiteral("Агент — другая программа: каждое сообщение чата запускает её команду в папке проекта, "
                              "ответ идёт в чат текстом. Разрешений и продолжения сессии, как у Claude Code, нет — "
                              "что умеет программа, то и делает.");
    if (engine == QLatin1String("codex"))
        return QStringLiteral(
            "Агент — Codex CLI от OpenAI на этом компьютере, по вашей подписке ChatGPT (или ключу OpenAI): чат, "
            "разработка, ревью и сборка экспресса, переписка продолжается после перезапуска Helper. Разрешений "
            "Codex в работе с Helper не спрашивает: правит файлы и git только в папке проекта, запускает команды "
            "и ходит в сеть сам (песочница workspace-write), вне папки проекта — только чтение. Сборку экспресса "
            "Helper ведёт тиками: цикла /loop у Codex нет.");
    if (engine == QLatin1String("kimi"))
        return QStringLiteral(
            "Агент — Kimi Code CLI от Moonshot AI на этом компьютере, по вашей подписке Kimi: чат, разработка, "
            "ревью и сборка экспресса, переписка продолжается после перезапуска Helper. Разрешений Kimi в работе "
            "с Helper не спрашивает — правит файлы и запускает команды сам, как в режиме «Разрешать всё». Сборку "
            "экспресса Helper ведёт тиками: цикла /loop у Kimi нет.");
    return QStringLiteral("Агент работает в папке проекта вашей подпиской Claude.");
}

// Connections the chosen engine depends on, in the order their boxes appear. The result feeds both
// the boxes and their signature, so the two cannot disagree.
QList<AiLink> AiRolesTab::codingLinks(const QString &engine)
{
    // Two connections are involved here: the program that runs and the server that answers for its
    // model.
    if (engine == QLatin1String("claude-server"))
        return {AiLink::claude, AiLink::server};
    if (engine == QLatin1String("codex"))
        return {AiLink::codex};
    if (engine == QLatin1String("kimi"))
        return {AiLink::kimi};
    if (engine == QLatin1String("remote"))
        return {AiLink::remote};
    // What another program needs is decided by the connection checks, and the list may be empty;
    // the caller then shows no boxes.
    if (engine == QLatin1String("cli"))
        return AiChecks::linksOf(QStringLiteral("cli"));
    return {AiLink::claude};
}

// Connections to show under the pictures. `effective` is the engine that draws; `mockupEngine` is
// the stored value, not the selected button.
QList<AiLink> AiRolesTab::imageLinks(const QString &effective, const QString &mockupEngine)
{
    if (effective == QLatin1String("remote"))
        return {AiLink::image};
    // A program already chosen for prototypes has its box in the section above, so it is not
    // repeated. With "codex" for both the result is empty; with "codex" here and "agent" there it
    // is the codex connection.
    for (const char *agent : {"claude", "codex", "kimi"})
        if (effective == QLatin1String(agent) && effective != mockupEngine)
            return {*AiLinks::byName(effective)};
    return {};
}

// Returns the complete set of local works after moving one, not just the change, because
// setAiTable() receives the whole set. With {a, b} local, moving c to local gives {a, b, c}, and
// moving b away gives {a}.
QSet<QString> AiRolesTab::movedTable(const QString &key, bool local)
{
    const AppSettings *s = settings();
    QSet<QString> set;
    if (s && s->aiTableOn()) {
        set = s->aiTableLocal();
    } else {
        // With the table off there is no set to start from, so the present routing is written out:
        // the local platform works plus every folder work. Starting from an empty set would send
        // all other works to Nolva on the first click.
        set = AiRouting::local();
        for (const QString &folder : AiRouting::helperKeys())
            set.insert(folder);
    }
    // Inserting a key already present, or removing an absent one, leaves the set as it was.
    if (local)
        set.insert(key);
    else
        set.remove(key);
    return set;
}

// Builds the controls without their values and lets the closing refresh() fill them in. Handlers
// only store a setting; what the tab shows changes when the window reports stateChanged. The slots
// are an exception: they run their fill function while being created, which works because _window
// is set in the initialiser list.
AiRolesTab::AiRolesTab(AiSettingsWindow *window) : QWidget(), _window(window)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(8);

    column->addWidget(AiSettingsWindow::muted(QStringLiteral(
        "Кто какую работу ИИ делает. Адрес вызова, вход, ключи и «Тест» каждого агента — на вкладке «Подключения».")));

    // Development agent.
    column->addWidget(AiSettingsWindow::section(QStringLiteral("Агент разработки")));
    column->addWidget(AiSettingsWindow::muted(QStringLiteral(
        "Он работает в папке проекта на этом компьютере: чаты «С ИИ», кодинг по эпикам и ревью, сборка экспресса и "
        "промо; прототипы, дизайн и документы своим агентом — если там выбрано «Агент разработки».")));
    _coding = new QComboBox();
    _coding->setObjectName(QStringLiteral("ai-settings.coding-engine"));
    // The id travels as item data, from which the handler and refresh() read it, so labels can be
    // reworded without affecting what is stored.
    for (const auto &[value, label] : codingChoices())
        _coding->addItem(label, value);
    // activated comes only from the user's choice. Setting the row from refresh() does not emit
    // it, so showing a stored engine never stores it again.
    connect(_coding, &QComboBox::activated, this, [this](int index) {
        // A negative index has no item data and is taken as "claude".
        const QString value = index >= 0 ? _coding->itemData(index).toString() : QStringLiteral("claude");
        Telemetry::tap(QStringLiteral("settings.coding-engine.") + value);
        if (AppSettings *s = settings())
            store(this, s->setCodingEngine(value));
    });
    column->addWidget(labelled(QStringLiteral("Чем работает агент"), _coding));
    _codingAbout = AiSettingsWindow::muted({});
    _codingAbout->setObjectName(QStringLiteral("ai-settings.coding-about"));
    column->addWidget(_codingAbout);

    _cli = new QWidget();
    _cli->setObjectName(QStringLiteral("ai-settings.agent-cli"));
    auto *cliColumn = new QVBoxLayout(_cli);
    cliColumn->setContentsMargins(0, 0, 0, 0);
    // The field is obtained from the window, not created here, so the preset buttons reach the
    // same one through the same key.
    QLineEdit *cli = window->field(SettingKey::AgentCli);
    keep(cli);
    // textEdited reports typing only. Text put in by setText() stays silent, which is why the
    // presets store their command themselves.
    connect(cli, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (AppSettings *s = settings())
            store(this, s->setAgentCli(text));
    });
    cliColumn->addWidget(labelled(QStringLiteral("Команда агента"), cli,
                                  QStringLiteral("{prompt} — сообщение чата, {model} {base} {token} — модель, адрес и "
                                                 "токен с карточки «Свой сервер модели» во вкладке «Подключения»")));
    auto *chips = new QWidget();
    auto *flow = new FlowLayout(chips, 6, 6);
    for (const auto &[title, command] : presets()) {
        QPushButton *chip = build::button(build::Button::Outlined, title, QStringLiteral("ai-settings.preset"));
        // All preset buttons share one object name, so the command kept as a property is what
        // tells them apart.
        chip->setProperty("command", command);
        const QString c = command;
        connect(chip, &QPushButton::clicked, this, [this, c] {
            Telemetry::tap(QStringLiteral("settings.agent-cli.preset"));
            // Both steps are needed: setText() updates the field without emitting textEdited, and
            // the setter below stores the command.
            _window->field(SettingKey::AgentCli)->setText(c);
            if (AppSettings *s = settings())
                store(this, s->setAgentCli(c));
        });
        flow->addWidget(chip);
    }
    cliColumn->addWidget(chips);
    column->addWidget(_cli);
    auto *codingHints = new Slot(
        QStringLiteral("ai-settings.coding-hints"),
        [this](QVBoxLayout *into) {
            // The engine is worked out exactly as in the signature below. If this function read a
            // setting the signature leaves out, a change of that setting would not redraw the
            // boxes.
            const QString engine = shownCodingEngine(settings() ? settings()->codingEngine() : QString());
            const QList<AiLink> links = codingLinks(engine);
            if (!links.isEmpty())
                into->addWidget(linkHints(_window, links));
        },
        [] {
            return hintsSignature(codingLinks(shownCodingEngine(settings() ? settings()->codingEngine() : QString())));
        });
    // Each slot is listed so that refresh() reaches it; one left out would keep its first content.
    _slots << codingHints;
    column->addWidget(codingHints);

    // Prototype and design agent.
    column->addWidget(AiSettingsWindow::section(QStringLiteral("Агент прототипов и дизайна")));
    _mockup = new Segments(QStringLiteral("ai-settings.mockup-engine"),
                           {{QStringLiteral("Агент разработки"), QStringLiteral("agent")},
                            {QStringLiteral("Codex"), QStringLiteral("codex")},
                            {QStringLiteral("Kimi"), QStringLiteral("kimi")},
                            {QStringLiteral("Удалённая модель"), QStringLiteral("remote")}},
                           false, [this](const QString &value) {
                               // Clicking the selected button also arrives here, since this row
                               // does not allow an empty choice; the same value is then stored
                               // again.
                               Telemetry::tap(QStringLiteral("settings.mockup-engine.") + value);
                               if (AppSettings *s = settings())
                                   store(this, s->setMockupEngine(value));
                           });
    column->addWidget(_mockup);
    _mockupAbout = AiSettingsWindow::muted({});
    _mockupAbout->setObjectName(QStringLiteral("ai-settings.mockup-about"));
    column->addWidget(_mockupAbout);
    auto *mockupHints = new Slot(
        QStringLiteral("ai-settings.mockup-hints"),
        [this](QVBoxLayout *into) {
            const QString engine = selectedMockup();
            // The development agent's connections are already shown in its own section, so nothing
            // is added.
            if (engine == QLatin1String("agent"))
                return;
            // Any id left at this point is "remote", "codex" or "kimi", and each must be a name
            // AiLinks knows, because the result is dereferenced unchecked.
            into->addWidget(linkHints(_window, {*AiLinks::byName(engine)}));
        },
        [] {
            const QString engine = selectedMockup();
            // An empty signature stands for no boxes. Going from "codex" to "agent" changes the
            // signature to empty, which triggers a refill that adds nothing and so clears the
            // part.
            return engine == QLatin1String("agent") ? QString() : hintsSignature({*AiLinks::byName(engine)});
        });
    _slots << mockupHints;
    column->addWidget(mockupHints);

    // Design pictures.
    column->addWidget(AiSettingsWindow::section(QStringLiteral("Картинки для дизайна")));
    _image = new Segments(QStringLiteral("ai-settings.image-engine"),
                          {{QStringLiteral("Как агент прототипов"), QStringLiteral("same")},
                           {QStringLiteral("Claude"), QStringLiteral("claude")},
                           {QStringLiteral("Codex"), QStringLiteral("codex")},
                           {QStringLiteral("Kimi"), QStringLiteral("kimi")},
                           {QStringLiteral("Внешняя модель"), QStringLiteral("remote")}},
                          false, [this](const QString &value) {
                              // The stored value may be "same", which leaves the engine to be
                              // worked out by ImageGen; the text and boxes below therefore ask
                              // ImageGen::engine() instead of using this value.
                              Telemetry::tap(QStringLiteral("settings.image-engine.") + value);
                              if (AppSettings *s = settings())
                                  store(this, s->setImageEngine(value));
                          });
    column->addWidget(_image);
    _imageAbout = AiSettingsWindow::muted({});
    _imageAbout->setObjectName(QStringLiteral("ai-settings.image-about"));
    column->addWidget(_imageAbout);
    auto *imageHints = new Slot(
        QStringLiteral("ai-settings.image-hints"),
        [this](QVBoxLayout *into) {
            // Depends on the engine in effect and the prototype engine together, so a change of
            // either can add or remove a box here.
            const QList<AiLink> links
                = imageLinks(ImageGen::engine(), settings() ? settings()->mockupEngine() : QStringLiteral("agent"));
            if (!links.isEmpty())
                into->addWidget(linkHints(_window, links));
        },
        [] {
            // Built from the same two inputs as the boxes. When no link results, only the address
            // of the views remains in the signature.
            return hintsSignature(
                imageLinks(ImageGen::engine(), settings() ? settings()->mockupEngine() : QStringLiteral("agent")));
        });
    _slots << imageHints;
    column->addWidget(imageHints);

    // The model of the AI work.
    column->addWidget(AiSettingsWindow::section(QStringLiteral("Модель для работы ИИ")));
    _docs = new Segments(QStringLiteral("ai-settings.docs-engine"),
                         {{QStringLiteral("Модель Nolva"), QStringLiteral("nolva")},
                          {QStringLiteral("Агент на этом компьютере"), QStringLiteral("local")}},
                         true, [this](const QString &value) {
                             // An empty value means the selected button was clicked again. Nothing
                             // is stored; refresh() selects the button for the stored state,
                             // because Segments has already cleared it. With "local" stored and
                             // the table off, "local" is checked again.
                             if (value.isEmpty()) {
                                 Telemetry::tap(QStringLiteral("settings.docs-engine"));
                                 refresh();
                                 return;
                             }
                             Telemetry::tap(QStringLiteral("settings.docs-engine.") + value);
                             if (AppSettings *s = settings())
                                 store(this, s->setDocsEngine(value));
                         });
    column->addWidget(_docs);
    _docsAbout = build::label({}, TextStyle::BodySmall, NolvaTokens::current().text(), true);
    _docsAbout->setObjectName(QStringLiteral("ai-settings.docs-about"));
    column->addWidget(_docsAbout);

    // Usage limits.
    column->addWidget(AiSettingsWindow::section(QStringLiteral("Виджет лимитов")));
    auto *usage = new Slot(
        QStringLiteral("ai-settings.usage"),
        [](QVBoxLayout *into) {
            // Both the setup and its switches may be missing; the part then stays empty under its
            // heading.
            if (auto *views = Ports::get<AgentSetupViews>())
                if (QWidget *switches = views->agentUsageSettings())
                    into->addWidget(switches);
        },
        [] { return QString::number(quintptr(Ports::get<AgentSetupViews>())); });
    // The signature of this part is only the address of the views, so the switches are made once
    // per installed setup and survive every other change of state.
    _slots << usage;
    column->addWidget(usage);
    _autoContinue = new QCheckBox(QStringLiteral("Автопродолжение после сброса лимита"));
    _autoContinue->setObjectName(QStringLiteral("ai-settings.auto-continue"));
    // clicked, unlike toggled, is not emitted by setChecked(), so refresh() can show the stored
    // value without writing it back.
    connect(_autoContinue, &QCheckBox::clicked, this, [this](bool on) {
        if (AppSettings *s = settings())
            store(this, s->setAutoContinueLimits(on));
    });
    column->addWidget(_autoContinue);
    column->addWidget(AiSettingsWindow::muted(
        QStringLiteral("Если работа не закончена и время сброса известно, Helper отправит «Продолжай» в тот же чат. "
                       "Пауза приостанавливает и автопродолжение.")));

    // The routing table, for administrators.
    auto *table = new Slot(
        QStringLiteral("ai-settings.ai-table"),
        [this](QVBoxLayout *into) {
            // Shown to administrators only, and not on express accounts. The signature below
            // begins with the same condition, so gaining or losing the right rebuilds the part.
            if (!_window->admin() || Account::instance()->express())
                return;
            const AppSettings *s = settings();
            const bool on = s && s->aiTableOn();
            // Until the user opens or closes the block, it follows the table: open when the table
            // is on. After that the user's choice holds, which matters because a moved work
            // rebuilds the whole part.
            if (!_tableToggled)
                _tableOpen = on;
            auto *content = new QWidget();
            auto *grid = new QGridLayout(content);
            grid->setContentsMargins(0, 4, 0, 4);
            grid->setHorizontalSpacing(8);
            grid->setColumnStretch(0, 3);
            grid->setColumnMinimumWidth(1, 110);
            grid->setColumnMinimumWidth(2, 150);
            const QColor muted = NolvaTokens::current().muted();
            grid->addWidget(build::label(QStringLiteral("Работа ИИ"), TextStyle::LabelMedium, muted), 0, 0);
            grid->addWidget(build::label(QStringLiteral("Модель Nolva"), TextStyle::LabelMedium, muted), 0, 1);
            grid->addWidget(build::label(QStringLiteral("Агент на этом компьютере"), TextStyle::LabelMedium, muted), 0,
                            2);
            // Row 0 holds the column headings.
            int row = 1;
            for (const AiWork &work : AiWork::all()) {
                auto *text = new QWidget();
                auto *textColumn = new QVBoxLayout(text);
                textColumn->setContentsMargins(0, 2, 0, 2);
                textColumn->setSpacing(1);
                textColumn->addWidget(build::label(work.title, TextStyle::BodyMedium, {}, true));
                QString description = work.description;
                // Folder work gets an addition to its description, since choosing Nolva there
                // means a different way of working on this computer and not work on the server.
                if (!work.platform)
                    description += QStringLiteral("; в папке проекта: модель Nolva — агент Helper на модели платформы, "
                                                  "без Claude Code");
                textColumn->addWidget(AiSettingsWindow::muted(description));
                grid->addWidget(text, row, 0);
                const bool local = workIsLocal(work);
                // Each work has two boxes that act as a pair: column 1 is Nolva, column 2 the
                // local agent. For a local work the comparison below leaves column 1 unchecked
                // (false against true) and checks column 2 (true against true).
                for (int c = 1; c <= 2; ++c) {
                    auto *box = new QCheckBox();
                    const bool toLocal = c == 2;
                    box->setObjectName(QStringLiteral("ai-settings.ai-table.") + work.key
                                       + (toLocal ? QStringLiteral(".local") : QStringLiteral(".nolva")));
                    box->setChecked(toLocal == local);
                    // The handler outlives this loop pass, so it gets its own copy of the key; the
                    // target is fixed by the column.
                    const QString key = work.key;
                    connect(box, &QCheckBox::clicked, this, [this, key, toLocal] {
                        Telemetry::tap(QStringLiteral("settings.ai-table.toggle"));
                        if (AppSettings *s = settings())
                            store(this, s->setAiTable(movedTable(key, toLocal)));
                    });
                    grid->addWidget(box, row, c, Qt::AlignCenter);
                }
                ++row;
            }
            auto *wrap = new QWidget();
            auto *wrapColumn = new QVBoxLayout(wrap);
            wrapColumn->setContentsMargins(0, 0, 0, 0);
            wrapColumn->addWidget(content);
            QPushButton *allNolva = build::button(build::Button::Text, QStringLiteral("Всё — модель Nolva"),
                                                  QStringLiteral("ai-settings.ai-table.platform"));
            connect(allNolva, &QPushButton::clicked, this, [this] {
                Telemetry::tap(QStringLiteral("settings.ai-table.platform"));
                // The set names the local works, so an empty one leaves none with the agent on
                // this computer.
                if (AppSettings *s = settings())
                    store(this, s->setAiTable({}));
            });
            QPushButton *allLocal = build::button(build::Button::Text, QStringLiteral("Всё — агент на этом компьютере"),
                                                  QStringLiteral("ai-settings.ai-table.local"));
            connect(allLocal, &QPushButton::clicked, this, [this] {
                Telemetry::tap(QStringLiteral("settings.ai-table.local"));
                // Platform and folder works are listed separately, and both are needed here; a key
                // left out of the set would count as Nolva's.
                QSet<QString> every;
                for (const QString &key : AiRouting::platformKeys())
                    every.insert(key);
                for (const QString &key : AiRouting::helperKeys())
                    every.insert(key);
                if (AppSettings *s = settings())
                    store(this, s->setAiTable(every));
            });
            // The two buttons and the note sit in the same wrapper as the grid, so they fold away
            // together with it.
            wrapColumn->addLayout(Row(8).add(allNolva).add(allLocal).stretch().layout());
            wrapColumn->addWidget(AiSettingsWindow::muted(QStringLiteral(
                "Работы, отданные агенту, идут заданиями на эту машину: пока они выполняются, Helper должен быть "
                "открыт. Прототип, дизайн, кодинг, сборка и промо на модели Nolva — агент Helper ходит к модели "
                "платформы и сам пишет файлы и запускает команды в папке; опасные команды (sudo, push --force, пуш в "
                "main/dev/prod) запрещены всегда.")));
            into->addWidget(collapsible(
                QStringLiteral("ai-settings.ai-table.block"),
                QStringLiteral("Модель по задачам (администратору, для тестов)"),
                on ? QStringLiteral("Включено: каждая работа ИИ — той моделью, что отмечена ниже. Переключатель выше "
                                    "сбросит таблицу на «всё сразу».")
                   : QStringLiteral("Сейчас всё решает переключатель выше. Отметьте модель у любой работы — и таблица "
                                    "заработает."),
                wrap, _tableOpen, [this](bool open) {
                    // Remembered in the tab, not in the block, because the block is discarded at
                    // the next rebuild and the new one starts from _tableOpen.
                    _tableOpen = open;
                    _tableToggled = true;
                }));
        },
        [this] {
            if (!_window->admin() || Account::instance()->express())
                return QString();
            // One digit for the table being on, then one per work in the order of AiWork::all():
            // with the table on and three works of which the second is local, "1,0,1,0". Moving a
            // work changes its digit and rebuilds the grid. Opening the block is left out, as its
            // header handles that itself.
            QStringList rows{QString::number(settings() && settings()->aiTableOn())};
            for (const AiWork &work : AiWork::all())
                rows << QString::number(workIsLocal(work));
            return rows.join(QLatin1Char(','));
        });
    _slots << table;
    column->addWidget(table);
    column->addStretch(1);

    // Connected once all controls exist, because refresh() uses each of them without a null check.
    connect(window, &AiSettingsWindow::stateChanged, this, &AiRolesTab::refresh);
    refresh();
}

// Brings every control in line with the settings and stores nothing: the calls used here emit none
// of the signals the handlers listen to. It can therefore run on any change of state, however
// often.
void AiRolesTab::refresh()
{
    const AppSettings *s = settings();
    const QString engine = shownCodingEngine(s ? s->codingEngine() : QString());
    // The engine has passed through shownCodingEngine(), so findData() finds its row and does not
    // return -1, which would leave the box blank.
    _coding->setCurrentIndex(_coding->findData(engine));
    _codingAbout->setText(codingAbout(engine));
    // The command field and its presets concern only "cli". The widget is hidden, not removed, so
    // a typed command is still there when the user returns to that engine.
    _cli->setVisible(engine == QLatin1String("cli"));
    _mockup->select(selectedMockup());
    _mockupAbout->setText(mockupAbout(selectedMockup()));
    _image->select(selectedImage());
    // The button shows the choice, the text the engine in effect. With "same" selected and Nolva
    // drawing the pictures, the first button is checked while the text describes Nolva.
    _imageAbout->setText(imageAbout(ImageGen::engine()));
    // May be empty while the routing table is on; no button is then checked, but the text below
    // still describes the stored engine.
    _docs->select(selectedDocs());
    _docsAbout->setText(docsAbout());
    // Without settings the box is shown unchecked.
    _autoContinue->setChecked(s && s->autoContinueLimits());
    // Each slot compares its own signature, so parts whose inputs are unchanged keep their
    // widgets. as_const prevents the loop from detaching the shared list.
    for (Slot *slot : std::as_const(_slots))
        slot->refresh();
}
