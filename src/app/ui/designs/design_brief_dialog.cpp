/*
 * Lets the user write the design brief of one component on four pages: words, examples, palette
 * and summary. Data moves in a circle: widgets pass edits to DesignBriefState, its changed signal
 * runs render(), and render() copies the state back into the widgets. To keep that circle from
 * feeding itself, the render methods compare before writing and block signals where a write would
 * be reported as an edit. Parts that are costly to rebuild are kept until a stamp or a compared
 * copy differs. Loading, proposing, adding pictures and saving are coroutines started with
 * detach(), and a successful save closes the dialog as accepted.
 */
#include "ui/designs/design_brief_dialog.h"

#include "core/async.h"
#include "core/native_picker.h"
#include "core/nolva_theme.h"
#include "services/design_tab/design_brief_state.h"
#include "services/designs/design_tokens.h"
#include "services/screen_shot/screen_shot.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/flow_layout.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel *wrapped(const QString &t, const QFont &font, const QColor &c = {})
{
    return build::label(t, font, c, true);
}

QFont points(int pt, QFont::Weight weight = QFont::Normal)
{
    // Starts from the BodyMedium font of the theme and replaces just size and weight, so the
    // family stays that of the application.
    QFont f = Typography::font(TextStyle::BodyMedium);
    f.setPointSize(pt);
    f.setWeight(weight);
    return f;
}

QPlainTextEdit *field(int minLines, int maxLines, const QString &hint, const QString &name, QWidget *parent)
{
    auto *f = new QPlainTextEdit(parent);
    f->setObjectName(name);
    f->setPlaceholderText(hint);
    // Heights follow the font. With a line spacing of 16, field(8, 14, ...) lies between 16 * 8 +
    // 12 = 140 and 16 * 14 + 12 = 236 px; longer text scrolls inside.
    const int line = f->fontMetrics().lineSpacing();
    f->setMinimumHeight(line * minLines + 12);
    f->setMaximumHeight(line * maxLines + 12);
    return f;
}

// Empties a layout for refilling. A layout item does not own its widget, so both are deleted; for
// a stretch widget() is null and that delete does nothing. Widgets inside a nested layout would be
// left behind, so the layouts cleared this way hold their widgets directly.
void clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

void setField(QPlainTextEdit *f, const QString &value)
{
    // setPlainText() moves the cursor to the start and drops the undo history. While the user
    // types, the state already holds the same text, so the field is left alone; a real change is
    // written with signals blocked so that it does not return as an edit.
    if (f->toPlainText() != value) {
        const QSignalBlocker block(f);
        f->setPlainText(value);
    }
}

QString colorCss(const QString &value, const QString &fallback)
{
    const std::optional<QColor> c = DesignPalette::parseHex(value);
    // The colour is written out again by name() as #rrggbb, so text typed by the user does not
    // reach a style sheet as it stands. What parseHex() cannot read becomes the fallback.
    return c ? c->name() : fallback;
}

// Lists the known fonts with their stack as item data and selects the current one. Signals are
// blocked because clearing and filling change the index several times.
void fillFonts(QComboBox *box, const QString &current)
{
    const QSignalBlocker block(box);
    box->clear();
    for (const FontChoice &f : DesignPalette::fonts())
        box->addItem(f.label, f.stack);
    // A stack outside the list gets an item of its own with the stack as label. Without it
    // findData() would return -1 and the box would show nothing selected.
    if (DesignPalette::fontLabel(current).isEmpty())
        box->addItem(current, current);
    box->setCurrentIndex(box->findData(current));
}

const QString sharedHint = QStringLiteral(
    "Палитра, шрифты и примеры возьмутся у выбранного компонента: правьте их там — изменения дойдут до обоих.");

} // namespace

// Draws a small sample of a look: heading, text, a button and a card. Colours that are missing or
// unreadable fall back to fixed ones, so an unfinished palette still gives a complete sample. It
// takes plain values and no dialog state, which lets the summary and the preview of another
// component share it.
QWidget *designSpecimen(const DesignLook &look, const QString &body, const QString &heading, QWidget *parent)
{
    const int radius = look.radius.value_or(10);
    const QString ink = colorCss(look.color(QStringLiteral("text")), QStringLiteral("#000000"));

    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("design-brief.specimen"));
    // The frame is picked by name, with the dot escaped so that it is not read as a class. The
    // QLabel rule reaches all labels on the card and gives them the text colour.
    card->setStyleSheet(QStringLiteral("QFrame#design-brief\\.specimen { background: %1; border: 1px solid #D9D9E3; "
                                       "border-radius: 12px; } QLabel { color: %2; background: transparent; }")
                            .arg(colorCss(look.color(QStringLiteral("background")), QStringLiteral("#FFFFFF")), ink));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    // QFont takes a family name, while the look stores a font stack, so firstFamily() picks the
    // part to draw with.
    QFont headingFont(DesignPalette::firstFamily(look.headingFont));
    headingFont.setPointSize(26);
    headingFont.setBold(true);
    auto *title = build::label(heading, headingFont, {}, true);
    title->setObjectName(QStringLiteral("design-brief.specimen.heading"));
    column->addWidget(title);
    QFont bodyFont(DesignPalette::firstFamily(look.bodyFont));
    bodyFont.setPointSize(12);
    auto *copy = build::label(body.isEmpty() ? QStringLiteral("Так будет выглядеть текст") : body, bodyFont, {}, true);
    copy->setObjectName(QStringLiteral("design-brief.specimen.body"));
    // Cuts a long description after three lines: with a spacing of 18 the limit is 18 * 3 + 2 = 56
    // px.
    copy->setMaximumHeight(copy->fontMetrics().lineSpacing() * 3 + 2);
    column->addWidget(copy);
    auto *row = new QHBoxLayout();
    auto *primary = new QLabel(QStringLiteral("Главная кнопка"), card);
    primary->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: %3px; padding: 8px 14px; }")
            .arg(colorCss(look.color(QStringLiteral("primary")), QStringLiteral("#3F51B5")),
                 colorCss(look.color(QStringLiteral("onPrimary")), QStringLiteral("#FFFFFF")),
                 QString::number(radius)));
    auto *surface = new QLabel(QStringLiteral("Карточка"), card);
    // Sets no text colour, so the one from the card's QLabel rule stays in force; the button label
    // above overrides it.
    surface->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border-radius: %2px; padding: 8px 14px; }")
            .arg(colorCss(look.color(QStringLiteral("surface")), QStringLiteral("#F6F7FB")), QString::number(radius)));
    row->addWidget(primary);
    row->addWidget(surface);
    row->addStretch(1);
    column->addLayout(row);
    return card;
}

