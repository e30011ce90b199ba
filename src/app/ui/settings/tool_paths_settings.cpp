/*
 * Lays out two tool path rows and a row of buttons, and keeps them in step with a ToolPaths object
 * that does the actual work. User actions go to that object as detached tasks; its `changed`
 * signal leads to redraw() for statuses and locking, its `filled` signal puts a path into a field.
 * A third route, the settings' keyChanged signal, reaches refill() and brings in paths stored
 * elsewhere. The widgets hold no state of their own beyond the text being typed.
 */
#include "ui/settings/tool_paths_settings.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Starts empty and hidden so that it takes no room; redraw() shows it once there is text. The text
// can be selected, so a message can be copied.
QLabel *statusLine(const QString &name)
{
    QLabel *label = build::note(QString());
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->hide();
    return label;
}

} // namespace

QString ToolPathsSettings::pythonDownloads()
{
    return QStringLiteral("https://www.python.org/downloads/");
}

QString ToolPathsSettings::dockerDownloads()
{
    return QStringLiteral("https://docs.docker.com/desktop/setup/install/linux/");
}

// The state object is a child of this widget and so goes away with it.
ToolPathsSettings::ToolPathsSettings(QWidget *parent) : QWidget(parent), _state(new ToolPaths(this))
{
    setObjectName(QStringLiteral("settings.tools"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(
        build::label(QStringLiteral("Python и Docker"), build::font(TextStyle::BodyLarge, 15, QFont::Bold)));
    column->addWidget(build::note(QStringLiteral("Если программы установлены, но Helper их не видит, нажмите «Найти и "
                                                 "проверить». Не нашлись — выберите python3 и docker вручную. Docker "
                                                 "Desktop должен быть запущен.")));

    // Builds one row and writes the new widgets into the members passed by reference. The helper
    // is called only inside the constructor, while the connections it makes outlive it, so those
    // capture `tool` by value and never `edit`, `pick` or `status`.
    const auto field = [this, column](ToolPaths::Tool tool, const QString &title, const QString &name, QLineEdit *&edit,
                                      QPushButton *&pick, QLabel *&status) {
        column->addWidget(build::label(title, TextStyle::LabelMedium));
        edit = new QLineEdit(ToolPaths::stored(tool));
        edit->setObjectName(name);
        edit->setPlaceholderText(ToolPaths::hint(tool));
        edit->setAccessibleName(title);
        pick = build::button(build::Button::Text, QStringLiteral("Выбрать"), name + QStringLiteral(".pick"));
        column->addLayout(Row(4).add(edit, 1).add(pick).layout());
        // Names grow from the row's name: "settings.tools.python" gives
        // "settings.tools.python.pick" and "settings.tools.python.status".
        status = statusLine(name + QStringLiteral(".status"));
        column->addWidget(status);
        // textEdited fires for the user's typing but not for setText(), so paths put in by
        // `filled` or refill() are not sent to savePath() again.
        connect(edit, &QLineEdit::textEdited, this, [this, tool](const QString &text) {
            detach(_state->savePath(tool, text), _state, QStringLiteral("tool path write"));
        });
        connect(pick, &QPushButton::clicked, this,
                [this, tool] { detach(_state->pick(tool), _state, QStringLiteral("tool path dialog")); });
    };
    field(ToolPaths::Tool::Python, QStringLiteral("Путь к Python"), QStringLiteral("settings.tools.python"), _python,
          _pickPython, _pythonStatus);
    field(ToolPaths::Tool::Docker, QStringLiteral("Путь к Docker"), QStringLiteral("settings.tools.docker"), _docker,
          _pickDocker, _dockerStatus);

    _find = build::button(build::Button::Outlined, QStringLiteral("Найти и проверить"),
                          QStringLiteral("settings.tools.find"), QStringLiteral("search"));
    _spinner = new BusySpinner(14, NolvaTokens::current().primary());
    _spinner->setObjectName(QStringLiteral("settings.tools.find.busy"));
    _spinner->hide();
    connect(_find, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("settings.tools.find"), [this] {
                detach(_state->findAndCheck(), _state, QStringLiteral("tool search"));
            }));
    QPushButton *python = build::button(build::Button::Text, QStringLiteral("Скачать Python"),
                                        QStringLiteral("settings.tools.python.download"));
    connect(python, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(QUrl(pythonDownloads())); });
    QPushButton *docker = build::button(build::Button::Text, QStringLiteral("Скачать Docker Desktop"),
                                        QStringLiteral("settings.tools.docker.download"));
    connect(docker, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(QUrl(dockerDownloads())); });
    // The buttons wrap onto a second row in a narrow panel.
    auto *buttons = new QWidget();
    auto *flow = new FlowLayout(buttons, 8, 4);
    flow->setContentsMargins(0, 4, 0, 0);
    flow->addWidget(_spinner);
    flow->addWidget(_find);
    flow->addWidget(python);
    flow->addWidget(docker);
    column->addWidget(buttons);

    connect(_state, &ToolPaths::changed, this, &ToolPathsSettings::redraw);
    // Unlike refill(), this replaces the text even when the field has the focus.
    connect(_state, &ToolPaths::filled, this,
            [this](ToolPaths::Tool tool, const QString &path) { fieldOf(tool)->setText(path); });
    // Without an AppSettings object the block still works, but does not follow changes made
    // elsewhere.
    if (AppSettings *settings = AppSettings::instance())
        connect(settings, &AppSettings::keyChanged, this, &ToolPathsSettings::refill);
    // Brings the buttons, spinner and status lines to the current state before any signal has
    // arrived.
    redraw();
}

// Any tool other than Python maps to the Docker field, so a third tool would need its own branch
// here and in refill().
QLineEdit *ToolPathsSettings::fieldOf(ToolPaths::Tool tool) const
{
    return tool == ToolPaths::Tool::Python ? _python : _docker;
}

void ToolPathsSettings::refill(const QString &key)
{
    // A path stored elsewhere shows here, unless the user is typing in its field.
    const AppSettings *settings = AppSettings::instance();
    // The key is compared with both rows, and a key that belongs to neither changes nothing.
    for (ToolPaths::Tool tool : {ToolPaths::Tool::Python, ToolPaths::Tool::Docker}) {
        const SettingKey row = tool == ToolPaths::Tool::Python ? SettingKey::PythonPath : SettingKey::DockerPath;
        // setText() would move the cursor to the end and drop the undo history, so it is called
        // only for a real difference. The field's text is trimmed first: with "/usr/bin/python3"
        // stored, the same path with a space after it is left alone.
        QLineEdit *edit = fieldOf(tool);
        if (settings && key == settings->keyOf(row) && !edit->hasFocus()
            && edit->text().trimmed() != ToolPaths::stored(tool))
            edit->setText(ToolPaths::stored(tool));
    }
}

void ToolPathsSettings::redraw()
{
    // Fields and buttons are locked for as long as the state is busy, whereas the spinner follows
    // `searching` alone.
    const ToolPaths::State &s = _state->state();
    for (QLineEdit *edit : {_python, _docker})
        edit->setEnabled(!s.busy());
    _pickPython->setEnabled(!s.busy());
    _pickDocker->setEnabled(!s.busy());
    _find->setEnabled(!s.busy());
    _spinner->setVisible(s.searching);
    _spinner->setRunning(s.searching);
    _pythonStatus->setText(s.pythonStatus);
    _pythonStatus->setVisible(!s.pythonStatus.isEmpty());
    _dockerStatus->setText(s.dockerStatus);
    _dockerStatus->setVisible(!s.dockerStatus.isEmpty());
}
