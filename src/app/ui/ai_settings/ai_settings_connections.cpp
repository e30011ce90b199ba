// The "Подключения" tab: one card per AI connection with its uses, its call
// address (automatically found as the fall-back), keys, token and model, and
// a connection test that spends no model tokens.
#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/ai_checks/ai_checks.h"
#include "services/ports/agent_setup.h"
#include "services/telemetry/telemetry.h"
#include "ui/ai_settings/ai_settings_parts.h"
#include "ui/ai_settings/ai_settings_tabs.h"
#include "ui/ai_settings/ai_settings_window.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/ports/agent_setup_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace AiSettingsParts;

namespace {

// Both words appear in the server card's help text. This one is also the placeholder of that
// card's token field, where it is only a hint: the field itself stays empty until the user types.
const QString lmStudioToken = QStringLiteral("lm-studio");
const QString ollamaToken = QStringLiteral("ollama");

// May be null. writeAddress() and the field handlers test for that, and then drop the edit without
// a message.
AppSettings *settings()
{
    return AppSettings::instance();
}

// Starts a settings write and returns at once, so a keystroke handler never waits for it. A write
// may therefore still be under way when the next keystroke or a test comes, which is why typed()
// reads the fields.
void store(QObject *context, QCoro::Task<void> task)
{
    detach(std::move(task), context, QStringLiteral("AI settings"));
}

// The default branch serves the links that run a program on this computer; they share the terminal
// icon.
QString iconOf(AiLink link)
{
    switch (link) {
    case AiLink::server:
        return QStringLiteral("dns");
    case AiLink::remote:
        return QStringLiteral("cloud");
    case AiLink::image:
        return QStringLiteral("image");
    case AiLink::nolva:
        return QStringLiteral("hub");
    default:
        return QStringLiteral("terminal");
    }
}

// The text is taken by value on purpose: the coroutine can be suspended while the setting is
// written, and a reference to the caller's string could be dangling by then. An empty text is
// written like any other and means that no address was typed.
QCoro::Task<void> writeAddress(AiLink link, QString text)
{
    AppSettings *s = settings();
    if (!s)
        co_return;
    switch (link) {
    case AiLink::claude: {
        auto t = s->setAgentPath(text);
        co_await std::move(t);
        break;
    }
    case AiLink::codex: {
        auto t = s->setCodexPath(text);
        co_await std::move(t);
        break;
    }
    case AiLink::kimi: {
        auto t = s->setKimiPath(text);
        co_await std::move(t);
        break;
    }
    case AiLink::server: {
        auto t = s->setAgentServerUrl(text);
        co_await std::move(t);
        break;
    }
    // The remote link is stored under the MockupApi names, here and for its key and model in
    // card() and typed(). Keep the three places in step.
    case AiLink::remote: {
        auto t = s->setMockupApiBase(text);
        co_await std::move(t);
        break;
    }
    case AiLink::image: {
        auto t = s->setImageApiBase(text);
        co_await std::move(t);
        break;
    }
    case AiLink::nolva: {
        auto t = s->setNolvaModelBase(text);
        co_await std::move(t);
        break;
    }
    }
}

// Anything that is neither ok nor warn is drawn red, including the fail level that test() sets
// when a check throws.
QColor levelColour(AiCheckLevel level)
{
    switch (level) {
    case AiCheckLevel::ok:
        return NolvaTokens::green();
    case AiCheckLevel::warn:
        return NolvaTokens::amber();
    default:
        return NolvaTokens::red();
    }
}

// Replaces the label's whole style sheet, so a label painted here can't keep other style rules of
// its own. Painting it again simply swaps the colour.
void paint(QLabel *label, const QColor &colour)
{
    label->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(colour)));
}

} // namespace

