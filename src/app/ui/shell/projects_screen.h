#pragma once
// The first tab of the main window: the signed-in user's projects as a grid
// of cards, with entries to the stand-ups, creating a project and
// refreshing; an update offer above the grid; a notice that leads customers
// to the service's website instead of the grid.
#include "models/project.h"
#include "services/account/projects_view_state.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class BusyRing;
class ErrorNotice;
class QLabel;
class QListView;
class QStackedWidget;
class QVBoxLayout;

class ProjectsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { ProjectRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    void setProjects(const QList<Project> &projects);
    QList<Project> projects() const { return _projects; }
    // Every card redraws (activity or unread counts changed).
    void touch();

private:
    QList<Project> _projects;
};

// Paints one project card.
class ProjectCardDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// Status chip text and colour of a project status.
struct StatusChip
{
    QString text;
    QRgb color;
};
StatusChip statusChip(const QString &status);

// The listed order: dated projects newest first, then undated ones by name.

class ProjectsScreen : public QWidget
{
    Q_OBJECT
public:
    using OpenProject = std::function<void(const Project &)>;
    explicit ProjectsScreen(OpenProject open, QWidget *parent = nullptr);
    ~ProjectsScreen() override;

    // Reloads the list.
    QCoro::Task<void> load();
    // Starts a reload without waiting.
    void reload();

    std::optional<QList<Project>> projects() const { return _state->projects(); }
    bool customerOnly() const { return _state->customerOnly(); }
    QString error() const { return _state->error(); }
    ProjectsViewState *state() const { return _state; }
    QListView *grid() const { return _grid; }
    ProjectsModel *model() const { return _model; }
    // "error", "loading", "gate", "empty" or "grid".
    QString body() const;
    QString title() const;

    // The new-project flow: the dialog, then a reload and the new project's tab.
    QCoro::Task<void> newProject();
    // Signs out to the sign-in screen (the customer gate's "Выйти").
    QCoro::Task<void> logout();
    // After the first frame: the what's-new dialog once after an update.
    QCoro::Task<void> maybeShowWhatsNew();

Q_SIGNALS:
    // The what's-new check after the first frame has ended; `shown` when it
    // opened the dialog.
    void whatsNewChecked(bool shown);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void showState();
    void refreshUpdateCard();

    OpenProject _open;
    ProjectsViewState *_state = nullptr;
    int _shownRevision = 0;
    bool _whatsNewChecked = false;

    QLabel *_title = nullptr;
    QStackedWidget *_body = nullptr;
    ErrorNotice *_errorNotice = nullptr;
    QWidget *_gridPage = nullptr;
    QWidget *_updateCard = nullptr;
    QVBoxLayout *_updateLayout = nullptr;
    QListView *_grid = nullptr;
    ProjectsModel *_model = nullptr;
};
