// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The state of the hand editor of one blocks prototype version: its own copy
// of the document, the current screen and selection, undo snapshots (at most
// 50), and the save of the whole document one second after the last edit.
// Event loop only. `changed()` follows every change of the state at once;
// `canvasDue()` follows a burst of changes once, 30 ms after its first one on
// the Clock, for the costly redraw of the canvas. Going away with edits the
// service does not have sends them once (after a save in flight); that
// answer touches no state.
#include "services/prototype/mockup_doc.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcorotask.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class ClockTimer;
class UiCatalog;
struct ComponentSpec;
struct TemplateSpec;

// What a drag carries: a tree row (an element id) or a palette entry (a catalog type).
struct MockupDrag
{
    enum class Kind { Node, Catalog };
    Kind kind = Kind::Node;
    QString value;
};

// Where a drop lands: `parent`'s child list at `index`. Not accepted: nothing happens.
struct MockupDropPlace
{
    bool accepted = false;
    MockupNode *parent = nullptr;
    int index = 0;
};

// The drop decision. A catalog entry is accepted on any element found; an
// element on any other element found outside its own subtree, when it has a
// parent. It lands as the last child of a container target, right after a
// target with a parent (the place counted after the dragged element left
// its own), else as the last child of the target screen's root.
MockupDropPlace mockupDropPlace(const MockupDoc &doc, const MockupDrag &drag, const QString &targetId,
                                const std::function<bool(const QString &type)> &isContainer);

// Whether `node` or an element of its subtree has the id.
bool mockupContains(const MockupNode &node, const QString &id);

class MockupEditorState : public QObject
{
    Q_OBJECT

public:
    static constexpr int undoLimit = 50;
    static constexpr std::chrono::milliseconds saveDelay{1000};
    static constexpr std::chrono::milliseconds canvasDelay{30};

    // `document` is the prototype document as the service keeps it, read
    // whole into doc() and saved back whole. A document that does not read
    // gives an empty one; `loadError()` tells why.
    MockupEditorState(QString projectId, QString mockupId, const QJsonObject &document, UiCatalog *catalog = nullptr,
                      QObject *parent = nullptr);
    ~MockupEditorState() override;

    // ---- reading ----
    const MockupDoc &doc() const { return _doc; }
    const UiCatalog &catalog() const { return *_catalog; }
    QString projectId() const { return _projectId; }
    QString mockupId() const { return _mockupId; }
    QString loadError() const { return _loadError; }
    QString screenId() const { return _screenId; }
    QString selectedId() const { return _selectedId; }
    MockupScreen *screen() const;
    MockupNode *selected() const;
    int undoCount() const { return int(_undo.size()); }
    bool dirty() const { return _dirty; }
    bool saving() const { return _saving; }
    QString error() const { return _error; }
    QString search() const { return _search; }
    const QSet<QString> &openGroups() const { return _openGroups; }
    // "web" without a current screen.
    QString platform() const;
    bool isContainer(const QString &type) const;
    // One count up per document change (edit or undo).
    quint64 revision() const { return _revision; }
    // While `canvasDue()` runs: the elements whose own props or selection
    // alone changed since the last redraw; empty when the whole canvas is due.
    QStringList canvasNodes() const { return _canvasNodes; }
    // One count up per load of the catalog.
    quint64 catalogRevision() const { return _catalogRevision; }
    // The status text of the toolbar: empty while saving.
    QString statusText() const;

    // ---- selection, screen, palette: no undo step ----
    void select(const QString &nodeId);
    void setScreen(const QString &screenId);
    void setSearch(const QString &text);
    void setGroupOpen(const QString &key, bool open);

    // ---- document operations: each one undo step, or nothing ----
    // Every edit: snapshot, mutation, save scheduled. The mutation returns
    // false when it changed nothing (no step is kept then).
    bool change(const std::function<bool(MockupDoc &)> &mutation);
    // The same for a change of `propsOf`'s own props only.
    bool change(const std::function<bool(MockupDoc &)> &mutation, const QString &propsOf);
    bool add(const ComponentSpec &entry);
    bool dropNew(const ComponentSpec &entry, const QString &targetId);
    bool dropNode(const QString &draggedId, const QString &targetId);
    bool move(const QString &nodeId, int step);
    bool duplicate(const QString &nodeId);
    bool remove(const QString &nodeId);
    bool wrapIn(const QString &nodeId, const QString &type);
    // A blank screen without a template.
    bool addScreen(const TemplateSpec *fromTemplate = nullptr);
    bool renameScreen(const QString &title);
    // False with a single screen (nothing changes): `lastScreenText`.
    bool deleteScreen();
    bool moveScreen(int from, int to);
    bool setProp(const QString &nodeId, const QString &key, const QCborValue &value);
    bool setGoto(const QString &nodeId, const QString &screenId);
    // Entry `item` of the element's "links", padded to its items' count.
    bool setLink(const QString &nodeId, int item, const QString &screenId);
    void undoLast();
    // Sends the document now, unless a save is in flight.
    void save();

    static constexpr const char *lastScreenText = "Последний экран удалить нельзя: прототип не бывает пустым";

    // Ids made by the editor; `used` are the ids already taken.
    static QString newNodeId(const QString &type, const QSet<QString> &used);
    QSet<QString> usedIds() const;

signals:
    void changed();
    void canvasDue();

private:
    struct SaveLine;
    QCoro::Task<void> runSave();
    static QCoro::Task<void> sendAfterClose(std::shared_ptr<SaveLine> line, QJsonObject document);
    void scheduleSave();
    // A change the canvas shows: `only` names the elements it alone concerns
    // (empty: all of them).
    void touched(const QStringList &only = {});
    void emitCanvas();
    MockupNode *insertionParent() const;
    std::unique_ptr<MockupNode> newNode(const ComponentSpec &entry, const QSet<QString> &used) const;
    void reid(MockupNode &node, QSet<QString> &used, QHash<QString, qint64> &next) const;

    QString _projectId;
    QString _mockupId;
    UiCatalog *_catalog;
    MockupDoc _doc;
    QString _loadError;
    QString _screenId;
    QString _selectedId;
    QString _search;
    QSet<QString> _openGroups;
    std::deque<QByteArray> _undo; // the written text of each snapshot
    bool _dirty = false;
    bool _saving = false;
    QString _error;
    quint64 _revision = 0;
    quint64 _catalogRevision = 0;
    QStringList _canvasNodes;
    bool _canvasWhole = false;
    quint64 _takenRevision = 0; // the revision the last save sent
    ClockTimer *_saveTimer;
    ClockTimer *_canvasTimer;
    std::shared_ptr<SaveLine> _line;
};