// The fixed help text under a card's title. The switch has no default, so a new link needs its own
// case; without one it falls through to the empty text at the end.
QString AiConnectionsTab::about(AiLink link)
{
    switch (link) {
    case AiLink::claude:
        return QStringLiteral(
            "Claude Code от Anthropic на этом компьютере — по вашей подписке Claude или со своей "
            "моделью (карточка «Свой сервер модели»). Модель Claude — во вкладке «Тонкая настройка».");
    case AiLink::codex:
        return QStringLiteral("Codex CLI от OpenAI на этом компьютере — по подписке ChatGPT или ключу OpenAI.");
    case AiLink::kimi:
        return QStringLiteral("Kimi Code CLI от Moonshot AI на этом компьютере — по подписке Kimi Code; один на всё: "
                              "разработку, дизайн и картинки.");
    case AiLink::server:
        return QStringLiteral("Anthropic-совместимый API для Claude Code со своей моделью: LM Studio — "
                              "http://localhost:1234, токен ")
            + lmStudioToken + QStringLiteral("; Ollama — http://localhost:11434, токен ") + ollamaToken
            + QStringLiteral(". Адрес, токен и модель подставляются и в команду своей программы-агента: {base}, "
                             "{token}, {model}.");
    case AiLink::remote:
        return QStringLiteral("OpenAI-совместимый API — LM Studio на другом компьютере (http://адрес:1234/v1), Ollama, "
                              "OpenRouter, шлюз платформы: агента ведёт сам Helper. Одно подключение на разработку и "
                              "дизайн.");
    case AiLink::image:
        return QStringLiteral("OpenAI-совместимый /v1/images/generations: OpenAI, шлюз платформы, свой сервер. Без "
                              "адреса заказанные картинки остаются заглушками.");
    case AiLink::nolva:
        return QStringLiteral(
            "Модель платформы — для команды. Работу ИИ на платформе (интервью, документы…) она делает "
            "на сервере; агент Helper ходит к ней через платформу с токеном входа Helper.");
    }
    return {};
}

// Tells what a test would do before it is run. refreshCard() shows it in the result line while
// there is neither a running test nor a result.
QString AiConnectionsTab::testAbout(AiLink link)
{
    if (isProgram(link))
        return QStringLiteral("Запустит ") + programName(link)
            + QStringLiteral(" --version и проверит вход — модель не вызывается");
    if (link == AiLink::nolva)
        return QStringLiteral("Спросит у платформы список моделей с токеном входа Helper — без генерации");
    return QStringLiteral("Спросит у сервера список моделей (GET …/models) — без генерации, токены не тратятся");
}

QString AiConnectionsTab::addressHint(AiLink link)
{
    if (isProgram(link))
        return QStringLiteral("путь к программе ") + programName(link) + QStringLiteral("; пусто — найти самому");
    // The image link gets an example instead of a fall-back, since an empty address there means
    // that no pictures are generated. For the same reason refreshCard() hides its "Авто" button.
    if (link == AiLink::image)
        return QStringLiteral("например https://api.openai.com/v1");
    return QStringLiteral("пусто — ") + ApiAddress::of(link).fallback;
}

// What the user typed, not the address that would be used in its place when nothing is typed. API
// addresses come back trimmed, program paths as they are stored.
QString AiConnectionsTab::storedAddress(AiLink link)
{
    return isProgram(link) ? ProgramAddress::of(link).typed : ApiAddress::of(link).typed.trimmed();
}

