// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/prototype/mockup_editor_state.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/exit_guard.h"
#include "core/state_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_mockups.h"
#include "services/api/nolva_api_projects.h"
#include "services/prototype/ordered_json.h"
#include "services/prototype/ui_catalog.h"

#include <QCborArray>
#include <QJsonArray>
#include <QPointer>

#include <algorithm>

namespace {

// Visits `node` and its subtree depth first with each node's parent.
template<typename Fn>
void walkNodes(MockupNode *node, MockupNode *parent, const Fn &fn)
{
    fn(node, parent);
    for (const auto &child : node->children)
        walkNodes(child.get(), node, fn);
}

// Compares addresses, not ids, so siblings with equal ids are told apart. Gives -1 when child is
// no direct child of parent.
int indexIn(const MockupNode &parent, const MockupNode *child)
{
    for (size_t i = 0; i < parent.children.size(); ++i)
        if (parent.children[i].get() == child)
            return int(i);
    return -1;
}

std::unique_ptr<MockupNode> takeChild(MockupNode &parent, const MockupNode *child)
{
    const int i = indexIn(parent, child);
    if (i < 0)
        return nullptr;
    // Moving only the pointer keeps the node at its address, so node pointers held by the caller
    // stay valid across the erase.
    std::unique_ptr<MockupNode> taken = std::move(parent.children[size_t(i)]);
    parent.children.erase(parent.children.begin() + i);
    return taken;
}

void insertChild(MockupNode &parent, int index, std::unique_ptr<MockupNode> node)
{
    index = std::clamp(index, 0, int(parent.children.size()));
    parent.children.insert(parent.children.begin() + index, std::move(node));
}

// Microseconds of the Clock's time modulo one million.
qint64 microsNow()
{
    // The Clock counts milliseconds, so the result is a multiple of 1000: 1234567 ms gives 567000.
    // The second modulo brings a negative time into the range 0 to 999999.
    const qint64 micros = Clock::instance()->nowMs() * 1000;
    return ((micros % 1'000'000) + 1'000'000) % 1'000'000;
}

// "<type>-<n>", n counted up from `n` until the id is free.
QString freeId(const QString &type, qint64 n, const QSet<QString> &used)
{
    QString id;
    do
        id = QStringLiteral("%1-%2").arg(type, QString::number(n++));
    while (used.contains(id));
    return id;
}

// The ids are copied as well, so a copy must go through reid() before it joins the same document;
// duplicate() does so.
std::unique_ptr<MockupNode> deepCopy(const MockupNode &node)
{
    auto copy = std::make_unique<MockupNode>(node.id, node.type, node.props, std::vector<std::unique_ptr<MockupNode>>{},
                                             node.gotoTarget);
    copy->children.reserve(node.children.size());
    for (const auto &child : node.children)
        copy->children.push_back(deepCopy(*child));
    return copy;
}

// The editors open now, and the sends of closed ones still to answer.
QSet<MockupEditorState *> &liveEditors()
{
    // The constructor adds an editor and the destructor takes it out before anything else, so the
    // pointers here belong to living editors.
    static QSet<MockupEditorState *> live;
    return live;
}

// Raised by the destructor when it leaves a send behind, lowered at the end of sendAfterClose().
// Closed editors are no longer in liveEditors(), so savesRunning() needs this count to wait for
// them.
int &closingSends()
{
    static int count = 0;
    return count;
}

bool savesRunning()
{
    if (closingSends() > 0)
        return true;
    const QSet<MockupEditorState *> &live = liveEditors();
    return std::any_of(live.begin(), live.end(), [](const MockupEditorState *s) { return s->saving(); });
}

QCoro::Task<void> waitForSaves()
{
    while (savesRunning())
        co_await Clock::sleep(std::chrono::milliseconds(50));
}

// On quitting: every editor sends what the service does not have yet
// (twice at most: edits made during a save go with a second one).
QCoro::Task<void> sendUnsentEdits()
{
    // Maps an editor to the revision it sent here; the default ~0 stands for nothing sent yet.
    // After a failed save the revision is unchanged, so the second round skips that editor unless
    // it was edited meanwhile. An editor busy with a save in the first round is waited for and
    // gets its turn in the second.
    QHash<MockupEditorState *, quint64> sent;
    for (int round = 0; round < 2; ++round) {
        for (MockupEditorState *s : liveEditors())
            if (s->dirty() && sent.value(s, ~quint64(0)) != s->revision() && !s->saving()) {
                sent.insert(s, s->revision());
                s->save();
            }
        auto waiting = waitForSaves();
        co_await std::move(waiting);
    }
    const QSet<MockupEditorState *> &live = liveEditors();
    if (std::any_of(live.begin(), live.end(), [](const MockupEditorState *s) { return s->dirty(); }))
        throw StateError(QStringLiteral("Правки прототипа не дошли до сервиса: последние изменения потеряны"));
}

void guardExit()
{
    // The QPointer turns null when its guard is destroyed, so a new guard gets its own
    // registration, while further editors on the same guard register nothing.
    static QPointer<ExitGuard> registeredOn;
    ExitGuard *exitGuard = ExitGuard::instance();
    if (registeredOn == exitGuard)
        return;
    registeredOn = exitGuard;
    exitGuard->registerFinal(QStringLiteral("prototype edits"), sendUnsentEdits, std::chrono::seconds(5));
}

} // namespace

