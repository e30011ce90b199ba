/*
 * Declares the row widget, the flags that alter its look, and the callbacks through which it
 * reports clicks; the row itself changes no document.
 */
#pragma once
// One row of the documents list: icon, title, subtitle and the row's
// controls. Rows are kept and filled anew with each list, never rebuilt.
#include <QFrame>
#include <QJsonObject>

#include <functional>

class BusySpinner;
class ClockTimer;
class ElidedLabel;
class QLabel;
class QMenu;
class QToolButton;

struct DocRowLook
{
    // Hides the restore button and the status menu.
    bool client = false;
    // Disables the cache button only.
    bool busy = false;
    bool cached = false;
    // Affects just the subtitle's wording.
    bool folderChosen = false;
};

struct DocRowActions
{
    // Set them all: the row calls them unchecked, and an empty std::function throws
    // std::bad_function_call.
    std::function<void(const QJsonObject &)> open, download, restore, cache, visibility;
    std::function<void(const QJsonObject &, const QString &key)> apply;
};

class DocRow : public QFrame
{
    Q_OBJECT
public:
    DocRow(DocRowActions actions, QWidget *parent = nullptr);

    void setDoc(const QJsonObject &doc, const DocRowLook &look);
    const QJsonObject &doc() const { return _doc; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    DocRowActions _actions;
    QJsonObject _doc;
    QLabel *_icon = nullptr;
    ElidedLabel *_title = nullptr;
    ElidedLabel *_subtitle = nullptr;
    QToolButton *_restore = nullptr;
    QToolButton *_cache = nullptr;
    QToolButton *_menuButton = nullptr;
    QMenu *_menu = nullptr;
    QToolButton *_visibility = nullptr;
    QLabel *_status = nullptr;
    BusySpinner *_generating = nullptr;
    ClockTimer *_hold = nullptr;
    // True once the long press has fired; the next left press clears it.
    bool _held = false;
};
