/*
 * Edits one project component in a form and returns it as JSON. The static edit() functions are
 * the way in: they build the dialog, name it for telemetry and wait for it to end. Save runs
 * edited(), keeps its value in _result and accepts the dialog, and the waiting coroutine copies
 * that value out on acceptance. The selected kind lives in _kind rather than in the combo box, and
 * it also chooses the example texts shown in the empty fields.
 */
#include "ui/components/component_dialog.h"

#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHash>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Each pair is the stored id and the label shown, in the order of the combo box. The dialog looks
// for the id "other" as the entry to show for kinds not listed.
const ComponentKinds &componentKinds()
{
    static const ComponentKinds kinds{
        {QStringLiteral("backend"), QStringLiteral("бэкенд")},
        {QStringLiteral("web"), QStringLiteral("веб")},
        {QStringLiteral("mobile"), QStringLiteral("мобильное приложение")},
        {QStringLiteral("desktop"), QStringLiteral("десктоп-приложение")},
        {QStringLiteral("library"), QStringLiteral("библиотека")},
        {QStringLiteral("worker"), QStringLiteral("воркер")},
        {QStringLiteral("other"), QStringLiteral("другое")},
    };
    return kinds;
}

namespace {

// Made without a parent; adding it to the form, whose layout is installed in the dialog, gives it
// its owner.
QLineEdit *line(const QString &objectName, const QString &text, const QString &hint = {})
{
    auto *edit = new QLineEdit(text);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(hint);
    return edit;
}

// Examples of path, stack and platforms for a kind of component.
struct KindHints
{
    QString path;
    QString stack;
    QString platforms;
};

// A kind without an entry, "other" included, gets the general path example and no examples for
// stack and platforms.
KindHints hintsFor(const QString &kind)
{
    static const QHash<QString, KindHints> hints = {
        {QStringLiteral("backend"),
         {QStringLiteral("backend/"), QStringLiteral("Python, FastAPI"), QStringLiteral("Linux")}},
        {QStringLiteral("web"),
         {QStringLiteral("web/"), QStringLiteral("TypeScript, React"), QStringLiteral("браузер")}},
        {QStringLiteral("mobile"),
         {QStringLiteral("mobile/"), QStringLiteral("Kotlin, Jetpack Compose"), QStringLiteral("Android, iOS")}},
        {QStringLiteral("desktop"),
         {QStringLiteral("desktop/"), QStringLiteral("C++, Qt"), QStringLiteral("Windows, macOS, Linux")}},
        {QStringLiteral("library"), {QStringLiteral("lib/"), QStringLiteral("TypeScript"), QString()}},
        {QStringLiteral("worker"),
         {QStringLiteral("worker/"), QStringLiteral("Python, Celery"), QStringLiteral("Linux")}},
    };
    return hints.value(kind, {QStringLiteral("путь/"), QString(), QString()});
}

} // namespace