// Builds all pages and buttons first, then connects the state, draws once and starts loading.
// render() uses the widgets without null checks, so nothing may draw before the last of them
// exists.
DesignBriefDialog::DesignBriefDialog(Project project, QString componentId, QString componentName,
                                     QList<DesignComponent> others, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(Telemetry::dialog(QStringLiteral("design-brief")));
    setWindowTitle(QStringLiteral("Бриф дизайна — ") + componentName);
    // The component name is copied, not moved, because the title label below still needs it. The
    // state is a child of the dialog and goes away with it.
    _state = new DesignBriefState(std::move(project), std::move(componentId), componentName, std::move(others), this);
    const NolvaTokens t = NolvaTokens::current();

    auto *column = new QVBoxLayout(this);
    auto *head = new QHBoxLayout();
    auto *title = build::label(QStringLiteral("Бриф дизайна — ") + componentName, TextStyle::TitleMedium);
    // The step line keeps its room; a long component name gives way.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    head->addWidget(title, 1);
    _stepLine = build::label(QString(), TextStyle::BodySmall, t.muted());
    _stepLine->setObjectName(QStringLiteral("design-brief.step"));
    head->addWidget(_stepLine);
    column->addLayout(head);

    auto *body = new QWidget(this);
    // Two stacks are nested: this one switches between the waiting spinner and the content, the
    // inner one between the four pages. The buttons lie outside both, so cancelling works while
    // the brief loads.
    auto *bodyStack = new QStackedWidget(body);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addWidget(bodyStack);
    _wait = new QWidget(bodyStack);
    auto *waitLayout = new QVBoxLayout(_wait);
    waitLayout->addWidget(new BusySpinner(28, t.primary(), _wait), 0, Qt::AlignCenter);
    // render() reaches this stack through the parent of _wait, so _wait has to remain a direct
    // page of it.
    bodyStack->addWidget(_wait);
    _content = new QWidget(bodyStack);
    auto *contentColumn = new QVBoxLayout(_content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(_content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _steps = new QStackedWidget(scroll);
    // The order is fixed: render() uses the id of the current step as index into this stack, so
    // words, examples, palette and summary must sit at 0, 1, 2 and 3.
    _steps->addWidget(wordsStep());
    _steps->addWidget(examplesStep());
    _steps->addWidget(paletteStep());
    _steps->addWidget(summaryStep());
    scroll->setWidget(_steps);
    contentColumn->addWidget(scroll, 1);
    _error = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    _error->setObjectName(QStringLiteral("design-brief.error"));
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Sits below the scroll area rather than in it, so an error stays in sight however far the
    // page is scrolled.
    contentColumn->addWidget(_error);
    bodyStack->addWidget(_content);
    column->addWidget(body, 1);

    auto *buttons = new QHBoxLayout();
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("design-brief.cancel"));
    _back = build::button(build::Button::Outlined, QStringLiteral("Назад"), QStringLiteral("design-brief.back"));
    _next = build::button(build::Button::Filled, QStringLiteral("Далее"), QStringLiteral("design-brief.next"));
    _save = build::button(build::Button::Filled, QString(), QStringLiteral("design-brief.save"));
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(_back);
    buttons->addWidget(_next);
    buttons->addWidget(_save);
    column->addLayout(buttons);
    // 760 x 560 for the steps where the screen has room; they scroll.
    DialogSize::fit(this, DialogSize::withBody(this, body, QSize(760, 560)));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Back and next only tell the state. Which page and which buttons are visible is decided in
    // render().
    connect(_back, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("design-brief.back"), [this] { _state->back(); }));
    connect(_next, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("design-brief.next"), [this] { _state->next(); }));
    connect(_save, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design-brief.save"), [this] {
                detach(save(), this, QStringLiteral("design brief save"));
            }));

    connect(_state, &DesignBriefState::changed, this, &DesignBriefDialog::render);
    // The first drawing is called by hand, since no change has been signalled yet. Loading starts
    // after it, with the signal already connected, so its result cannot be missed.
    render();
    detach(_state->load(), this, QStringLiteral("design brief"));
}

QPushButton *DesignBriefDialog::aiButton(const QString &name)
{
    auto *b = build::button(build::Button::Outlined, QString(), name, QStringLiteral("auto_awesome"));
    // Two pages carry such a button. They are collected so that render() can give both the same
    // text and lock both during one proposal; that is why the text is empty here.
    _aiButtons << b;
    // Both buttons report the same telemetry name and start the same proposal, though their object
    // names differ.
    connect(b, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design-brief.propose"), [this] {
                detach(_state->propose(), this, QStringLiteral("design brief proposal"));
            }));
    return b;
}

