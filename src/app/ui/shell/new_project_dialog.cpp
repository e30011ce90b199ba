/*
 * Turns a project's name and options into a create request, through a modal form and two slug
 * builders. The workgroup, flow, source, team, error and progress live in the view state; the
 * name, slug and idea stay in their widgets until create() reads them. A selection goes to the
 * state, and the state's changed() signal leads to refresh(), which redraws the form from it. The
 * slug follows the name until the user edits the slug. The constructor builds the widgets,
 * connects the state and then starts loading. A successful creation accepts the dialog, and
 * showNewProjectDialog() hands the id to its caller.
 */
#include "ui/shell/new_project_dialog.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/account/account.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/error_notice.h"
#include "ui/common/telemetry_watch.h"
#include "ui/shell/shell_icons.h"
#include "ui/shell/shell_telemetry.h"
#include "ui/shell/spoken_idea.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Looks up one lowercase Cyrillic letter; one letter may give several Latin ones, as "щ" gives
// "sch". A character without an entry gives the marker "\x01", which callers must test for before
// using the result. Uppercase letters have no entry, so callers lowercase the text first.
QString translit(QChar c)
{
    // Built once, on the first call, and shared by later ones.
    static const QHash<QChar, QString> table = [] {
        QHash<QChar, QString> t;
        const QString from = QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюя");
        // Paired with the letters above by position: adding or removing an entry in one list
        // without the other shifts the later pairs, or makes the loop read past the end of the
        // shorter list.
        const QStringList to
            = {"a", "b", "v", "g", "d", "e", "e", "zh", "z",  "i",   "y", "k", "l", "m", "n",  "o", "p",
               "r", "s", "t", "u", "f", "h", "c", "ch", "sh", "sch", "",  "y", "",  "e", "yu", "ya"};
        for (int i = 0; i < from.size(); ++i)
            t.insert(from.at(i), to.at(i));
        return t;
    }();
    return table.value(c, QStringLiteral("\x01"));
}

// Tests ASCII ranges on purpose of the slug alphabet; QChar::isLetterOrNumber() would also let
// through letters and digits of other scripts.
bool latinOrDigit(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Ids are compared and sent as text; a numeric id as its decimal text.
QLabel *note(const QString &text)
{
    return build::note(text);
}

// Shown under the two flow buttons, one text for each flow. The account text further down stands
// alone, for accounts that get no choice.
const QString expressNote
    = QStringLiteral("Интервью → бриф → прототип и макет → «Собрать»: агент собирает продукт на этой машине, его сразу "
                     "показывают заказчику; "
                     "правки — новой версией. BRD, FRS и SRS пишутся черновиками в фоне, согласований нет.");
const QString classicNote = QStringLiteral(
    "Документы BRD, FRS и SRS с утверждением заказчика, ворота этапов, смета, разработка по эпикам с ревью.");
const QString expressAccountNote = QStringLiteral("Проект ведётся экспрессом: интервью → бриф → прототип и макет → "
                                                  "«Собрать» — агент собирает продукт на этой машине, "
                                                  "его сразу показывают заказчику.");

} // namespace

// Builds a finished slug from a whole name: "Мой сайт 2" becomes "moy-sayt-2". Unlike slugInput(),
// it turns every unknown character into a hyphen and leaves none at the end. A name made of
// punctuation alone gives an empty slug.
QString slugFromName(const QString &name)
{
    const QString lower = name.toLower();
    QString out;
    for (const QChar c : lower) {
        const QString t = translit(c);
        if (t != QStringLiteral("\x01"))
            out += t;
        else if (latinOrDigit(c))
            out += c;
        else
            out += QLatin1Char('-');
    }
    // Runs of hyphens shrink to one, so "a - b" gives "a-b" rather than "a---b". This must come
    // before the trimming below, which removes a single hyphen at each end and relies on there
    // being no more.
    QString collapsed;
    for (const QChar c : std::as_const(out))
        if (!(c == QLatin1Char('-') && collapsed.endsWith(QLatin1Char('-'))))
            collapsed += c;
    if (collapsed.startsWith(QLatin1Char('-')))
        collapsed.remove(0, 1);
    if (collapsed.endsWith(QLatin1Char('-')))
        collapsed.chop(1);
    // The cut can land just after a hyphen inside the text, so the end is checked again. One chop
    // is enough, since no two hyphens are adjacent by now.
    if (collapsed.size() > 30) {
        collapsed.truncate(30);
        if (collapsed.endsWith(QLatin1Char('-')))
            collapsed.chop(1);
    }
    return collapsed;
}