// Shared by the editor and its save coroutines through a shared_ptr, so that a request still in
// flight can finish its bookkeeping after the editor is destroyed.
struct MockupEditorState::SaveLine
{
    QString projectId;
    QString mockupId;
    bool busy = false;
    // Set after the first successful save, so the "app.mockup.edit" event is sent once per editor,
    // however many saves follow.
    bool reported = false;
    // The document to send once the save in flight is done (after closing).
    std::optional<QJsonObject> after;
};

bool mockupContains(const MockupNode &node, const QString &id)
{
    if (node.id == id)
        return true;
    return std::any_of(node.children.begin(), node.children.end(),
                       [&](const auto &child) { return mockupContains(*child, id); });
}

// Works out where a drop lands without changing the document. A container takes it as its last
// child, another element takes it right after itself, and a screen's root that is no container
// still takes it at its end, having no parent to fall back on. The result points into doc and
// holds only until the tree changes.
MockupDropPlace mockupDropPlace(const MockupDoc &doc, const MockupDrag &drag, const QString &targetId,
                                const std::function<bool(const QString &)> &isContainer)
{
    const std::optional<MockupDoc::Located> target = doc.locate(targetId);
    if (!target)
        return {};
    const MockupNode *draggedParent = nullptr;
    const MockupNode *dragged = nullptr;
    if (drag.kind == MockupDrag::Kind::Node) {
        if (drag.value == targetId)
            return {};
        const std::optional<MockupDoc::Located> source = doc.locate(drag.value);
        // A screen's root has no parent to leave, and a node dropped into its own subtree would be
        // cut off from the document together with its target.
        if (!source || !source->parent || mockupContains(*source->node, targetId))
            return {};
        dragged = source->node;
        draggedParent = source->parent;
    }
    // Positions count after the dragged element left its parent.
    const auto leaving = [&](const MockupNode *parent, int before) {
        // dropNode() takes the element out before inserting it, so leaving from an earlier place
        // shifts the position by one. With A B C D and A dropped on C, C is at 2 and A stands
        // before it: the index is 2 + 1 - 1 = 2, and B C D becomes B C A D. D dropped on B needs
        // no shift and also lands at 2.
        return draggedParent == parent && indexIn(*parent, dragged) < before ? 1 : 0;
    };
    MockupDropPlace place;
    place.accepted = true;
    if (isContainer(target->node->type)) {
        place.parent = target->node;
        place.index = int(target->node->children.size()) - leaving(target->node, int(target->node->children.size()));
    } else if (target->parent) {
        const int at = indexIn(*target->parent, target->node);
        place.parent = target->parent;
        place.index = at + 1 - leaving(target->parent, at);
    } else {
        MockupNode *root = target->screen->root.get();
        place.parent = root;
        place.index = int(root->children.size()) - leaving(root, int(root->children.size()));
    }
    return place;
}