// Holds both forms of the first page: the fields of an own brief and the preview of a shared one.
// Which of them is visible is set in renderWords().
QWidget *DesignBriefDialog::wordsStep()
{
    auto *page = new QWidget();
    auto *column = new QVBoxLayout(page);
    column->addWidget(
        wrapped(QStringLiteral("Опишите словами, каким должен быть интерфейс: для кого он, какое "
                               "настроение, с чем ассоциируется бренд, какие сайты нравятся и чем. Цвета, "
                               "если они уже есть, назовите прямо."),
                points(13)));
    _sourceRow = new QWidget(page);
    auto *sourceColumn = new QVBoxLayout(_sourceRow);
    sourceColumn->setContentsMargins(0, 0, 0, 0);
    sourceColumn->addWidget(build::label(QStringLiteral("Бриф"), TextStyle::LabelMedium));
    _sourceBox = new QComboBox(_sourceRow);
    _sourceBox->setObjectName(QStringLiteral("design-brief.same-as"));
    sourceColumn->addWidget(_sourceBox);
    column->addWidget(_sourceRow);
    // activated comes from a choice by the user and not from setCurrentIndex(), so drawing does
    // not set the source again. The item data is a component id, or empty for an own brief.
    connect(_sourceBox, &QComboBox::activated, this,
            Telemetry::onArg<int>(QStringLiteral("design-brief.same-as"),
                                  [this](int index) { _state->setSource(_sourceBox->itemData(index).toString()); }));

    _wordsShared = new QWidget(page);
    // Stays empty until a shared source is chosen; renderWords() then fills it.
    _wordsSharedColumn = new QVBoxLayout(_wordsShared);
    _wordsSharedColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_wordsShared);

    // Groups what makes sense for an own brief alone, so the AI row, the note and the description
    // can be hidden in one call.
    _ownWords = new QWidget(page);
    auto *own = new QVBoxLayout(_ownWords);
    own->setContentsMargins(0, 0, 0, 0);
    auto *aiRow = new QHBoxLayout();
    aiRow->addWidget(wrapped(QStringLiteral("Не знаете, с чего начать? ИИ составит черновик по материалам проекта: "
                                            "описание, бриф и три палитры."),
                             points(12)),
                     1);
    aiRow->addWidget(aiButton(QStringLiteral("design-brief.propose")));
    own->addLayout(aiRow);
    _note = wrapped(QString(), points(12), NolvaTokens::current().primary());
    _note->setObjectName(QStringLiteral("design-brief.note"));
    own->addWidget(_note);
    own->addWidget(build::label(QStringLiteral("Описание словами"), TextStyle::LabelMedium));
    _description
        = field(8, 14,
                QStringLiteral("Лендинг для владельцев кофеен: тёплый, уверенный, без пафоса. Цвета — кофейный и "
                               "сливочный. Нравится, как сделаны карточки у …"),
                QStringLiteral("design-brief.description"), _ownWords);
    own->addWidget(_description);
    column->addWidget(_ownWords);
    // textChanged also follows changes made by code, so drawing has to go through setField(),
    // which blocks it.
    connect(_description, &QPlainTextEdit::textChanged, this,
            [this] { _state->setDescription(_description->toPlainText()); });

    // Lies outside _ownWords on purpose: the client's approval can be switched for a shared brief
    // too.
    _review = new QCheckBox(QStringLiteral("Бриф утверждает заказчик"), page);
    _review->setObjectName(QStringLiteral("design-brief.client-review"));
    column->addWidget(_review);
    column->addWidget(build::note(QStringLiteral(
        "Макеты соберутся только после его «Утвердить» по ссылке. Выключено — команда собирает макеты сразу.")));
    connect(_review, &QCheckBox::toggled, this,
            Telemetry::onValue<bool>(QStringLiteral("design-brief.client-review"),
                                     [this](bool on) { _state->setClientReview(on); }));
    column->addStretch(1);
    return page;
}

QWidget *DesignBriefDialog::examplesStep()
{
    auto *page = new QWidget();
    auto *column = new QVBoxLayout(page);
    column->addWidget(
        wrapped(QStringLiteral("Примеры дизайна, которые нравятся заказчику, логотип и готовые картинки "
                               "(фото товаров, команды). Подпишите, что именно в примере нравится — агент "
                               "смотрит на подпись не меньше, чем на картинку."),
                points(13)));
    auto *row = new QHBoxLayout();
    _shot = build::button(build::Button::Outlined, QStringLiteral("Снимок экрана"),
                          QStringLiteral("design-brief.ref.screenshot"), QStringLiteral("screenshot_monitor"));
    _file = build::button(build::Button::Outlined, QStringLiteral("Файл"), QStringLiteral("design-brief.ref.file"),
                          QStringLiteral("attach_file"));
    row->addWidget(_shot);
    row->addWidget(_file);
    row->addStretch(1);
    column->addLayout(row);
    // Both buttons lead to the same coroutine; the flag chooses between taking a screenshot and
    // picking a file.
    connect(_shot, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design-brief.ref.screenshot"), [this] {
                detach(addRef(true), this, QStringLiteral("design brief screenshot"));
            }));
    connect(_file, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design-brief.ref.file"), [this] {
                detach(addRef(false), this, QStringLiteral("design brief file"));
            }));
    _noRefs = build::label(QStringLiteral("Примеров пока нет"), TextStyle::BodyMedium, NolvaTokens::current().muted());
    _noRefs->setObjectName(QStringLiteral("design-brief.no-refs"));
    column->addWidget(_noRefs);
    _refsHost = new QWidget(page);
    // The cards are put in here by renderExamples(), which creates, updates and removes them by
    // reference id.
    _refs = new FlowLayout(_refsHost, 10, 10);
    column->addWidget(_refsHost);
    column->addStretch(1);
    return page;
}