AiConnectionsTab::AiConnectionsTab(AiSettingsWindow *window) : QWidget(), _window(window)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(12);

    auto *intro = new QHBoxLayout();
    intro->addWidget(
        AiSettingsWindow::muted(QStringLiteral(
            "Программы-агенты Helper запускает на этом компьютере по вашей подписке: поставить и войти — кнопкой, "
            "мастер откроется окном; установка идёт и при закрытом окне, а когда понадобитесь — придёт уведомление. "
            "Модели по API — по адресу и ключу. «Тест» проверяет подключение, не тратя ваших токенов: у программ — "
            "версия и вход, у API — список моделей; сама модель не вызывается.")),
        1);
    _probe = build::iconButton(QStringLiteral("refresh"), 20, NolvaTokens::current().muted(),
                               QStringLiteral("Проверить снова"), QStringLiteral("ai-settings.probe"));
    connect(_probe, &QAbstractButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("agents.probe"));
        // Without the port the button does nothing; refresh() hides it in that case. The probe
        // runs detached, and its progress shows through probeBusy() at later refreshes.
        if (auto *setup = Ports::get<AgentSetupPort>())
            detach(setup->probeAll(true), this, QStringLiteral("agent probe"));
    });
    intro->addWidget(_probe, 0, Qt::AlignTop);
    column->addLayout(intro);

    // The order of AiLinks::all() is the order of the cards. Each card also enters _cards here, so
    // this loop has to run before the first refresh().
    for (AiLink link : AiLinks::all())
        column->addWidget(card(link));
    column->addStretch(1);

    // A program found, installed or lost since its test: that result no
    // longer speaks of the program the card shows.
    if (auto *setup = Ports::get<AgentSetupPort>())
        connect(setup, &Port::changed, this, &AiConnectionsTab::dropMovedPrograms);
    // Both signals redraw every card: results and running tests live in the window, and so does
    // the focus that decides which card is highlighted.
    connect(window, &AiSettingsWindow::stateChanged, this, &AiConnectionsTab::refresh);
    connect(window, &AiSettingsWindow::focusChanged, this, &AiConnectionsTab::refresh);
    // card() leaves the result text, the border and the visibility of the changing parts open.
    // This call fills them in, as the connections above only react to later changes.
    refresh();
}

