#pragma once
// The project's "Чаты" tab: sections chosen by pills, "С ИИ" (the coding
// chats, built on demand), "С командой" (the team chat, made the first
// time it is opened and kept while the tab lives) and, when the meetings
// offer it, "Конференции" (the meeting tab, made on first opening and kept).
#include "models/project.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QStackedLayout;
class QToolButton;
class QLabel;
class BusySpinner;
#include "ui/chat/chat_screen.h"

class CommsScreen : public QWidget, public ProjectTabScreen
{
    Q_OBJECT
public:
    using Builder = std::function<QWidget *(QWidget *parent)>;
    CommsScreen(const Project &project, Builder aiSection, const QString &initialSection,
                std::function<void(const QString &)> onSection, QWidget *parent = nullptr);

    static QStringList sectionsFor();
    static QString pick(const QString &section);

    QString section() const { return _section; }
    void openSection(const QString &section);
    ChatScreen *chatScreen() const { return _chat; }
    QWidget *codingScreen() const { return _ai; }
    // The unread count a pill shows (0 for the current section).
    int unread(const QString &section) const;

    // Nothing is asked by name: the project screen opens a section through
    // openSection().
    void projectCall(const QString &op, const QJsonObject &args) override;

Q_SIGNALS:
    void sectionChanged(const QString &section);

private:
    void go(const QString &section);
    void showSection();
    void refreshPills();

    Project _project;
    Builder _aiBuilder;
    std::function<void(const QString &)> _onSection;
    QString _section;
    QSet<QString> _shown;
    QList<QToolButton *> _pills;
    QList<QLabel *> _pillBadges;
    QList<BusySpinner *> _pillWork;
    QWidget *_aiHost = nullptr;
    QWidget *_teamHost = nullptr;
    QWidget *_confHost = nullptr;
    QStackedLayout *_stack = nullptr;
    QPointer<QWidget> _ai;
    QPointer<ChatScreen> _chat;
    QPointer<QWidget> _conferences;
};
