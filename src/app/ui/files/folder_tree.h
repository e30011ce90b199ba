#pragma once
// The project folder beside the documents: one walk off the event loop,
// folders opened and closed in place, a file opened in the preview.
#include "services/files/folder_walk.h"

#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class BusySpinner;
class ErrorNotice;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class TreeRows;

class FolderTree : public QWidget
{
    Q_OBJECT
public:
    // `onSync` empty: no synchronisation button.
    FolderTree(QString root, std::function<void()> onSync, QWidget *parent = nullptr);
    ~FolderTree() override;

    void reload();
    // Another folder (its open folders forgotten), or the same one walked again.
    void setRoot(const QString &root);
    void setOnSync(std::function<void()> onSync);
    bool loading() const { return _loading; }
    const std::optional<TreeNode> &tree() const { return _tree; }
    const QSet<QString> &expanded() const { return _expanded; }
    // The names of the rows shown, in order, indented by two spaces a level.
    QStringList rows() const;
    // A row's tap: a folder opens or closes, a file opens in the preview.
    void activate(int row);

private:
    void redraw();

    QString _root;
    std::function<void()> _onSync;
    std::optional<TreeNode> _tree;
    bool _loading = false;
    QString _error;
    QSet<QString> _expanded{QString()};

    QLabel *_title = nullptr;
    QToolButton *_refresh = nullptr;
    QPushButton *_syncButton = nullptr;
    BusySpinner *_refreshSpin = nullptr;
    QStackedWidget *_pages = nullptr;
    QWidget *_unbound = nullptr;
    ErrorNotice *_errorNotice = nullptr;
    QWidget *_progress = nullptr;
    QLabel *_empty = nullptr;
    QListView *_list = nullptr;
    TreeRows *_model = nullptr;
};