// Builds the fixed parts of a card once and puts the changing ones into slots, each made of a
// builder and a function that condenses what the builder shows into one string. Keep the two in
// step when a builder shows something new. Pointers that refreshCard() needs go into CardParts;
// those for parts a link doesn't have stay unset.
QWidget *AiConnectionsTab::card(AiLink link)
{
    const NolvaTokens tokens = NolvaTokens::current();
    const QString name = AiLinks::name(link);
    CardParts parts;
    Card card(QStringLiteral("ai-settings.card.") + name);
    card.radius(10).inset(14).spacing(8);
    parts.frame = card.frame();
    // Registered under the same name that refreshCard() compares with the window's focus; a
    // different name here would leave the card without its highlight.
    _window->registerCard(name, parts.frame);

    // The title with one chip per use.
    parts.chips = new Slot(
        QStringLiteral("ai-settings.chips"),
        [link, tokens](QVBoxLayout *into) {
            auto *row = new QWidget();
            auto *flow = new FlowLayout(row, 6, 4);
            flow->addWidget(build::icon(iconOf(link), 20, tokens.text()));
            QLabel *title = build::label(AiLinks::title(link), TextStyle::TitleSmall, tokens.text());
            flow->addWidget(title);
            // Uses A and B give two chips and the slot string "A|B". No uses give an empty string
            // and one grey chip.
            const QStringList uses = AiChecks::usesOf(link);
            for (const QString &use : uses) {
                QLabel *chip = build::badge(use, tokens.primary(), QStringLiteral("ai-settings.chip"));
                flow->addWidget(chip);
            }
            if (uses.isEmpty())
                flow->addWidget(build::badge(QStringLiteral("не используется"), NolvaTokens::grey(),
                                             QStringLiteral("ai-settings.chip.unused")));
            into->addWidget(row);
        },
        [link] { return AiChecks::usesOf(link).join(QLatin1Char('|')); });
    card.add(parts.chips);
    card.add(AiSettingsWindow::muted(about(link)));

    if (isProgram(link)) {
        // The status and update rows come from another area. If its port is missing, or it returns
        // null for this program, the card is built without them.
        if (auto *views = Ports::get<AgentSetupViews>()) {
            if (QWidget *status = views->localAgentStatus(name, false))
                card.add(status);
            if (QWidget *update = views->agentUpdateRow(name))
                card.add(update);
        }
    }

    // The address with its "Авто".
    QLineEdit *address = _window->addressField(link);
    keep(address);
    address->setPlaceholderText(addressHint(link));
    parts.autoButton = new QToolButton(address);
    parts.autoButton->setObjectName(QStringLiteral("ai-settings.auto.") + name);
    parts.autoButton->setText(QStringLiteral("Авто"));
    parts.autoButton->setAutoRaise(true);
    // A child widget takes over its parent's cursor, so without this the button would show the
    // text cursor of the line edit around it.
    parts.autoButton->setCursor(Qt::ArrowCursor);
    auto *inside = new QHBoxLayout(address);
    inside->setContentsMargins(0, 0, 2, 0);
    inside->addStretch(1);
    inside->addWidget(parts.autoButton);
    // Keeps the typed text from running under the button, which lies inside the field at its right
    // edge. A button 40 px wide reserves 44 px.
    address->setTextMargins(0, 0, parts.autoButton->sizeHint().width() + 4, 0);
    // textEdited comes only from the user's own editing, so filling the field from code doesn't
    // write the setting back.
    connect(address, &QLineEdit::textEdited, this, [this, link](const QString &text) { saveAddress(link, text); });
    connect(parts.autoButton, &QToolButton::clicked, this, [this, link, name] {
        Telemetry::tap(QStringLiteral("ai-settings.auto.") + name);
        // clear() doesn't emit textEdited, so the empty address has to be saved by an explicit
        // call. Without it the field would look empty while the old address stayed in the
        // settings.
        _window->addressField(link)->clear();
        saveAddress(link, QString());
    });
    card.add(labelled(QStringLiteral("Адрес вызова"), address));

    parts.note = new Slot(
        QStringLiteral("ai-settings.note"),
        [link](QVBoxLayout *into) {
            bool broken = false;
            QString text;
            if (isProgram(link)) {
                const ProgramAddress a = ProgramAddress::of(link);
                // Only a program's address can be broken; API links show their note without the
                // warning sign and in the muted colour.
                broken = a.broken();
                text = a.note();
            } else {
                text = ApiAddress::of(link).note();
            }
            auto *row = new QWidget();
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            if (broken)
                line->addWidget(build::icon(QStringLiteral("warning"), 16, NolvaTokens::amber()), 0, Qt::AlignTop);
            QLabel *note = AiSettingsWindow::muted(text);
            note->setObjectName(broken ? QStringLiteral("ai-settings.note.broken")
                                       : QStringLiteral("ai-settings.note"));
            note->setTextInteractionFlags(Qt::TextSelectableByMouse);
            if (broken)
                paint(note, NolvaTokens::amber());
            line->addWidget(note, 1);
            into->addWidget(row);
        },
        [link] {
            if (isProgram(link)) {
                const ProgramAddress a = ProgramAddress::of(link);
                // The flag is appended as 0 or 1, so the string changes even if the wording
                // doesn't: the note "X" gives "X0" while the path works and "X1" once it is
                // broken.
                return a.note() + QString::number(a.broken());
            }
            return ApiAddress::of(link).note();
        });
    card.add(parts.note);
    // The warning is built only for this link and shown only while its address is typed by hand;
    // refreshCard() switches it through manual().
    if (link == AiLink::nolva) {
        parts.tokenWarning
            = build::label(QStringLiteral("По этому адресу уходит токен входа Helper — указывайте только адрес своей "
                                          "платформы или её шлюза."),
                           TextStyle::BodySmall, NolvaTokens::amber(), true);
        parts.tokenWarning->setObjectName(QStringLiteral("ai-settings.token-warning"));
        card.add(parts.tokenWarning);
    }

    // Extra fields.
    switch (link) {
    // These two have no fields of their own here; the button leads to the tab that holds their
    // model. Only the Codex label also mentions the effort.
    case AiLink::codex:
    case AiLink::kimi: {
        QPushButton *go
            = build::button(build::Button::Text,
                            QStringLiteral("Модель") + (link == AiLink::codex ? QStringLiteral(" и усилие") : QString())
                                + QStringLiteral(" — «Тонкая настройка»"),
                            QStringLiteral("ai-settings.goto-tuning.") + name, QStringLiteral("tune"));
        connect(go, &QPushButton::clicked, this, [this, name] {
            Telemetry::tap(QStringLiteral("ai-settings.goto-tuning.") + name);
            _window->setCurrentTab(AiSettingsWindow::Tuning, true);
        });
        card.add(go, 0, Qt::AlignLeft);
        break;
    }
    case AiLink::server:
    case AiLink::remote:
    case AiLink::image: {
        // The row sits in a slot because its model field offers the names found by the last test,
        // and these change while the card is open.
        parts.extra = new Slot(
            QStringLiteral("ai-settings.extra"),
            [this, link](QVBoxLayout *into) {
                SettingKey secretKey, modelKey;
                QString secretLabel, secretHint, modelHint;
                // Picks the settings behind the row. The same pairs of keys are used in typed(),
                // and the handlers below choose their setters by the same link order, so a change
                // to one must be made in all of them.
                if (link == AiLink::server) {
                    secretKey = SettingKey::AgentServerToken;
                    secretLabel = QStringLiteral("Токен");
                    secretHint = lmStudioToken;
                    modelKey = SettingKey::AgentServerModel;
                    modelHint = QStringLiteral("например qwen/qwen3-coder-30b");
                } else if (link == AiLink::remote) {
                    secretKey = SettingKey::MockupApiKey;
                    secretLabel = QStringLiteral("Ключ API");
                    secretHint = QStringLiteral("пусто — без ключа");
                    modelKey = SettingKey::MockupApiModel;
                    modelHint = QStringLiteral("модель сервера");
                } else {
                    // No secret hint is set for images, so the key field has an empty placeholder.
                    secretKey = SettingKey::ImageApiKey;
                    secretLabel = QStringLiteral("Ключ API");
                    modelKey = SettingKey::ImageApiModel;
                    modelHint = QStringLiteral("gpt-image-1");
                }
                QLineEdit *secret = _window->field(secretKey);
                keep(secret);
                secret->setEchoMode(QLineEdit::Password);
                secret->setPlaceholderText(secretHint);
                auto *row = new QWidget();
                auto *line = new QHBoxLayout(row);
                line->setContentsMargins(0, 0, 0, 0);
                line->setSpacing(10);
                QWidget *secretBox = labelled(secretLabel, secret);
                // The box is the context, so the connection ends when the box is destroyed. With
                // the tab as context, each rebuild of the row would leave one more handler on the
                // window's field, and a keystroke would be stored several times.
                connect(secret, &QLineEdit::textEdited, secretBox, [this, link](const QString &text) {
                    if (AppSettings *s = settings()) {
                        if (link == AiLink::server)
                            store(this, s->setAgentServerToken(text));
                        else if (link == AiLink::remote)
                            store(this, s->setMockupApiKey(text));
                        else
                            store(this, s->setImageApiKey(text));
                    }
                });
                line->addWidget(secretBox, 2);
                const auto check = _window->checks.constFind(link);
                // The details of a check are the model names the server listed. Before the first
                // test, and after an address edit has dropped the result, the list is empty.
                const QStringList models = check == _window->checks.constEnd() ? QStringList() : check->details;
                QWidget *model = modelField(
                    _window->field(modelKey), models,
                    [this, link](const QString &text) {
                        if (AppSettings *s = settings()) {
                            if (link == AiLink::server)
                                store(this, s->setAgentServerModel(text));
                            else if (link == AiLink::remote)
                                store(this, s->setMockupApiModel(text));
                            else
                                store(this, s->setImageApiModel(text));
                        }
                    },
                    modelHint);
                line->addWidget(model, 3);
                into->addWidget(row);
            },
            [this, link] {
                // Models a and b give "a" and "b" on two lines. No check and a check without
                // models both give an empty string, so a failed first test doesn't count as a
                // change of the row.
                const auto check = _window->checks.constFind(link);
                return check == _window->checks.constEnd() ? QString() : check->details.join(QLatin1Char('\n'));
            });
        card.add(parts.extra);
        break;
    }
    // Neither this link nor Claude takes a key or a model here: this one gets a line saying so,
    // while Claude's help text already names the tab for its model.
    case AiLink::nolva:
        card.add(AiSettingsWindow::muted(QStringLiteral("Ключ — токен входа Helper; модель выбирает платформа.")));
        break;
    case AiLink::claude:
        break;
    }

    // The test row.
    parts.testButton = build::button(build::Button::Outlined, QStringLiteral("Тест"),
                                     QStringLiteral("ai-settings.test.") + name, QStringLiteral("network_check"));
    connect(parts.testButton, &QPushButton::clicked, this, [this, link, name] {
        Telemetry::tap(QStringLiteral("ai-settings.test.") + name);
        detach(test(link), this, QStringLiteral("connection test"));
    });
    auto *progress = new QProgressBar();
    progress->setObjectName(QStringLiteral("ai-settings.testing.") + name);
    // Equal bounds of 0 turn the bar into a busy indicator, as the length of a test isn't known.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(22, 22);
    parts.progress = progress;
    parts.result = AiSettingsWindow::muted({});
    parts.result->setObjectName(QStringLiteral("ai-settings.result.") + name);
    parts.result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    card.add(Row(10).add(parts.testButton).add(progress).add(parts.result, 1).layout());

    // The map takes a copy of the struct, so each pointer must be set before this line; one set
    // afterwards would be missing in refreshCard().
    _cards.insert(link, parts);
    return parts.frame;
}