// Creates the controls without values; renderPalette() fills them. Each handler changes the tokens
// in place and then calls tokensEdited(), because a change made through the tokens() reference has
// to be announced to the state separately.
QWidget *DesignBriefDialog::paletteStep()
{
    auto *page = new QWidget();
    auto *column = new QVBoxLayout(page);
    auto *intro = new QHBoxLayout();
    intro->addWidget(wrapped(QStringLiteral("ИИ предложит бриф и три палитры по описанию, примерам и материалам "
                                            "проекта. Выберите одну и поправьте, если нужно."),
                             points(13)),
                     1);
    intro->addWidget(aiButton(QStringLiteral("design-brief.propose.palette")));
    column->addLayout(intro);
    _paletteChipsHost = new QWidget(page);
    _paletteChips = new FlowLayout(_paletteChipsHost);
    column->addWidget(_paletteChipsHost);

    auto *colorsHost = new QWidget(page);
    auto *colors = new FlowLayout(colorsHost, 12, 8);
    // Limits the characters, not the length or form, so a colour can be typed bit by bit: "#",
    // "#3" and an empty field pass, a "g" is refused.
    static const QRegularExpression allowed(QStringLiteral("[#0-9a-fA-F]*"));
    for (const PaletteRole &role : DesignPalette::roles()) {
        auto *box = new QWidget(colorsHost);
        // The 30 px beside the 170 px field make room for the 22 px swatch and the gap.
        box->setFixedWidth(170 + 30);
        auto *col = new QVBoxLayout(box);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(build::label(role.label, TextStyle::LabelSmall));
        auto *line = new QHBoxLayout();
        auto *sw = new QLabel(box);
        sw->setFixedSize(22, 22);
        auto *edit = new QLineEdit(box);
        edit->setObjectName(QStringLiteral("design-brief.color.") + role.key);
        edit->setValidator(new QRegularExpressionValidator(allowed, edit));
        edit->setFixedWidth(170);
        line->addWidget(sw);
        line->addWidget(edit);
        col->addLayout(line);
        colors->addWidget(box);
        // renderPalette() walks the same list of roles and uses the found widgets without a check,
        // so every role needs its entry in both maps.
        _colorFields.insert(role.key, edit);
        _colorSwatches.insert(role.key, sw);
        // The handler outlives the loop, so it takes its own copy of the key.
        const QString key = role.key;
        // textEdited reports typing and not setText(), so a value written by renderPalette() does
        // not come back as an edit.
        connect(edit, &QLineEdit::textEdited, this, [this, key](const QString &value) {
            _state->tokens().setColor(key, value);
            _state->tokensEdited();
        });
    }
    column->addWidget(colorsHost);

    auto *fonts = new QHBoxLayout();
    // Captures by reference and is used just within this method. The boxes are returned empty, and
    // renderPalette() takes the zero count as the sign to fill them.
    auto fontBox = [&](const QString &label, const QString &name) {
        auto *col = new QVBoxLayout();
        col->addWidget(build::label(label, TextStyle::LabelMedium));
        auto *box = new QComboBox(page);
        box->setObjectName(name);
        col->addWidget(box);
        fonts->addLayout(col, 1);
        return box;
    };
    _headingFont = fontBox(QStringLiteral("Шрифт заголовков"), QStringLiteral("design-brief.font.heading"));
    _bodyFont = fontBox(QStringLiteral("Шрифт текста"), QStringLiteral("design-brief.font.body"));
    column->addLayout(fonts);
    connect(_headingFont, &QComboBox::activated, this,
            Telemetry::onArg<int>(QStringLiteral("design-brief.font"), [this](int i) {
                _state->tokens().setHeading(_headingFont->itemData(i).toString());
                _state->tokensEdited();
            }));
    connect(_bodyFont, &QComboBox::activated, this,
            Telemetry::onArg<int>(QStringLiteral("design-brief.font"), [this](int i) {
                _state->tokens().setBody(_bodyFont->itemData(i).toString());
                _state->tokensEdited();
            }));

    auto *shape = new QHBoxLayout();
    shape->addWidget(build::label(QStringLiteral("Скругление"), TextStyle::LabelMedium));
    _radius = new QSlider(Qt::Horizontal, page);
    _radius->setObjectName(QStringLiteral("design-brief.radius"));
    // One step stands for 2 px, so 0 to 12 covers 0 to 24 px. Step 5, for example, stores a radius
    // of 10.
    _radius->setRange(0, 12);
    // Qt's default page step of 10 would cross nearly the whole range with one click beside the
    // handle.
    _radius->setPageStep(1);
    shape->addWidget(_radius, 1);
    _radiusLabel = build::label(QString(), TextStyle::BodySmall);
    _radiusLabel->setObjectName(QStringLiteral("design-brief.radius.label"));
    shape->addWidget(_radiusLabel);
    // valueChanged also fires when code moves the slider. renderPalette() must block it, or
    // drawing a radius above the range would store the slider's maximum in its place.
    connect(_radius, &QSlider::valueChanged, this,
            Telemetry::onArg<int>(QStringLiteral("design-brief.radius"), [this](int step) {
                _state->tokens().setRadius(step * 2);
                _state->tokensEdited();
            }));
    // A button group is exclusive by default: checking one theme unchecks the other, and a click
    // on the chosen one cannot clear it.
    auto *themes = new QButtonGroup(page);
    _light = new QPushButton(QStringLiteral("Светлая"), page);
    _light->setObjectName(QStringLiteral("design-brief.theme.light"));
    _dark = new QPushButton(QStringLiteral("Тёмная"), page);
    _dark->setObjectName(QStringLiteral("design-brief.theme.dark"));
    for (auto [b, value] : {std::pair{_light, QStringLiteral("light")}, std::pair{_dark, QStringLiteral("dark")}}) {
        b->setCheckable(true);
        themes->addButton(b);
        shape->addWidget(b);
        connect(b, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("design-brief.theme"), [this, value] {
                    _state->tokens().setTheme(value);
                    _state->tokensEdited();
                }));
    }
    column->addLayout(shape);

    column->addWidget(build::label(QStringLiteral("Бриф для агента вёрстки"), TextStyle::LabelMedium));
    _briefText = field(6, 14, QStringLiteral("## Аудитория …  ## Настроение …  ## Что берём из примеров …"),
                       QStringLiteral("design-brief.brief-md"), page);
    column->addWidget(_briefText);
    // Fires for changes made by code as well, so renderPalette() writes this field through
    // setField() too.
    connect(_briefText, &QPlainTextEdit::textChanged, this,
            [this] { _state->setBriefText(_briefText->toPlainText()); });
    column->addStretch(1);
    return page;
}

