#pragma once
// Pieces the AI settings tabs share: a part rebuilt from the state (the
// window's own text fields inside it survive, with focus, cursor and
// selection), a segmented single choice, a field with a caption, the status
// boxes of connections and the status line of a model server. GUI thread
// only.
#include "services/ai_checks/ai_links.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

#include <functional>

class AiSettingsWindow;
class QAbstractButton;
class QLineEdit;
class QVBoxLayout;

namespace AiSettingsParts {

// Marks one of the window's own fields: a rebuilt part hands it back to the
// window instead of deleting it.
void keep(QWidget *field);

// A part made anew by `fill` whenever `refresh` finds its signature changed
// (no signature: every refresh).
class Slot final : public QWidget
{
public:
    Slot(const QString &objectName, std::function<void(QVBoxLayout *)> fill, std::function<QString()> signature = {},
         QWidget *parent = nullptr);
    void refresh();

private:
    std::function<void(QVBoxLayout *)> _fill;
    std::function<QString()> _signature;
    QString _shown;
    bool _made = false;
    QVBoxLayout *_column = nullptr;
};

// A row of toggle buttons, one per (label, value); `allowEmpty` lets a click
// on the selected one deselect it (chosen with "").
class Segments final : public QWidget
{
public:
    Segments(const QString &objectName, const QList<QPair<QString, QString>> &options, bool allowEmpty,
             std::function<void(const QString &)> chosen, QWidget *parent = nullptr);
    void select(const QString &value);
    QString selected() const { return _selected; }
    QAbstractButton *button(const QString &value) const;

private:
    QList<QPair<QString, QAbstractButton *>> _buttons;
    QString _selected;
};

// `field` under its caption, with an optional helper text below.
QWidget *labelled(const QString &caption, QWidget *field, const QString &helper = {});

// A model field: the text field (each edit calls `changed`) and, when
// `models` is not empty, a button listing them ("Модели сервера").
QWidget *modelField(QLineEdit *edit, const QStringList &models, std::function<void(const QString &)> changed,
                    const QString &hint, const QString &label = QStringLiteral("Модель"));

// A block with a header that opens and closes `content`; `toggled` hears
// the new state.
QWidget *collapsible(const QString &objectName, const QString &title, const QString &subtitle, QWidget *content,
                     bool open, std::function<void(bool)> toggled = {});

// One tinted status box per connection with its "Адрес и тест" button.
QWidget *linkHints(AiSettingsWindow *window, const QList<AiLink> &links);
// The status line of a model-server connection.
QWidget *apiStatus(AiLink link);
// The texts of a model server's status line (for the box and tests).
QString apiStatusLine(AiLink link);
bool apiReady(AiLink link);

// The agent's name for a program connection ("claude", "codex", "kimi").
QString programName(AiLink link);
bool isProgram(AiLink link);

} // namespace AiSettingsParts