// Called for each edit and by the "Авто" button. The write runs detached and may not be done when
// the card is redrawn, but the button's visibility is right even then, since refreshCard() takes
// it from the field and not from the settings.
void AiConnectionsTab::saveAddress(AiLink link, const QString &text)
{
    // The last test no longer applies.
    _window->checks.remove(link);
    store(this, writeAddress(link, text));
    refreshCard(link);
}

// Collects what a test should use from the fields, untrimmed. For programs and the platform both
// keys stay unset, so only the address is filled.
AiTyped AiConnectionsTab::typed(AiLink link) const
{
    // The key and model fields of the links that have them.
    std::optional<SettingKey> secret, model;
    if (link == AiLink::server) {
        secret = SettingKey::AgentServerToken;
        model = SettingKey::AgentServerModel;
    } else if (link == AiLink::remote) {
        secret = SettingKey::MockupApiKey;
        model = SettingKey::MockupApiModel;
    } else if (link == AiLink::image) {
        secret = SettingKey::ImageApiKey;
        model = SettingKey::ImageApiModel;
    }
    AiTyped out;
    out.address = _window->addressField(link)->text();
    if (secret)
        out.secret = _window->field(*secret)->text();
    if (model)
        out.model = _window->field(*model)->text();
    return out;
}

// Marks the link as running, waits for the check, then stores the result if it still fits the
// field. refreshCard() is called on both sides of the wait, so the card shows the busy state first
// and the outcome afterwards.
QCoro::Task<void> AiConnectionsTab::test(AiLink link)
{
    // The tab may be destroyed during the wait. The guard tells so afterwards, and no member may
    // be touched before it has been asked.
    const CoGuard guard(this);
    // What the fields hold now: their writes to the settings may still be
    // queued behind one another.
    const AiTyped asked = typed(link);
    // Remembers which program this test is about, before the wait, so that dropMovedPrograms() can
    // later see whether the card has moved on to another one.
    if (isProgram(link))
        _tested.insert(link, ProgramAddress::of(link).effective());
    _window->testing.insert(link);
    _window->checks.remove(link);
    refreshCard(link);
    const QString address = asked.address.trimmed();
    AiCheck result;
    try {
        // A program is tested by its link alone; an API gets the typed address, key and model with
        // it.
        auto t = isProgram(link) ? AiChecks::test(link) : AiChecks::test(link, asked);
        result = co_await guard(t);
    } catch (...) {
        // A thrown error becomes an ordinary failed result, so the card shows its text like any
        // other outcome. Rethrowing inside the handler is how the message is reached: a standard
        // exception gives what(), anything else a general text.
        result = AiCheck{AiCheckLevel::fail, QString(), std::chrono::milliseconds(0), {}};
        try {
            throw;
        } catch (const std::exception &e) {
            result.text = QString::fromUtf8(e.what());
        } catch (...) {
            result.text = QStringLiteral("неизвестная ошибка");
        }
    }
    if (!guard)
        co_return;
    // Cleared even if the result is then dropped. Otherwise the card would stay busy with its test
    // button hidden, and dropMovedPrograms() would go on skipping the link.
    _window->testing.remove(link);
    // A result for an address no longer typed would grade the wrong one.
    if (_window->addressField(link)->text().trimmed() == address)
        _window->checks.insert(link, result);
    refreshCard(link);
}