QWidget *DesignBriefDialog::summaryStep()
{
    auto *page = new QWidget();
    // The page stays empty here; renderSummary() clears and refills this column whenever something
    // it shows has changed.
    _summaryColumn = new QVBoxLayout(page);
    return page;
}

// Shows the brief of the component chosen as source, read only. There are three results: just the
// hint while the briefs are on their way, a red warning when the source has no design, and
// otherwise its sample, texts and counts. The words page and the summary each build their own
// copy, since a widget has a single parent.
QWidget *DesignBriefDialog::sharedPreview(QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("design-brief.shared"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    const NolvaTokens t = NolvaTokens::current();
    const QString name = _state->sourceName();
    // This test has to come before hasDesign(): until the briefs arrive nothing can be said about
    // the source, and the warning below would appear too early.
    if (!_state->briefsReceived()) {
        column->addWidget(wrapped(sharedHint, points(12)));
        return box;
    }
    if (!_state->hasDesign(_state->source())) {
        auto *warn
            = wrapped(QStringLiteral("У компонента «%1» нет своего брифа — брать нечего. Выберите другой компонент "
                                     "или «Свой у этого компонента».")
                          .arg(name),
                      points(12), NolvaTokens::red());
        warn->setObjectName(QStringLiteral("design-brief.shared.missing"));
        column->addWidget(warn);
        return box;
    }
    const DesignBriefEntry entry = _state->briefOf(_state->source());
    const QString description = entry.description.trimmed();
    // An entry without tokens has no look to draw. The count line further down then says that
    // there is no palette yet.
    if (entry.hasTokens)
        column->addWidget(designSpecimen(entry.look, description, name, box));
    if (!description.isEmpty()) {
        column->addWidget(build::label(QStringLiteral("Описание словами"), TextStyle::LabelMedium));
        auto *l = wrapped(description, points(12));
        // Limits the preview to six lines: with a spacing of 16 that is 16 * 6 + 2 = 98 px. The
        // brief text below gets eight lines in the same way.
        l->setMaximumHeight(l->fontMetrics().lineSpacing() * 6 + 2);
        column->addWidget(l);
    }
    const QString md = entry.briefMd;
    if (!md.isEmpty()) {
        column->addWidget(build::label(QStringLiteral("Бриф"), TextStyle::LabelMedium));
        auto *l = wrapped(md, points(12));
        l->setMaximumHeight(l->fontMetrics().lineSpacing() * 8 + 2);
        column->addWidget(l);
    }
    // The parts are added in turn. Three examples without a palette in an approved brief give
    // "Примеров: 3 · палитры пока нет · утверждён заказчиком".
    QString line = QStringLiteral("Примеров: %1").arg(entry.refs);
    if (!entry.hasTokens)
        line += QStringLiteral(" · палитры пока нет");
    if (entry.status == QLatin1String("approved"))
        line += QStringLiteral(" · утверждён заказчиком");
    auto *count = wrapped(line, points(12), t.muted());
    count->setObjectName(QStringLiteral("design-brief.shared.count"));
    column->addWidget(count);
    column->addWidget(wrapped(sharedHint, points(12)));
    return box;
}

// ---- drawing ----

void DesignBriefDialog::render()
{
    // Brings all widgets in line with the state after any change. All four pages are updated,
    // hidden ones included, so moving to another page needs no special step.
    const bool loading = _state->loading();
    _wait->setVisible(loading);
    qobject_cast<QStackedWidget *>(_wait->parentWidget())->setCurrentWidget(loading ? _wait : _content);
    _stepLine->setText(loading ? QString() : _state->stepLine());
    const QList<BriefStep> steps = _state->steps();
    const int position = _state->position();
    // The position counts within the list of steps, while the id names the page in the stack. They
    // are kept apart so that the list may leave pages out: with just words and summary, position 1
    // would lead to page 3. The list must hold the position even during loading, since at() checks
    // no range in release builds.
    const BriefStep current = steps.at(position);
    _steps->setCurrentIndex(current.id);
    // render() runs on each change, so the last reported step is remembered and a step is sent to
    // telemetry when it is entered, not on each redraw. Nothing is reported during loading.
    if (!loading && _shownStep != current.id) {
        _shownStep = current.id;
        Telemetry::wizardStep(_state, QStringLiteral("design-brief"), current.key);
    }
    _error->setText(_state->error());
    _error->setVisible(!_state->error().isEmpty());
    _back->setVisible(position > 0);
    // Next and save share one place: save appears on the last step and next on those before it.
    const bool last = position == steps.size() - 1;
    _next->setVisible(!last);
    _save->setVisible(last);
    _save->setText(_state->busy() ? QStringLiteral("Сохраняю…") : QStringLiteral("Сохранить бриф"));
    _save->setEnabled(_state->saveEnabled());
    // Disabling both buttons during a proposal prevents a second one from being started on the
    // other page.
    for (QPushButton *b : _aiButtons) {
        b->setText(_state->proposing() ? QStringLiteral("Думаю…") : QStringLiteral("Сгенерировать ИИ"));
        b->setEnabled(!_state->proposing());
    }
    renderWords();
    renderExamples();
    renderPalette();
    renderSummary();
}

void DesignBriefDialog::renderWords()
{
    const QList<DesignComponent> sources = _state->sources();
    // The stamp holds id and label of each source, so a changed label rebuilds the list as well.
    // As long as it is equal the items stay untouched.
    QStringList parts;
    for (const DesignComponent &c : sources)
        parts << c.id + QLatin1Char('\t') + _state->sourceLabel(c);
    const QString stamp = parts.join(QLatin1Char('\n'));
    if (stamp != _sourcesStamp) {
        _sourcesStamp = stamp;
        const QSignalBlocker block(_sourceBox);
        _sourceBox->clear();
        // The first item carries an empty id, the same value the state uses for an own brief.
        _sourceBox->addItem(QStringLiteral("Свой у этого компонента"), QString());
        for (const DesignComponent &c : sources)
            _sourceBox->addItem(_state->sourceLabel(c), c.id);
    }
    {
        const QSignalBlocker block(_sourceBox);
        // findData() gives -1 for a source that is not in the list; max() turns that into 0, the
        // first item.
        _sourceBox->setCurrentIndex(std::max(0, _sourceBox->findData(_state->source())));
    }
    _sourceRow->setVisible(!sources.isEmpty());
    const bool shared = !_state->source().isEmpty();
    _ownWords->setVisible(!shared);
    _wordsShared->setVisible(shared);
    // Adds whether the briefs have arrived to the source id. For a source "c7" the stamp goes from
    // "c70" to "c71" on arrival, which replaces the bare hint by the full preview. Without a
    // source it is empty, and the old preview is cleared.
    const QString sharedStamp = shared ? _state->source() + QString::number(_state->briefsReceived()) : QString();
    if (sharedStamp != _sharedStamp) {
        _sharedStamp = sharedStamp;
        clear(_wordsSharedColumn);
        if (shared) {
            QWidget *preview = sharedPreview(_wordsShared);
            _wordsSharedColumn->addWidget(preview);
            // A child created after its parent has been shown starts hidden, so it is shown
            // explicitly.
            preview->show();
        }
    }
    _note->setText(_state->note());
    _note->setVisible(!_state->note().isEmpty());
    setField(_description, _state->description());
    {
        // toggled would otherwise pass the value just read from the state back to it as a choice
        // of the user.
        const QSignalBlocker block(_review);
        _review->setChecked(_state->clientReview());
    }
}

void DesignBriefDialog::renderExamples()
{
    // Matches the cards to the references by id: a new id gets a card, a known one keeps its card,
    // and a card whose id is gone is removed at the end. Title and note are set on creation alone;
    // picture and remove button are updated on each pass.
    const bool busy = _state->busy();
    const ScreenShot::Availability shot = ScreenShot::availability();
    _shot->setEnabled(!busy && shot.available && !_shooting);
    // The tooltip explains why screenshots are unavailable. A button disabled merely because of
    // running work gets none.
    _shot->setToolTip(shot.available ? QString() : shot.missingHint);
    _file->setEnabled(!busy);
    const QList<DesignRef> refs = _state->refs();
    _noRefs->setVisible(refs.isEmpty());
    QStringList ids;
    for (const DesignRef &ref : refs) {
        const QString id = ref.id;
        ids << id;
        QWidget *card = _refCards.value(id);
        if (!card) {
            card = new QFrame(_refsHost);
            card->setObjectName(QStringLiteral("design-brief.ref"));
            card->setProperty("ref", id);
            card->setFixedWidth(220);
            auto *col = new QVBoxLayout(card);
            auto *picture = new QLabel(card);
            picture->setObjectName(QStringLiteral("design-brief.ref.picture"));
            picture->setFixedHeight(120);
            picture->setAlignment(Qt::AlignCenter);
            col->addWidget(picture);
            col->addWidget(build::label(DesignBriefState::kindTitle(ref.kind), TextStyle::LabelMedium));
            auto *note = build::label(ref.note, TextStyle::BodySmall, NolvaTokens::current().muted(), true);
            note->setMaximumHeight(note->fontMetrics().lineSpacing() * 3 + 2);
            col->addWidget(note);
            auto *remove = build::iconButton(QStringLiteral("delete"), 18, NolvaTokens::red(), QStringLiteral("Убрать"),
                                             QStringLiteral("design-brief.ref.remove"));
            col->addWidget(remove, 0, Qt::AlignRight);
            // The card is the context of the connection, so the handler ends with the card. The
            // deletion itself is tied to the dialog and goes on if the card disappears meanwhile.
            connect(remove, &QToolButton::clicked, card,
                    Telemetry::on(QStringLiteral("design-brief.ref.remove"), [this, id] {
                        detach(_state->deleteRef(id), this, QStringLiteral("design brief remove"));
                    }));
            _refs->addWidget(card);
            card->show();
            _refCards.insert(id, card);
        }
        // Looked up on each pass because the thumbnail may become available after the card was
        // made.
        auto *picture = card->findChild<QLabel *>(QStringLiteral("design-brief.ref.picture"));
        const QString thumb = _state->thumbnail(id);
        const QPixmap pixmap = thumb.isEmpty() ? QPixmap() : QPixmap(thumb);
        if (!pixmap.isNull()) {
            // Scales until both sides cover 200 x 120 and cuts off the rest to the right or below.
            // A 400 x 200 picture becomes 240 x 120 and loses 40 px on the right.
            picture->setPixmap(
                pixmap.scaled(200, 120, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation).copy(0, 0, 200, 120));
            // Marks that a picture is in place, so a later pass with an empty or unreadable
            // thumbnail does not put the placeholder over it.
            picture->setProperty("loaded", true);
        } else if (!picture->property("loaded").toBool()) {
            picture->setText(QStringLiteral("🖼"));
        }
        if (auto *remove = card->findChild<QToolButton *>(QStringLiteral("design-brief.ref.remove")))
            remove->setEnabled(!busy);
    }
    for (auto it = _refCards.begin(); it != _refCards.end();) {
        if (!ids.contains(it.key())) {
            _refs->removeWidget(it.value());
            // The deletion waits for the event loop, so a card is not destroyed within a signal of
            // its own remove button. erase() returns the next entry, hence the loop without a step
            // of its own.
            it.value()->deleteLater();
            it = _refCards.erase(it);
        } else {
            ++it;
        }
    }
}

void DesignBriefDialog::renderPalette()
{
    const DesignTokens &tokens = _state->tokens();
    const QList<BriefPalette> palettes = _state->palettes();
    // The chips are rebuilt only when the list of palettes differs from the one shown. Editing a
    // colour leaves them standing.
    if (palettes != _shownPalettes) {
        _shownPalettes = palettes;
        clear(_paletteChips);
        for (int i = 0; i < palettes.size(); ++i) {
            // Each handler keeps its own copy of the palette, so a chip applies exactly what it
            // shows, whatever happens to the list.
            const BriefPalette p = palettes.at(i);
            auto *chip = new QPushButton(_paletteChipsHost);
            chip->setObjectName(QStringLiteral("design-brief.palette"));
            auto *row = new QHBoxLayout(chip);
            row->setContentsMargins(10, 4, 10, 4);
            const QString name = p.name.isEmpty() ? QStringLiteral("Палитра") : p.name;
            row->addWidget(build::label(name, TextStyle::LabelMedium));
            // At most four dots: six swatches show the first four, two show both.
            for (const QString &v : p.swatches.mid(0, 4)) {
                auto *dot = new QLabel(chip);
                dot->setFixedSize(10, 10);
                dot->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 5px; }")
                                       .arg(colorCss(v, QStringLiteral("transparent"))));
                row->addWidget(dot);
            }
            chip->setMinimumHeight(30);
            // A QPushButton works out its size from its text and icon, which are empty here, and
            // ignores the layout inside. The width is therefore taken from the row.
            chip->setMinimumWidth(row->sizeHint().width());
            _paletteChips->addWidget(chip);
            chip->show();
            connect(chip, &QPushButton::clicked, this,
                    Telemetry::onArg<bool>(QStringLiteral("design-brief.palette"),
                                           [this, p](bool) { _state->applyPalette(p); }));
        }
    }
    _paletteChipsHost->setVisible(!_state->palettes().isEmpty());
    for (const PaletteRole &role : DesignPalette::roles()) {
        QLineEdit *edit = _colorFields.value(role.key);
        const QString value = tokens.color(role.key);
        // setText() would move the cursor to the end. Skipping equal values keeps it in place
        // while the user types in the middle of a colour.
        if (edit->text() != value) {
            const QSignalBlocker block(edit);
            edit->setText(value);
        }
        // The swatch follows on each pass and is transparent as long as the value cannot be read
        // as a colour.
        _colorSwatches.value(role.key)->setStyleSheet(
            QStringLiteral("QLabel { background: %1; border: 1px solid #D9D9E3; border-radius: 4px; }")
                .arg(colorCss(value, QStringLiteral("transparent"))));
    }
    // The count covers the first drawing: an empty box returns an empty string as data, which
    // would equal an empty font and leave the box unfilled.
    if (_headingFont->currentData().toString() != tokens.heading() || _headingFont->count() == 0)
        fillFonts(_headingFont, tokens.heading());
    if (_bodyFont->currentData().toString() != tokens.body() || _bodyFont->count() == 0)
        fillFonts(_bodyFont, tokens.body());
    // Turns pixels into slider steps: a radius of 10 gives step 5, and 30 gives 15, cut to 12.
    const int step = std::clamp(int(std::lround(tokens.radius() / 2)), 0, 12);
    if (_radius->value() != step && DesignTokens::roundedRadius(tokens.radius()) <= 24) {
        const QSignalBlocker block(_radius);
        _radius->setValue(step);
    } else if (DesignTokens::roundedRadius(tokens.radius()) > 24) {
        const QSignalBlocker block(_radius);
        _radius->setValue(12);
    }
    _radiusLabel->setText(QStringLiteral("%1 px").arg(DesignTokens::roundedRadius(tokens.radius())));
    // Whatever is not "dark" counts as light. No blocker is needed, since the handlers listen to
    // clicked, which setChecked() does not emit.
    _light->setChecked(tokens.theme() != QLatin1String("dark"));
    _dark->setChecked(tokens.theme() == QLatin1String("dark"));
    setField(_briefText, _state->briefText());
}