// Filters a slug while it is still being typed, so it keeps a trailing hyphen: removing it would
// make "my-shop" impossible to type. Separators become hyphens and other unknown characters
// vanish: "A b_!" gives "a-b-". Filtering a result again leaves it unchanged, which create() uses
// as its validity test.
QString slugInput(const QString &text)
{
    const QString lower = text.toLower();
    QString out;
    // Skips a hyphen at the start or after another hyphen. It looks at the output rather than the
    // input, so the rule also holds when a dropped character stood between two separators: "a-!-b"
    // gives "a-b".
    const auto append = [&out](const QString &piece) {
        for (const QChar c : piece) {
            if (c == QLatin1Char('-') && (out.isEmpty() || out.endsWith(QLatin1Char('-'))))
                continue;
            out += c;
        }
    };
    for (const QChar c : lower) {
        const QString t = translit(c);
        if (t != QStringLiteral("\x01"))
            append(t);
        else if (latinOrDigit(c))
            append(QString(c));
        else if (c == QLatin1Char('-') || c.isSpace() || c == QLatin1Char('.') || c == QLatin1Char('_')
                 || c == QLatin1Char('/'))
            append(QStringLiteral("-"));
    }
    if (out.size() > 30)
        out.truncate(30);
    return out;
}

// Finds the new caret by filtering the text to the left of it and taking the length of the result.
// Typing "щ" in front of "it" gives "щit" with the caret at 1; the text becomes "schit" and the
// caret 3, just after the inserted letters.
std::pair<QString, int> SlugInputFormatter::formatEditUpdate(const QString &, const QString &newValue, int caret)
{
    const QString filtered = slugInput(newValue);
    if (filtered == newValue)
        return {newValue, caret};
    // The caret is clamped to the text before it is used as a length, because QString::left()
    // returns the whole string for a negative one.
    const int before = slugInput(newValue.left(qBound(0, caret, int(newValue.size())))).size();
    return {filtered, qMin(before, int(filtered.size()))};
}

// Rewrites the text and caret in place, which QValidator allows, and QLineEdit takes over the
// changed values. The answer is Acceptable in every case, so a keystroke is converted or dropped
// by the filter rather than refused as a whole.
QValidator::State SlugInputFormatter::validate(QString &input, int &pos) const
{
    const auto [text, caret] = formatEditUpdate(QString(), input, pos);
    input = text;
    pos = caret;
    return Acceptable;
}

// ---- Dialog ----

