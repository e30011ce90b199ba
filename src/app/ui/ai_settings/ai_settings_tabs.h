#pragma once
// The first three tabs of the AI settings window: who does which AI work,
// the connections with their tests, and tuning. Each is made once per window
// and follows the window's stateChanged; every control writes its setting at
// once. GUI thread only.
#include "services/ai_checks/ai_checks.h"
#include "services/ai_checks/ai_links.h"
#include "services/ai_routing/ai_settings_view_state.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class AiSettingsWindow;
class QComboBox;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace AiSettingsParts {
class Slot;
class Segments;
} // namespace AiSettingsParts

class AiRolesTab final : public QWidget
{
    Q_OBJECT
public:
    explicit AiRolesTab(AiSettingsWindow *window);

    // The value the development agent choice shows for a stored engine.
    static QString shownCodingEngine(const QString &stored);
    static QString codingAbout(const QString &engine);
    static QList<AiLink> codingLinks(const QString &engine);
    // The pictures block's status boxes for the engine in effect.
    static QList<AiLink> imageLinks(const QString &effective, const QString &mockupEngine);
    // The stored table, moved: `key` to the agent column or the service's.
    static QSet<QString> movedTable(const QString &key, bool local);

    void refresh();

private:
    AiSettingsWindow *_window;
    QComboBox *_coding = nullptr;
    QLabel *_codingAbout = nullptr;
    QWidget *_cli = nullptr;
    AiSettingsParts::Segments *_mockup = nullptr;
    QLabel *_mockupAbout = nullptr;
    AiSettingsParts::Segments *_image = nullptr;
    QLabel *_imageAbout = nullptr;
    AiSettingsParts::Segments *_docs = nullptr;
    QLabel *_docsAbout = nullptr;
    QCheckBox *_autoContinue = nullptr;
    QList<AiSettingsParts::Slot *> _slots;
    bool _tableOpen = false;
    bool _tableToggled = false;
};

class AiConnectionsTab final : public QWidget
{
    Q_OBJECT
public:
    explicit AiConnectionsTab(AiSettingsWindow *window);

    static QString about(AiLink link);
    static QString testAbout(AiLink link);
    static QString addressHint(AiLink link);
    // The address a connection's setting holds now, trimmed.
    static QString storedAddress(AiLink link);

    void refresh();
    // Runs a connection's test; a result whose address changed meanwhile
    // is dropped.
    QCoro::Task<void> test(AiLink link);

private:
    struct CardParts
    {
        QFrame *frame = nullptr;
        QToolButton *autoButton = nullptr;
        AiSettingsParts::Slot *chips = nullptr;
        AiSettingsParts::Slot *note = nullptr;
        AiSettingsParts::Slot *extra = nullptr;
        QLabel *tokenWarning = nullptr;
        QPushButton *testButton = nullptr;
        QWidget *progress = nullptr;
        QLabel *result = nullptr;
    };
    QWidget *card(AiLink link);
    // What the link's card fields hold now.
    AiTyped typed(AiLink link) const;
    void saveAddress(AiLink link, const QString &text);
    void refreshCard(AiLink link);
    void dropMovedPrograms();

    AiSettingsWindow *_window;
    QToolButton *_probe = nullptr;
    QHash<AiLink, CardParts> _cards;
    // The program each program link's last test ran.
    QHash<AiLink, QString> _tested;
};

class AiTuningTab final : public QWidget
{
    Q_OBJECT
public:
    explicit AiTuningTab(AiSettingsWindow *window);

    static QString probeLine(const ModelProbeLine &answer);
    static QString modelAbout(const ModelProbeLine &answer);
    // "131072" → "131 072".
    static QString grouped(qint64 number);

    void refresh();
    QCoro::Task<void> fetchPrompt(QString kind);

private:
    QWidget *agentTune(const QString &agent, bool primary, bool used);

    AiSettingsWindow *_window;
    QList<AiSettingsParts::Slot *> _slots;
    bool _othersOpen = false;
};