void DesignBriefDialog::renderSummary()
{
    // Rebuilds the summary from scratch, but only when something it shows has changed.
    const bool shared = !_state->source().isEmpty();
    const DesignLook look = _state->look();
    // The stamp and the look together must cover what the page displays; a new value shown below
    // has to be added here, or the page would keep its old content. The number of references is
    // enough, as the page gives just their count.
    const QString stamp = _state->tokens().theme() + QLatin1Char('\n') + _state->source()
        + QString::number(_state->briefsReceived()) + QString::number(_state->clientReview())
        + _state->description().trimmed() + QString::number(_state->refs().size());
    if (stamp == _summaryStamp && look == _summaryLook)
        return;
    _summaryStamp = stamp;
    _summaryLook = look;
    clear(_summaryColumn);
    QWidget *page = _summaryColumn->parentWidget();
    // A shared brief shows the source's preview. The reminder about losing the approval belongs to
    // an own brief and is left out there.
    if (shared) {
        _summaryColumn->addWidget(sharedPreview(page));
        if (_state->clientReview())
            _summaryColumn->addWidget(wrapped(QStringLiteral("Бриф утверждает заказчик."), points(12)));
    } else {
        _summaryColumn->addWidget(designSpecimen(look, _state->description().trimmed(), _state->componentName(), page));
        QString line = QStringLiteral("Примеров: %1. Тема: %2. ")
                           .arg(QString::number(_state->refs().size()),
                                _state->tokens().theme() == QLatin1String("dark") ? QStringLiteral("тёмная")
                                                                                  : QStringLiteral("светлая"));
        if (_state->clientReview())
            line += QStringLiteral("Бриф утверждает заказчик — после сохранения отправьте ему ссылку.");
        auto *l = wrapped(line, points(12));
        l->setObjectName(QStringLiteral("design-brief.summary"));
        _summaryColumn->addWidget(l);
        _summaryColumn->addWidget(
            wrapped(QStringLiteral("Правка брифа после утверждения снимает утверждение: заказчик утверждал другое."),
                    points(12)));
    }
    // clear() takes the stretch away with the widgets, so it is added again on each rebuild.
    _summaryColumn->addStretch(1);
}