NewProjectDialog::NewProjectDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("new-project"));
    setWindowTitle(QStringLiteral("Новый проект"));
    setModal(true);
    _state = new NewProjectViewState(this);
    const NolvaTokens tokens = NolvaTokens::current();

    auto *outer = new QVBoxLayout(this);
    auto *heading = build::label(QStringLiteral("Новый проект"), TextStyle::HeadlineSmall);
    outer->addWidget(heading);
    auto *scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *form = new QWidget();
    // The fixed width keeps wrapped notes from widening the form; the scroll area's minimum is 20
    // pixels larger, which leaves room beside the form for a vertical scroll bar.
    form->setFixedWidth(620);
    scroll->setWidget(form);
    scroll->setMinimumWidth(640);
    outer->addWidget(scroll, 1);
    auto *column = new QVBoxLayout(form);
    column->setSpacing(8);

    _workgroupLabel = new QLabel(QStringLiteral("Команда-владелец"));
    column->addWidget(_workgroupLabel);
    _workgroupBox = new QComboBox();
    _workgroupBox->setObjectName(QStringLiteral("new-project.workgroup"));
    // activated() comes from a user's choice, not from clear() or setCurrentIndex(). refresh() can
    // therefore rebuild the boxes without writing a selection back to the state;
    // currentIndexChanged() would break that. The same holds for the source and team boxes.
    connect(_workgroupBox, &QComboBox::activated, this, [this](int index) {
        shell_telemetry::tap(QStringLiteral("new-project.workgroup"));
        selectWorkgroup(_workgroupBox->itemData(index).toString());
    });
    column->addWidget(_workgroupBox);

    column->addWidget(new QLabel(QStringLiteral("Название")));
    _name = new QLineEdit();
    _name->setObjectName(QStringLiteral("new-project.name"));
    connect(_name, &QLineEdit::textChanged, this, &NewProjectDialog::onName);
    column->addWidget(_name);

    column->addWidget(new QLabel(QStringLiteral("Слаг (адрес проекта)")));
    _slug = new QLineEdit();
    _slug->setObjectName(QStringLiteral("new-project.slug"));
    _slug->setValidator(new SlugInputFormatter(_slug));
    // textEdited() is not sent for setText(), so the slug that onName() fills in does not count as
    // the user's own. After a real edit the flag stays set for the life of the dialog, even if the
    // user empties the field.
    connect(_slug, &QLineEdit::textEdited, this, [this] { _slugTouched = true; });
    column->addWidget(_slug);
    column->addWidget(
        note(QStringLiteral("Строчные латинские, цифры и дефис, 3–30 символов; станет доменом и потом не меняется")));

    // Both forms of the flow block exist; the account decides which shows,
    // also when the refresh at opening changes it.
    _expressNote = Row(8)
                       .add(build::icon(shellIconName(ShellIcon::Bolt), 16, NolvaTokens::amber()), 0, Qt::AlignTop)
                       .add(note(expressAccountNote), 1)
                       .widget();
    _expressNote->setObjectName(QStringLiteral("new-project.flow.express-note"));
    column->addWidget(_expressNote);
    _flowHeading = build::label(QStringLiteral("Как ведём проект"), TextStyle::TitleSmall);
    column->addWidget(_flowHeading);
    _flowChoice = new QWidget();
    auto *segments = new QHBoxLayout(_flowChoice);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    _classic = new QPushButton(QStringLiteral("Основной процесс"));
    _classic->setObjectName(QStringLiteral("new-project.flow.classic"));
    _express = new QPushButton(QStringLiteral("Экспресс"));
    _express->setObjectName(QStringLiteral("new-project.flow.express"));
    for (QPushButton *button : {_classic, _express}) {
        // Nothing here makes the two buttons exclusive; refresh() sets the checked look of both
        // from the state's flow.
        button->setCheckable(true);
        segments->addWidget(button);
    }
    connect(_classic, &QPushButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("new-project.flow"), QStringLiteral("classic"));
        setFlow(QStringLiteral("classic"));
    });
    connect(_express, &QPushButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("new-project.flow"), QStringLiteral("express"));
        setFlow(QStringLiteral("express"));
    });
    column->addWidget(_flowChoice);
    _flowNote = note(QString());
    column->addWidget(_flowNote);

    _sourceLabel = new QLabel(QStringLiteral("Основа проекта"));
    column->addWidget(_sourceLabel);
    _sourceBox = new QComboBox();
    _sourceBox->setObjectName(QStringLiteral("new-project.clone"));
    connect(_sourceBox, &QComboBox::activated, this, [this](int index) {
        shell_telemetry::tap(QStringLiteral("new-project.clone"));
        selectSource(_sourceBox->itemData(index).toString());
    });
    column->addWidget(_sourceBox);
    _copyNote = build::label(
        QStringLiteral(
            "Скопируется всё: документы (черновиками — подписывает заказчик нового проекта), макеты, план, компоненты, "
            "базы и "
            "задачи инфраструктуры, репозиторий с историей. Чат, встречи, записи и участники остаются у исходного. "
            "Проект "
            "начнёт с интервью — только про отличия."),
        TextStyle::BodySmall, {}, true);
    _copyNote->setObjectName(QStringLiteral("new-project.clone.note"));
    _copyNote->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 8px;")
                                 .arg(NolvaTokens::css(tokens.primarySoft())));
    column->addWidget(_copyNote);

    _ideaHeading = build::label(QString(), TextStyle::TitleSmall);
    _ideaHeading->setFont(
        Typography::font(TextStyle::TitleSmall, Typography::spec(TextStyle::TitleSmall).pixelSize, QFont::Bold));
    _ideaNote = note(QString());
    _idea = new QPlainTextEdit();
    _idea->setObjectName(QStringLiteral("new-project.idea"));
    const int line = _idea->fontMetrics().lineSpacing();
    // Between 5 and 12 lines of text plus 12 pixels: with a line spacing of 16 pixels, from 92 to
    // 204. Longer text scrolls inside the field.
    _idea->setMinimumHeight(line * 5 + 12);
    _idea->setMaximumHeight(line * 12 + 12);
    // Spoken text is added after what is already in the field, with a blank line between, so
    // typing and several recordings can be combined. setPlainText() replaces the whole document
    // and with it the undo history.
    _spoken = new SpokenIdea([this](const QString &text) {
        const QString current = _idea->toPlainText().trimmed();
        _idea->setPlainText(current.isEmpty() ? text : current + QStringLiteral("\n\n") + text);
    });
    // Recording and transcribing affect whether the create button is enabled. The first test
    // covers signals sent before that button exists, the second those sent while refresh() itself
    // is running, which would otherwise enter it again.
    connect(_spoken, &SpokenIdea::stateChanged, this, [this] {
        if (_createButton && !_filling)
            refresh();
    });
    Card ideaBox(QStringLiteral("new-project.idea.box"));
    ideaBox.fill(tokens.subtle()).border(tokens.border()).radius(10).inset(12).spacing(6);
    ideaBox.add(_ideaHeading).add(_ideaNote).add(_spoken).add(_idea);
    column->addWidget(ideaBox.frame());

    _teamLabel = new QLabel(QStringLiteral("Команда на проект"));
    column->addWidget(_teamLabel);
    _teamBox = new QComboBox();
    _teamBox->setObjectName(QStringLiteral("new-project.team"));
    connect(_teamBox, &QComboBox::activated, this, [this](int index) {
        shell_telemetry::tap(QStringLiteral("new-project.team"));
        selectTeam(_teamBox->itemData(index).toString());
    });
    column->addWidget(_teamBox);

    column->addStretch(1);

    // Beside the buttons, outside the scrolling form: always in view.
    _errorLabel = build::label(QString(), TextStyle::BodyMedium, NolvaTokens::red(), true);
    _errorLabel->setObjectName(QStringLiteral("new-project.error"));
    _errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    outer->addWidget(_errorLabel);

    auto *actions = new QHBoxLayout();
    actions->addStretch(1);
    _cancel = new QPushButton(QStringLiteral("Отмена"));
    _cancel->setObjectName(QStringLiteral("new-project.cancel"));
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(_cancel);
    _createButton = new QPushButton();
    _createButton->setObjectName(QStringLiteral("new-project.create"));
    // Enter in a one-line field presses this button.
    _createButton->setDefault(true);
    connect(_createButton, &QPushButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("new-project.create"));
        detach(create(), this, QStringLiteral("creating a project"));
    });
    actions->addWidget(_createButton);
    outer->addLayout(actions);

    _name->setFocus();
    // Connected before start() is called, because a QCoro task runs at once up to its first
    // suspension and may signal before the call returns. The direct refresh() gives the headings,
    // notes and create button their first texts, as they were built empty.
    connect(_state, &NewProjectViewState::changed, this, &NewProjectDialog::refresh);
    connect(_state, &NewProjectViewState::sourcesLoaded, this, &NewProjectDialog::sourcesLoaded);
    refresh();
    detach(_state->start(), this, QStringLiteral("opening the new-project dialog"));
}