// No component means a new one: the fields start empty and the title changes. An empty kind, in a
// new or an existing component, becomes "backend" before the list is filled.
ComponentDialog::ComponentDialog(std::optional<WizardComponent> component, ComponentKinds kinds, QWidget *parent)
    : QDialog(parent), _kinds(std::move(kinds))
{
    const WizardComponent c = component.value_or(WizardComponent());
    setObjectName(QStringLiteral("component"));
    const QString title = component ? QStringLiteral("Компонент") : QStringLiteral("Новый компонент");
    setWindowTitle(title);
    setFixedWidth(480);
    _kind = c.kind;
    if (_kind.isEmpty())
        _kind = QStringLiteral("backend");

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(12);
    auto *heading = build::label(title, TextStyle::TitleLarge);
    heading->setObjectName(QStringLiteral("component.title"));
    root->addWidget(heading);

    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    _name = line(QStringLiteral("component.name"), c.name);
    form->addRow(QStringLiteral("Название"), _name);

    _kindBox = new QComboBox;
    _kindBox->setObjectName(QStringLiteral("component.kind"));
    // With the list of componentKinds() and a stored kind "cli", `shown` stays -1 and `other` is
    // 6, so the box shows entry 6 while _kind remains "cli". A list with no "other" leaves the box
    // without a selection.
    int shown = -1;
    int other = -1;
    for (int i = 0; i < _kinds.size(); ++i) {
        _kindBox->addItem(_kinds[i].second, _kinds[i].first);
        if (_kinds[i].first == _kind)
            shown = i;
        if (_kinds[i].first == QLatin1String("other"))
            other = i;
    }
    _kindBox->setCurrentIndex(shown >= 0 ? shown : other);
    // Only a pick by the user changes the kind: an unknown kind shown as
    // "другое" is kept as it came.
    connect(_kindBox, &QComboBox::activated, this,
            Telemetry::onArg<int>(QStringLiteral("component.kind"), [this](int i) {
                if (i >= 0 && i < _kinds.size())
                    _kind = _kinds[i].first;
                showHints();
            }));
    form->addRow(QStringLiteral("Тип"), _kindBox);

    _path = line(QStringLiteral("component.path"), c.path);
    form->addRow(QStringLiteral("Путь в репозитории"), _path);
    _stack = line(QStringLiteral("component.stack"), c.stack);
    form->addRow(QStringLiteral("Стек"), _stack);
    _platforms = line(QStringLiteral("component.platforms"), c.platformsText);
    form->addRow(QStringLiteral("Платформы через запятую"), _platforms);
    // Needs _path, _stack and _platforms to exist, so it is called after all three are made.
    showHints();
    _purpose = new QPlainTextEdit(c.purpose);
    _purpose->setObjectName(QStringLiteral("component.purpose"));
    // Tab moves on to the next field instead of putting a tab character into the text.
    _purpose->setTabChangesFocus(true);
    // Room for two to four lines of text plus the frame and the document margin on both sides.
    // With a line of 16 px, a frame of 1 and a margin of 4, `frame` is 10 and the height runs from
    // 42 to 74.
    const int lineHeight = _purpose->fontMetrics().lineSpacing();
    const int frame = 2 * _purpose->frameWidth() + int(_purpose->document()->documentMargin() * 2);
    _purpose->setMinimumHeight(2 * lineHeight + frame);
    _purpose->setMaximumHeight(4 * lineHeight + frame);
    form->addRow(QStringLiteral("Что делает"), _purpose);
    root->addLayout(form);

    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("component.cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *saveButton
        = build::button(build::Button::Filled, QStringLiteral("Сохранить"), QStringLiteral("component.save"));
    // Enter in one of the single-line fields presses this button.
    saveButton->setDefault(true);
    connect(saveButton, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("component.save"), [this] { save(); }));
    root->addLayout(Row(8).stretch().add(cancel).add(saveButton).layout());
    _name->setFocus();
}

// Changes placeholders alone, so text already typed is kept when the user picks another kind.
void ComponentDialog::showHints()
{
    const KindHints hints = hintsFor(_kind);
    _path->setPlaceholderText(hints.path);
    _stack->setPlaceholderText(hints.stack);
    _platforms->setPlaceholderText(hints.platforms);
}

// Gives nothing when the name is blank after trimming. Platforms are split at commas and empty
// pieces dropped: "Android, , iOS " becomes ["Android", "iOS"]. The kind comes from _kind, so an
// unlisted one is written back as it was.
std::optional<QJsonObject> ComponentDialog::edited() const
{
    const QString name = _name->text().trimmed();
    if (name.isEmpty())
        return std::nullopt;
    QJsonArray platforms;
    for (const QString &part : _platforms->text().split(QLatin1Char(',')))
        if (QString p = part.trimmed(); !p.isEmpty())
            platforms << p;
    return QJsonObject{{"name", name},
                       {"kind", _kind},
                       {"path", _path->text().trimmed()},
                       {"stack", _stack->text().trimmed()},
                       {"platforms", platforms},
                       {"purpose", _purpose->toPlainText().trimmed()}};
}

// With a blank name the dialog stays open and _result is empty. Otherwise _result must be set
// before accept(), because it is read once the dialog is accepted.
void ComponentDialog::save()
{
    _result = edited();
    if (_result)
        accept();
}

QCoro::Task<std::optional<QJsonObject>> ComponentDialog::edit(QWidget *parent, std::optional<QJsonObject> component,
                                                              QString dialogName)
{
    // Not a coroutine itself: it converts the JSON and hands on the task of the overload below. A
    // missing component stays missing, so the dialog opens as a new one.
    return edit(parent, component ? std::optional(WizardComponent::fromJson(*component)) : std::nullopt,
                std::move(dialogName));
}

QCoro::Task<std::optional<QJsonObject>> ComponentDialog::edit(QWidget *parent, std::optional<WizardComponent> component,
                                                              QString dialogName)
{
    auto *dialog = new ComponentDialog(std::move(component), componentKinds(), parent);
    // The dialog deletes itself on closing, so the code after co_await must not touch it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Named before the wait begins, so the layer is known when the dialog is first shown.
    TelemetryWatch::nameDialog(dialog, dialogName);
    std::optional<QJsonObject> result;
    // Copies the result into this coroutine's own variable while the dialog is still at hand. Any
    // code other than Accepted leaves it empty, so cancelling returns nothing.
    auto waiting = awaitDialog(dialog, [&result](QDialog *d, int code) {
        if (code == QDialog::Accepted)
            result = static_cast<ComponentDialog *>(d)->_result;
    });
    const DialogEnd end = co_await std::move(waiting);
    if (end.deleted)
        co_return std::nullopt;
    co_return result;
}