MockupEditorState::MockupEditorState(QString projectId, QString mockupId, const QJsonObject &document,
                                     UiCatalog *catalog, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _mockupId(std::move(mockupId)),
      _catalog(catalog ? catalog : UiCatalog::instance()), _openGroups{QStringLiteral("layout")},
      _saveTimer(new ClockTimer(this)), _canvasTimer(new ClockTimer(this)), _line(std::make_shared<SaveLine>())
{
    _line->projectId = _projectId;
    _line->mockupId = _mockupId;
    liveEditors().insert(this);
    guardExit();
    try {
        _doc = MockupDoc::fromJson(document);
    } catch (...) {
        // The assignment is not reached when reading throws, so the document stays empty, without
        // screens, and the message is kept in _loadError.
        _loadError = errorText(std::current_exception());
    }
    // Selection and edits address nodes by id, so this has to come before them. Filling ids does
    // not mark the document dirty; they go to the service with the next save.
    _doc.ensureIds();
    if (!_doc.screens.empty())
        _screenId = _doc.screens.front()->id;
    _saveTimer->setSingleShot(true);
    _saveTimer->setInterval(saveDelay);
    connect(_saveTimer, &ClockTimer::timeout, this, &MockupEditorState::save);
    _canvasTimer->setSingleShot(true);
    _canvasTimer->setInterval(canvasDelay);
    connect(_canvasTimer, &ClockTimer::timeout, this, &MockupEditorState::emitCanvas);
    connect(_catalog, &UiCatalog::changed, this, [this] {
        ++_catalogRevision;
        touched();
    });
}

// Edits not saved yet outlive the editor. With no save running, the document is sent now. With one
// running that took an older revision, it waits in _line->after and runSave() sends it next. With
// one running that took the current revision, nothing is added.
MockupEditorState::~MockupEditorState()
{
    liveEditors().remove(this);
    _saveTimer->stop();
    if (!_dirty)
        return;
    if (!_saving) {
        ++closingSends();
        detach(sendAfterClose(_line, _doc.toJson()), nullptr, QStringLiteral("prototype editor: closing save"));
    } else if (_revision != _takenRevision) {
        ++closingSends();
        _line->after = _doc.toJson();
    }
}

MockupScreen *MockupEditorState::screen() const
{
    return _screenId.isEmpty() ? nullptr : _doc.screenById(_screenId);
}

// Only the id is kept and the node is looked up each time, because undoLast() replaces the whole
// tree and a kept pointer would dangle.
MockupNode *MockupEditorState::selected() const
{
    if (_selectedId.isEmpty())
        return nullptr;
    const std::optional<MockupDoc::Located> found = _doc.locate(_selectedId);
    return found ? found->node : nullptr;
}

QString MockupEditorState::platform() const
{
    const MockupScreen *current = screen();
    return current ? current->platform : QStringLiteral("web");
}

bool MockupEditorState::isContainer(const QString &type) const
{
    const ComponentSpec *spec = _catalog->spec(type);
    return spec && spec->container;
}

QString MockupEditorState::statusText() const
{
    if (_saving)
        return {};
    return _dirty ? QStringLiteral("есть несохранённые правки") : QStringLiteral("сохранено");
}

// Gathers what the canvas must redraw until the timer fires. An empty list means everything and
// wins over named nodes: touched({a}) then touched({b}) gives a and b, and a following touched()
// gives the whole canvas. Only the first call starts the timer, so steady editing does not keep
// pushing the redraw back.
void MockupEditorState::touched(const QStringList &only)
{
    const bool first = !_canvasTimer->isActive();
    if (first) {
        _canvasNodes = only;
        _canvasWhole = only.isEmpty();
    } else if (only.isEmpty()) {
        _canvasWhole = true;
    } else {
        for (const QString &id : only)
            if (!_canvasNodes.contains(id))
                _canvasNodes.append(id);
    }
    emit changed();
    if (first)
        _canvasTimer->start();
}

void MockupEditorState::emitCanvas()
{
    if (_canvasWhole)
        _canvasNodes.clear();
    emit canvasDue();
    _canvasNodes.clear();
    _canvasWhole = false;
}

void MockupEditorState::select(const QString &nodeId)
{
    if (_selectedId == nodeId)
        return;
    // Only the elements losing and gaining the selection's frame change.
    QStringList framed;
    if (!_selectedId.isEmpty())
        framed.append(_selectedId);
    if (!nodeId.isEmpty())
        framed.append(nodeId);
    _selectedId = nodeId;
    touched(framed);
}

void MockupEditorState::setScreen(const QString &screenId)
{
    _screenId = screenId;
    _selectedId.clear();
    touched();
}

void MockupEditorState::setSearch(const QString &text)
{
    if (_search == text)
        return;
    _search = text;
    emit changed();
}

void MockupEditorState::setGroupOpen(const QString &key, bool open)
{
    if (open == _openGroups.contains(key))
        return;
    if (open)
        _openGroups.insert(key);
    else
        _openGroups.remove(key);
    emit changed();
}

QSet<QString> MockupEditorState::usedIds() const
{
    QSet<QString> used;
    for (const auto &s : _doc.screens)
        walkNodes(s->root.get(), nullptr, [&](MockupNode *n, MockupNode *) { used.insert(n->id); });
    return used;
}

// Two nodes made within one millisecond start from the same number, so uniqueness rests on `used`,
// not on the time.
QString MockupEditorState::newNodeId(const QString &type, const QSet<QString> &used)
{
    return freeId(type, microsNow(), used);
}

std::unique_ptr<MockupNode> MockupEditorState::newNode(const ComponentSpec &entry, const QSet<QString> &used) const
{
    return std::make_unique<MockupNode>(newNodeId(entry.type, used), entry.type, _catalog->defaultsFor(entry.type));
}

void MockupEditorState::reid(MockupNode &node, QSet<QString> &used, QHash<QString, qint64> &next) const
{
    // The time and the child count written one after the other, counted up
    // while taken; `next` skips the numbers this copy took already.
    bool ok = false;
    qint64 n = (QString::number(microsNow()) + QString::number(node.children.size())).toLongLong(&ok);
    if (!ok)
        n = microsNow();
    const QString key = node.type + QLatin1Char('\n') + QString::number(n);
    // Two leaves of type text copied at 567000 both start from 5670000: the first becomes
    // "text-5670000" and stores 5670001 under the key, from which the second starts. Without
    // `next` the second would step again through the numbers its twins took.
    node.id = freeId(node.type, std::max(n, next.value(key, n)), used);
    used.insert(node.id);
    next.insert(key, node.id.mid(node.type.size() + 1).toLongLong() + 1);
    for (const auto &child : node.children)
        reid(*child, used, next);
}

// A selected container takes the new element itself, any other selected element hands it to its
// parent, and without a usable selection it goes to the current screen's root. Null only when
// there is no current screen.
MockupNode *MockupEditorState::insertionParent() const
{
    MockupScreen *current = screen();
    if (!current)
        return nullptr;
    const std::optional<MockupDoc::Located> found = _selectedId.isEmpty() ? std::nullopt : _doc.locate(_selectedId);
    if (!found)
        return current->root.get();
    if (isContainer(found->node->type))
        return found->node;
    return found->parent ? found->parent : current->root.get();
}

bool MockupEditorState::change(const std::function<bool(MockupDoc &)> &mutation)
{
    return change(mutation, {});
}

// The snapshot is taken before the mutation and dropped when that returns false, so a refused edit
// leaves no undo step. Nothing is rolled back in that case, so a mutation may return false only
// before it has altered anything. Taking the snapshot only reads the tree, so node pointers found
// by the callers still hold inside the mutation.
bool MockupEditorState::change(const std::function<bool(MockupDoc &)> &mutation, const QString &propsOf)
{
    QByteArray snapshot = _doc.toJsonText(false);
    if (!mutation(_doc))
        return false;
    _undo.push_back(std::move(snapshot));
    while (int(_undo.size()) > undoLimit)
        _undo.pop_front();
    _dirty = true;
    ++_revision;
    touched(propsOf.isEmpty() ? QStringList() : QStringList{propsOf});
    scheduleSave();
    return true;
}

bool MockupEditorState::add(const ComponentSpec &entry)
{
    MockupNode *parent = insertionParent();
    if (!parent || entry.type.isEmpty())
        return false;
    std::unique_ptr<MockupNode> node = newNode(entry, usedIds());
    // Copied now, because node is moved away inside the mutation. The selection is set in there so
    // that the changed() sent by change() already shows it.
    const QString id = node->id;
    return change([&](MockupDoc &) {
        parent->children.push_back(std::move(node));
        _selectedId = id;
        return true;
    });
}

bool MockupEditorState::dropNew(const ComponentSpec &entry, const QString &targetId)
{
    const MockupDropPlace place = mockupDropPlace(_doc, {MockupDrag::Kind::Catalog, entry.type}, targetId,
                                                  [this](const QString &t) { return isContainer(t); });
    if (!place.accepted || entry.type.isEmpty())
        return false;
    std::unique_ptr<MockupNode> node = newNode(entry, usedIds());
    const QString id = node->id;
    return change([&](MockupDoc &) {
        insertChild(*place.parent, place.index, std::move(node));
        _selectedId = id;
        return true;
    });
}

bool MockupEditorState::dropNode(const QString &draggedId, const QString &targetId)
{
    const MockupDropPlace place = mockupDropPlace(_doc, {MockupDrag::Kind::Node, draggedId}, targetId,
                                                  [this](const QString &t) { return isContainer(t); });
    if (!place.accepted)
        return false;
    // An accepted place for a node drag means that locate() found the node and that it has a
    // parent, so neither is tested again.
    const MockupDoc::Located source = *_doc.locate(draggedId);
    return change([&](MockupDoc &) {
        // Has to come before the insert, since place.index counts the list without the element.
        std::unique_ptr<MockupNode> node = takeChild(*source.parent, source.node);
        if (!node)
            return false;
        insertChild(*place.parent, place.index, std::move(node));
        return true;
    });
}

bool MockupEditorState::move(const QString &nodeId, int step)
{
    const std::optional<MockupDoc::Located> found = _doc.locate(nodeId);
    if (!found || !found->parent)
        return false;
    const int at = indexIn(*found->parent, found->node);
    // The element trades places with the one `step` away and those between stay: in A B C, A moved
    // by 2 gives C B A.
    const int to = at + step;
    if (at < 0 || to < 0 || to >= int(found->parent->children.size()))
        return false;
    return change([&](MockupDoc &) {
        auto &list = found->parent->children;
        std::swap(list[size_t(at)], list[size_t(to)]);
        return true;
    });
}

bool MockupEditorState::duplicate(const QString &nodeId)
{
    const std::optional<MockupDoc::Located> found = _doc.locate(nodeId);
    if (!found || !found->parent)
        return false;
    std::unique_ptr<MockupNode> copy = deepCopy(*found->node);
    QSet<QString> used = usedIds();
    QHash<QString, qint64> next;
    reid(*copy, used, next);
    return change([&](MockupDoc &) {
        insertChild(*found->parent, indexIn(*found->parent, found->node) + 1, std::move(copy));
        return true;
    });
}

bool MockupEditorState::remove(const QString &nodeId)
{
    const std::optional<MockupDoc::Located> found = _doc.locate(nodeId);
    if (!found || !found->parent)
        return false;
    return change([&](MockupDoc &) {
        auto &list = found->parent->children;
        // Matches by id, so siblings sharing the id go together. found->node is destroyed here and
        // must not be used below.
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto &c) { return c->id == nodeId; }),
                   list.end());
        if (_selectedId == nodeId)
            _selectedId.clear();
        return true;
    });
}