NewProjectDialog::~NewProjectDialog() = default;

void NewProjectDialog::onName(const QString &name)
{
    // Lifting the validator does not destroy it, since the slug field is its parent.
    // slugFromName() gives text that slugInput() would leave unchanged, so the filter finds
    // nothing to correct once it is back.
    if (!_slugTouched) {
        // Set directly, not through the typing filter.
        const QValidator *validator = _slug->validator();
        _slug->setValidator(nullptr);
        _slug->setText(slugFromName(name));
        _slug->setValidator(validator);
    }
}

// Like the three setters below, this changes the state and leaves the widgets alone; they are
// redrawn when the state emits changed(). Code can call it directly with an id, without going
// through the box.
void NewProjectDialog::selectWorkgroup(const QString &id)
{
    _state->selectWorkgroup(id);
}

void NewProjectDialog::selectTeam(const QString &id)
{
    _state->selectTeam(id);
}

void NewProjectDialog::selectSource(const QString &id)
{
    _state->selectSource(id);
}

void NewProjectDialog::setFlow(const QString &flow)
{
    _state->setFlow(flow);
}

// Redraws the form from the state and rebuilds the boxes from scratch, so nothing kept only in a
// box survives. The name, slug and idea texts are not touched, which lets it run while the user is
// typing.
void NewProjectDialog::refresh()
{
    // Held until the end, because setCreating() below may make the recorder signal a state change,
    // and its handler calls refresh().
    _filling = true;
    const QList<Workgroup> workgroups = _state->workgroups();
    const QList<ProjectSource> sources = _state->sources();
    const QList<WorkgroupTeam> teams = _state->teams();
    const QString flow = _state->flow();
    const bool creating = _state->creating();
    const QString error = _state->error();
    // With fewer than two workgroups there is nothing to choose, so the box is hidden; create()
    // takes the workgroup from the state, not from here.
    _workgroupLabel->setVisible(workgroups.size() >= 2);
    _workgroupBox->setVisible(workgroups.size() >= 2);
    _workgroupBox->clear();
    for (const Workgroup &group : workgroups)
        _workgroupBox->addItem(group.name, group.id);
    // An id that is not in the list gives -1, which leaves the box without a selection. The source
    // and team boxes instead fall back to row 0, their "none" entry with an empty id.
    _workgroupBox->setCurrentIndex(_workgroupBox->findData(_state->workgroup()));

    // Read again at each refresh, so a change in the account's express flag switches between the
    // fixed note and the choice of flow.
    const bool choice = !Account::instance()->express();
    _expressNote->setVisible(!choice);
    _flowHeading->setVisible(choice);
    _flowChoice->setVisible(choice);
    _flowNote->setVisible(choice);
    _classic->setChecked(flow == QLatin1String("classic"));
    _express->setChecked(flow == QLatin1String("express"));
    _classic->setEnabled(!creating);
    _express->setEnabled(!creating);
    _flowNote->setText(flow == QLatin1String("express") ? expressNote : classicNote);

    _sourceLabel->setVisible(!sources.isEmpty());
    _sourceBox->setVisible(!sources.isEmpty());
    _sourceBox->clear();
    _sourceBox->addItem(QStringLiteral("С нуля"), QString());
    for (const ProjectSource &source : sources) {
        // The two-argument arg() fills both places in one pass, so a "%2" inside a project's name
        // stays as text.
        const QString text = QStringLiteral("Копия «%1» (%2)").arg(source.name, source.slug);
        // Cut to 560 pixels so that a long name fits the 620-pixel form. The id kept beside the
        // text identifies the project, so the shortening loses nothing.
        _sourceBox->addItem(_sourceBox->fontMetrics().elidedText(text, Qt::ElideRight, 560), source.id);
    }
    _sourceBox->setCurrentIndex(qMax(0, _sourceBox->findData(_state->source())));
    // An empty source id means starting from nothing; any other switches the note, headings, hint
    // and button to their copy wording.
    const bool copying = !_state->source().isEmpty();
    _copyNote->setVisible(copying);
    _ideaHeading->setText(copying ? QStringLiteral("Чем отличается от «%1»").arg(_state->sourceName())
                                  : QStringLiteral("Идея проекта"));
    _ideaNote->setText(
        copying
            ? QStringLiteral("Ляжет в нулевой документ копии разделом «Чем отличается» — интервью пойдёт по этим "
                             "отличиям и поправит скопированные документы. Можно записать словами заказчика.")
            : QStringLiteral("Ляжет нулевым документом — с него агент начнёт интервью. Можно записать словами "
                             "заказчика на встрече: расшифровка появится в поле, и её можно поправить до создания."));
    _idea->setPlaceholderText(
        copying ? QStringLiteral("Другой заказчик, другие правила, что добавить или убрать")
                : QStringLiteral("Что делаем, для кого и зачем — своими словами или словами заказчика"));

    _teamLabel->setVisible(!teams.isEmpty());
    _teamBox->setVisible(!teams.isEmpty());
    _teamBox->clear();
    _teamBox->addItem(QStringLiteral("Без команды"), QString());
    for (const WorkgroupTeam &team : teams)
        _teamBox->addItem(team.name, team.id);
    _teamBox->setCurrentIndex(qMax(0, _teamBox->findData(_state->team())));

    _errorLabel->setVisible(!error.isEmpty());
    _errorLabel->setText(error);
    _cancel->setEnabled(!creating);
    // A transcript still on its way would land in the idea field after create() had read it, so
    // the button waits for it.
    const bool recordingBusy = _spoken && (_spoken->recording() || _spoken->transcribing());
    if (creating)
        _createButton->setText(copying ? QStringLiteral("Копирую…") : QStringLiteral("Создаю…"));
    else
        _createButton->setText(copying ? QStringLiteral("Создать копию") : QStringLiteral("Создать проект"));
    _createButton->setEnabled(!creating && !recordingBusy);
    if (_spoken)
        _spoken->setCreating(creating);
    _filling = false;
}