// ---- actions ----

QCoro::Task<void> DesignBriefDialog::addRef(bool screenshot)
{
    // The dialog can be closed and destroyed during each wait below, so the waits go through the
    // guard bound to it.
    CoGuard guard(this);
    std::optional<QString> file;
    try {
        if (screenshot) {
            // One picker at a time.
            _shooting = true;
            // _shooting belongs to the dialog and not to the state, so setting it signals no
            // change. The examples are redrawn by hand to lock the button, and again afterwards to
            // release it.
            renderExamples();
            auto taking = DesignBriefState::screenshot();
            file = co_await guard(taking);
            _shooting = false;
            renderExamples();
        } else {
            auto picking = NativePicker::pickFile();
            file = co_await guard(picking);
        }
    } catch (const ContextGone &) {
        // Passed on before the general handler, because that one uses members of a dialog that may
        // no longer exist.
        throw;
    } catch (...) {
        // Other errors also need this check before members are touched. The flag is then reset, or
        // the screenshot button would stay locked; the attempt ends like a cancelled one.
        guard.check();
        _shooting = false;
        renderExamples();
        co_return;
    }
    guard.check();
    // No file or an empty path means that nothing was chosen.
    if (!file || file->isEmpty())
        co_return;
    auto asking = askKind(*file);
    const auto answer = co_await guard(asking);
    // Cancelling the question drops the picture; nothing has been handed to the state up to this
    // point.
    if (!answer)
        co_return;
    auto adding = _state->addRef(*file, answer->first, answer->second);
    co_await guard(adding);
}