bool MockupEditorState::wrapIn(const QString &nodeId, const QString &type)
{
    const std::optional<MockupDoc::Located> found = _doc.locate(nodeId);
    const ComponentSpec *spec = _catalog->spec(type);
    if (!found || !found->parent || !spec)
        return false;
    std::unique_ptr<MockupNode> wrapper = newNode(*spec, usedIds());
    const QString id = wrapper->id;
    return change([&](MockupDoc &) {
        const int at = indexIn(*found->parent, found->node);
        // Leaves an empty pointer in the slot, which the next line fills with the wrapper, so the
        // list keeps its length and the siblings their positions.
        wrapper->children.push_back(std::move(found->parent->children[size_t(at)]));
        found->parent->children[size_t(at)] = std::move(wrapper);
        _selectedId = id;
        return true;
    });
}

bool MockupEditorState::addScreen(const TemplateSpec *fromTemplate)
{
    qint64 n = qint64(_doc.screens.size()) + 1;
    // Starts above the number of screens and skips taken ids: with "screen-1" and "screen-3"
    // present, 3 is taken and the new one is "screen-4".
    while (_doc.screenById(QStringLiteral("screen-%1").arg(n)))
        ++n;
    const QString id = QStringLiteral("screen-%1").arg(n);
    std::unique_ptr<MockupScreen> made;
    if (fromTemplate) {
        QJsonObject map = fromTemplate->screen;
        map.insert(QStringLiteral("id"), id);
        try {
            made = MockupScreen::fromJson(map);
        } catch (...) {
            _error = errorText(std::current_exception());
            emit changed();
            return false;
        }
    } else {
        made = std::make_unique<MockupScreen>();
        made->id = id;
        made->title = QStringLiteral("Новый экран");
        made->platform = platform();
        made->root = std::make_unique<MockupNode>(QStringLiteral("page-") + id, QStringLiteral("page"));
    }
    // Ids the document holds already (or the screen twice) are given afresh.
    QSet<QString> used = usedIds();
    walkNodes(made->root.get(), nullptr, [&](MockupNode *node, MockupNode *) {
        if (used.contains(node->id))
            node->id.clear();
        else
            used.insert(node->id);
    });
    return change([&](MockupDoc &doc) {
        doc.screens.push_back(std::move(made));
        // Runs after the screen has joined the document, so that the ids emptied above are filled
        // with ones free across all screens.
        doc.ensureIds();
        _screenId = id;
        _selectedId.clear();
        return true;
    });
}