void NewProjectDialog::reject()
{
    // Escape and the window's close button are "Отмена": not while creating,
    // or the recording upload after the creation would be skipped.
    if (_state->creating())
        return;
    QDialog::reject();
}

// Checks the input, asks the state to create the project and closes the dialog on success. Refused
// input leaves a message in the state and the form open for correction.
QCoro::Task<void> NewProjectDialog::create()
{
    const CoGuard guard(this);
    // Covers direct calls too, which the disabled button cannot stop.
    if (_state->creating())
        co_return;
    const QString name = _name->text().trimmed();
    if (name.isEmpty() || _state->workgroup().isEmpty()) {
        _state->setError(QStringLiteral("Заполните название проекта"));
        co_return;
    }
    // The typing filter allows a hyphen at the end, so it is taken off here: "my-shop-" is sent as
    // "my-shop". An empty slug passes the check below and goes to the state as it is.
    QString slug = _slug->text().trimmed();
    while (slug.endsWith(QLatin1Char('-')))
        slug.chop(1);
    // The typed slug went through the filter; a slug that still is not one is refused here.
    if (!slug.isEmpty() && slugInput(slug) != slug) {
        _state->setError(QStringLiteral("Слаг: строчные латинские, цифры и дефис"));
        co_return;
    }
    // The callback asks for the recorded file when the state calls it, not now. The weak pointer
    // makes it return an empty path if the recorder has been destroyed by then.
    const QPointer<SpokenIdea> spoken = _spoken;
    auto creating = _state->create(name, slug, _idea->toPlainText().trimmed(),
                                   [spoken] { return spoken ? spoken->recordedFile() : QString(); });
    const bool created = co_await guard(creating);
    // On failure the dialog stays open with everything typed still in place, ready for another
    // try.
    if (created)
        accept();
}

QCoro::Task<std::optional<QString>> showNewProjectDialog(QWidget *parent)
{
    // Created on the heap because the attribute below makes it delete itself on closing; the
    // pointer must not be used after the wait.
    auto *dialog = new NewProjectDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("new-project"));
    // The id is taken when the dialog finishes: it deletes itself right after.
    QString id;
    // Writes into a local of this coroutine, which stays alive in its frame while the wait is
    // suspended. Only an accepted dialog supplies an id, so cancelling leaves it empty and the
    // caller gets no value.
    auto wait = awaitDialog(dialog, [&id](QDialog *finished, int code) {
        if (auto *form = qobject_cast<NewProjectDialog *>(finished); form && code == QDialog::Accepted)
            id = form->createdId();
    });
    co_await std::move(wait);
    if (id.isEmpty())
        co_return std::nullopt;
    co_return id;
}