// Asks what a picture is and what is liked about it. Returns the pair (kind, note), where the note
// may be empty, or nothing unless the user confirmed with the add button.
QCoro::Task<std::optional<std::pair<QString, QString>>> DesignBriefDialog::askKind(QString file)
{
    const CoGuard guard(this);
    auto *d = new QDialog(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setObjectName(Telemetry::dialog(QStringLiteral("design-ref-kind")));
    d->setWindowTitle(QStringLiteral("Что это за картинка"));
    d->setFixedWidth(460);
    auto *column = new QVBoxLayout(d);
    column->addWidget(build::label(QStringLiteral("Что это за картинка"), TextStyle::TitleMedium));
    auto *picture = new QLabel(d);
    picture->setFixedHeight(160);
    picture->setAlignment(Qt::AlignCenter);
    const QPixmap pixmap(file);
    // A file that cannot be loaded as a picture leaves the area empty, and the question can still
    // be answered. An 800 x 400 picture is shown at 320 x 160.
    if (!pixmap.isNull())
        picture->setPixmap(pixmap.scaledToHeight(160, Qt::SmoothTransformation));
    column->addWidget(picture);
    auto *kinds = new QHBoxLayout();
    auto *group = new QButtonGroup(d);
    // The choice is shared between the button handlers and this coroutine. It outlives the dialog,
    // which deletes itself on closing, so it can still be read at the end. The starting value also
    // decides which button is checked first.
    auto kind = std::make_shared<QString>(QStringLiteral("example"));
    for (const auto &[value, label] : {std::pair{QStringLiteral("example"), QStringLiteral("Пример")},
                                       std::pair{QStringLiteral("logo"), QStringLiteral("Логотип")},
                                       std::pair{QStringLiteral("generated"), QStringLiteral("Картинка для макета")}}) {
        auto *b = new QPushButton(label, d);
        b->setObjectName(QStringLiteral("design-ref-kind.kind.") + value);
        b->setCheckable(true);
        b->setChecked(value == *kind);
        group->addButton(b);
        kinds->addWidget(b);
        // The handler runs long after the loop has ended, so it captures a copy.
        const QString v = value;
        connect(b, &QPushButton::clicked, d,
                Telemetry::on(QStringLiteral("design-ref-kind.kind"), [kind, v] { *kind = v; }));
    }
    column->addLayout(kinds);
    column->addWidget(build::label(QStringLiteral("Что в ней нравится"), TextStyle::LabelMedium));
    auto *note = field(2, 4, QStringLiteral("Например: крупные фото и воздух, но цвета слишком холодные"),
                       QStringLiteral("design-ref-kind.note"), d);
    column->addWidget(note);
    note->setFocus();
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("design-ref-kind.cancel"));
    auto *add = build::button(build::Button::Filled, QStringLiteral("Добавить"), QStringLiteral("design-ref-kind.add"));
    buttons->addWidget(cancel);
    buttons->addWidget(add);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    connect(add, &QPushButton::clicked, d, Telemetry::on(QStringLiteral("design-ref-kind.add"), [d] { d->accept(); }));
    QString noteText;
    // The note is read in the callback, while its field still exists; after the wait the dialog
    // may already be deleted. The target variable lives in the suspended coroutine, so the
    // reference stays valid.
    auto waiting = awaitDialog(d, [&noteText, note](QDialog *, int) { noteText = note->toPlainText().trimmed(); });
    const DialogEnd end = co_await guard(waiting);
    // A dialog destroyed without an answer counts as cancelled.
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return std::pair{*kind, noteText};
}

QCoro::Task<void> DesignBriefDialog::save()
{
    CoGuard guard(this);
    auto saving = _state->save();
    const bool saved = co_await guard(saving);
    // The dialog closes just after a successful save. Otherwise it stays open with the input kept,
    // and an error set in the state is drawn by render().
    if (saved)
        accept();
}

QCoro::Task<bool> showDesignBrief(QWidget *context, QString componentId, QString componentName,
                                  QList<DesignComponent> others, Project project)
{
    // The dialog is created on the heap because it has to outlive this call up to its closing,
    // after which it deletes itself. The pointer is not used after the wait; the answer comes from
    // the returned end alone.
    auto *dialog = new DesignBriefDialog(std::move(project), std::move(componentId), std::move(componentName),
                                         std::move(others), context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto waiting = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(waiting);
    // True means that the brief was saved, since accept() is called in save() after success.
    // Cancelling, closing and destruction together with the context give false.
    co_return !end.deleted && end.code == QDialog::Accepted;
}