void AiConnectionsTab::dropMovedPrograms()
{
    for (AiLink link : AiLinks::all()) {
        // API links have no program to lose, a running test will bring its own result, and without
        // a result there is nothing to drop.
        if (!isProgram(link) || _window->testing.contains(link) || !_window->checks.contains(link))
            continue;
        // A program tested at one path and now found at another loses its result, and so does one
        // that is gone. If the path is unchanged, the result stays, however often the port reports
        // a change.
        if (ProgramAddress::of(link).effective() == _tested.value(link))
            continue;
        _window->checks.remove(link);
        refreshCard(link);
    }
}

void AiConnectionsTab::refresh()
{
    const auto *setup = Ports::get<AgentSetupPort>();
    // Hidden without the port, and disabled while a probe is running so that a second one can't be
    // started from here.
    _probe->setVisible(setup != nullptr);
    _probe->setEnabled(setup && !setup->probeBusy());
    for (AiLink link : AiLinks::all())
        refreshCard(link);
}

// Brings one card in line with the window's state and the fields. It changes neither of them, so
// it can be called at any time and repeatedly; a link without a card is ignored.
void AiConnectionsTab::refreshCard(AiLink link)
{
    const auto found = _cards.constFind(link);
    if (found == _cards.constEnd())
        return;
    const CardParts &parts = *found;
    const NolvaTokens tokens = NolvaTokens::current();
    const bool focused = _window->focus() == AiLinks::name(link);
    parts.frame->setProperty("highlighted", focused);
    // A dot in a style sheet selector starts a class name, so the dots of the object name are
    // escaped: "ai-settings.card.x" becomes "ai-settings\.card\.x". The name also keeps the border
    // off the labels inside, because QLabel is a QFrame too.
    parts.frame->setStyleSheet(
        QStringLiteral("QFrame#%1 { border: %2px solid %3; border-radius: 10px; }")
            .arg(QString(parts.frame->objectName()).replace(QLatin1Char('.'), QStringLiteral("\\.")),
                 focused ? QStringLiteral("1.5") : QStringLiteral("1"),
                 NolvaTokens::css(focused ? tokens.primary() : tokens.border())));
    parts.chips->refresh();
    const QString typed = _window->addressField(link)->text().trimmed();
    // With nothing typed the address is already the automatic one, so the button would have no
    // effect.
    parts.autoButton->setVisible(!typed.isEmpty() && link != AiLink::image);
    parts.note->refresh();
    if (parts.tokenWarning)
        parts.tokenWarning->setVisible(ApiAddress::of(link).manual());
    if (parts.extra)
        parts.extra->refresh();
    const bool running = _window->testing.contains(link);
    parts.testButton->setVisible(!running);
    parts.testButton->setEnabled(!running);
    parts.progress->setVisible(running);
    const auto check = _window->checks.constFind(link);
    // A running test comes first, then a stored result, then the description of the test. Text and
    // colour are set together in each branch, so the red of an earlier failure doesn't stay on the
    // next text.
    if (running) {
        parts.result->setText(QStringLiteral("проверяю…"));
        paint(parts.result, tokens.muted());
    } else if (check != _window->checks.constEnd()) {
        parts.result->setText(check->line());
        paint(parts.result, levelColour(check->level));
    } else {
        parts.result->setText(testAbout(link));
        paint(parts.result, tokens.muted());
    }
}