bool MockupEditorState::renameScreen(const QString &title)
{
    MockupScreen *current = screen();
    const QString trimmed = title.trimmed();
    if (!current || trimmed.isEmpty() || trimmed == current->title)
        return false;
    return change([&](MockupDoc &) {
        current->title = trimmed;
        return true;
    });
}

bool MockupEditorState::deleteScreen()
{
    if (!screen() || _doc.screens.size() <= 1)
        return false;
    const QString id = _screenId;
    return change([&](MockupDoc &doc) {
        auto &list = doc.screens;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto &s) { return s->id == id; }), list.end());
        const QString links = QStringLiteral("links");
        for (const auto &s : list)
            walkNodes(s->root.get(), nullptr, [&](MockupNode *node, MockupNode *) {
                // Targets on the remaining screens that lead to the deleted one are emptied in the
                // same edit, so a single undo brings back the screen and its links.
                if (node->gotoTarget == id)
                    node->gotoTarget.clear();
                if (!node->props.value(links).isArray())
                    return;
                QCborArray entries = node->props.value(links).toArray();
                bool emptied = false;
                for (qsizetype i = 0; i < entries.size(); ++i)
                    if (OrderedJson::textForm(entries.at(i)) == id) {
                        // The entry is blanked, not removed, because links pair with items by
                        // position: deleting "a" turns ["a", "b", "a"] into ["", "b", ""].
                        entries[i] = QString();
                        emptied = true;
                    }
                if (emptied)
                    node->props.insert(links, entries);
            });
        _screenId = list.empty() ? QString() : list.front()->id;
        _selectedId.clear();
        return true;
    });
}

bool MockupEditorState::moveScreen(int from, int to)
{
    const int count = int(_doc.screens.size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return false;
    return change([&](MockupDoc &doc) {
        std::unique_ptr<MockupScreen> moved = std::move(doc.screens[size_t(from)]);
        doc.screens.erase(doc.screens.begin() + from);
        // `to` is the position in the finished list: A B C moved from 0 to 2 is B C after the
        // erase and B C A after the insert.
        doc.screens.insert(doc.screens.begin() + to, std::move(moved));
        return true;
    });
}

bool MockupEditorState::setProp(const QString &nodeId, const QString &key, const QCborValue &value)
{
    const std::optional<MockupDoc::Located> found = _doc.locate(nodeId);
    if (!found || key.isEmpty())
        return false;
    return change(
        [&](MockupDoc &) {
            found->node->props.insert(key, value);
            return true;
        },
        nodeId);
}

bool MockupEditorState::setGoto(const QString &nodeId, const QString &screenId)
{
    const std::optional<MockupDoc::Located> found = _doc.locate(nodeId);
    if (!found)
        return false;
    return change([&](MockupDoc &) {
        found->node->gotoTarget = screenId;
        return true;
    });
}

bool MockupEditorState::setLink(const QString &nodeId, int item, const QString &screenId)
{
    const std::optional<MockupDoc::Located> found = _doc.locate(nodeId);
    if (!found || item < 0)
        return false;
    const QString links = QStringLiteral("links");
    const qsizetype items = found->node->items(QStringLiteral("items")).size();
    if (item >= items)
        return false;
    QCborArray entries;
    for (const QString &text : found->node->items(links))
        entries.append(text);
    // Brings links to at least the length of items before the write. With three items, links
    // ["s1"] and item 2 set to "s2", the result is ["s1", "", "s2"].
    while (entries.size() < items)
        entries.append(QString());
    entries[item] = screenId;
    return change([&](MockupDoc &) {
        found->node->props.insert(links, entries);
        return true;
    });
}

void MockupEditorState::undoLast()
{
    if (_undo.empty())
        return;
    const QByteArray snapshot = std::move(_undo.back());
    _undo.pop_back();
    try {
        // Replaces the tree, so node pointers taken earlier are dead after this line. If parsing
        // throws, the document stays as it was, but the undo step is used up.
        _doc = MockupDoc::parse(snapshot);
    } catch (...) {
        _error = errorText(std::current_exception());
    }
    _dirty = true;
    // Goes up, not back: the undone state is one the service has yet to receive, and a save in
    // flight must notice it.
    ++_revision;
    if (!_selectedId.isEmpty() && !_doc.locate(_selectedId))
        _selectedId.clear();
    touched();
    scheduleSave();
}

void MockupEditorState::scheduleSave()
{
    _saveTimer->start();
}

void MockupEditorState::save()
{
    // Edits made while a save runs are picked up later: when it succeeds, runSave() sees the newer
    // revision at its end and schedules another save.
    if (_saving)
        return;
    _saveTimer->stop();
    detach(runSave(), this, QStringLiteral("prototype editor: save"));
}

QCoro::Task<void> MockupEditorState::runSave()
{
    const CoGuard guard(this);
    _saving = true;
    // Taken in the same stretch as the document, with no co_await between, so number and content
    // belong together.
    _takenRevision = _revision;
    // The coroutine's own reference: once it has suspended, the editor may be gone, so the code
    // from the answer up to the guard test uses only this and locals.
    const std::shared_ptr<SaveLine> line = _line;
    line->busy = true;
    const QJsonObject document = _doc.toJson();
    emit changed();
    bool ok = false;
    QString failure;
    QStringList problems;
    try {
        auto request = NolvaApi::editMockup(line->projectId, line->mockupId, document);
        // The save line goes on when the editor closes meanwhile.
        const QJsonObject answer = co_await guard.outlive(request);
        ok = true;
        for (const QJsonValue &p : answer.value(QStringLiteral("problems")).toArray())
            problems.append(p.isString() ? p.toString() : OrderedJson::textForm(QCborValue::fromJsonValue(p)));
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    line->busy = false;
    if (ok && !line->reported) {
        line->reported = true;
        detach(NolvaApi::appEvent(line->projectId, QStringLiteral("app.mockup.edit")), nullptr,
               QStringLiteral("prototype editor: app event"));
    }
    // Filled by the destructor while this save ran. It must be handled before the guard test,
    // because by then the editor no longer exists and the code below the test does not run.
    if (line->after) {
        QJsonObject later = *line->after;
        line->after.reset();
        detach(sendAfterClose(line, std::move(later)), nullptr, QStringLiteral("prototype editor: closing save"));
    }
    if (!guard)
        co_return;
    _saving = false;
    if (ok) {
        if (_revision == _takenRevision)
            _dirty = false;
        else if (!_saveTimer->isActive())
            scheduleSave(); // edits made while this save ran go out with the next one
        _error = problems.join(QStringLiteral("; "));
    } else {
        // _dirty stays set and no timer is started here, so the document goes out with the save
        // after the next edit, a direct save(), or on closing or quitting.
        _error = failure;
    }
    emit changed();
}

QCoro::Task<void> MockupEditorState::sendAfterClose(std::shared_ptr<SaveLine> line, QJsonObject document)
{
    line->busy = true;
    try {
        auto request = NolvaApi::editMockup(line->projectId, line->mockupId, document);
        co_await std::move(request);
        if (!line->reported) {
            line->reported = true;
            detach(NolvaApi::appEvent(line->projectId, QStringLiteral("app.mockup.edit")), nullptr,
                   QStringLiteral("prototype editor: app event"));
        }
    } catch (...) {
        // The editor is gone: nobody to tell.
    }
    line->busy = false;
    // Reached after a failure as well, because the catch swallows it; a count left up would keep
    // waitForSaves() polling without end.
    --closingSends();
}
