// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/prototype/mockup_doc.h"

#include "core/state_error.h"
#include "services/prototype/ordered_json.h"

#include <QCborArray>
#include <QSet>

#include <cmath>

namespace {

QString keyText(const char *key)
{
    return QString::fromLatin1(key);
}

// The value under key, undefined (treated as missing) when absent.
QCborValue field(const QCborMap &map, const char *key)
{
    return map.value(QLatin1StringView(key));
}

// A JSON null counts the same as an absent key, so "platform": null gives the fallback "web" and
// "root": null keeps the default root.
bool missing(const QCborValue &v)
{
    return v.isUndefined() || v.isNull();
}

// Callers test the kind before converting, because toMap() and toArray() on a value of another
// kind return an empty container and the content would vanish silently. This does not return, so
// the code after each check may rely on the kind.
[[noreturn]] void wrongKind(const char *key, bool wantList)
{
    const QString kind = wantList ? QStringLiteral("должен быть списком") : QStringLiteral("должен быть объектом");
    throw StateError(QStringLiteral("Документ прототипа повреждён: «%1» %2.").arg(keyText(key), kind));
}

QString textOf(const QCborMap &map, const char *key, const QString &fallback = {})
{
    const QCborValue v = field(map, key);
    return missing(v) ? fallback : OrderedJson::textForm(v);
}

// QJsonObject keeps its keys sorted, so props that come in through the QJsonObject overloads
// arrive in key order; only the QCborMap path keeps the order of the source.
QCborMap asCbor(const QJsonObject &map)
{
    return QCborMap::fromJsonObject(map);
}

} // namespace

// ---- MockupNode ----

MockupNode::MockupNode(QString id, QString type, QCborMap props, std::vector<std::unique_ptr<MockupNode>> children,
                       QString gotoTarget)
    : id(std::move(id)), type(std::move(type)), props(std::move(props)), children(std::move(children)),
      gotoTarget(std::move(gotoTarget))
{}

MockupNode::~MockupNode()
{
    // Deep trees go down one level per call; keep the frames small.
    children.clear();
}

// Builds the subtree by recursion. A wrong container kind at any depth throws out of the whole
// call, and the unique_ptrs free what was built so far, so no partial tree reaches the caller.
std::unique_ptr<MockupNode> MockupNode::fromJson(const QCborMap &map)
{
    auto node = std::make_unique<MockupNode>();
    node->id = textOf(map, "id");
    node->type = textOf(map, "type");
    const QCborValue props = field(map, "props");
    if (!missing(props)) {
        if (!props.isMap())
            wrongKind("props", false);
        node->props = props.toMap();
    }
    const QCborValue children = field(map, "children");
    if (!missing(children)) {
        if (!children.isArray())
            wrongKind("children", true);
        // Entries that are not objects are dropped rather than reported: [{...}, 5, null] gives
        // one child.
        for (const QCborValue &child : children.toArray())
            if (child.isMap())
                node->children.push_back(fromJson(child.toMap()));
    }
    const QCborValue action = field(map, "action");
    if (!missing(action)) {
        if (!action.isMap())
            wrongKind("action", false);
        node->gotoTarget = textOf(action.toMap(), "goto");
    }
    return node;
}

std::unique_ptr<MockupNode> MockupNode::fromJson(const QJsonObject &map)
{
    return fromJson(asCbor(map));
}

// "children" and "action" appear only when there is something in them, while "props" is written
// even when empty. writeNode() produces the same members in the same order by hand, so a new field
// has to go into both, into fromJson() and into the node copies.
QCborMap MockupNode::toCbor() const
{
    QCborMap out;
    out.insert(keyText("id"), id);
    out.insert(keyText("type"), type);
    out.insert(keyText("props"), props);
    if (!children.empty()) {
        QCborArray list;
        for (const auto &child : children)
            list.append(child->toCbor());
        out.insert(keyText("children"), list);
    }
    if (!gotoTarget.isEmpty())
        out.insert(keyText("action"), QCborMap{{keyText("goto"), gotoTarget}});
    return out;
}

QJsonObject MockupNode::toJson() const
{
    return toCbor().toJsonObject();
}

QString MockupNode::text(const QString &key, const QString &fallback) const
{
    const QCborValue v = props.value(key);
    return missing(v) ? fallback : OrderedJson::textForm(v);
}

qint64 MockupNode::number(const QString &key, qint64 fallback) const
{
    const QCborValue v = props.value(key);
    if (missing(v))
        return fallback;
    if (v.isInteger())
        return v.toInteger();
    if (v.isDouble()) {
        // The cut is toward zero: 2.9 gives 2 and -2.9 gives -2.
        const double d = std::trunc(v.toDouble());
        // 2^63 is exactly representable; anything at or beyond it (and NaN)
        // has no 64-bit integer part.
        constexpr double kLimit = 9223372036854775808.0;
        // -2^63 itself fits into qint64, so the lower test is strict while the upper one is not.
        // Converting a double outside the range is undefined behaviour in C++, hence the test
        // before the cast.
        if (!std::isfinite(d) || d >= kLimit || d < -kLimit)
            return fallback;
        return qint64(d);
    }
    bool ok = false;
    // Everything else is tried as text: " 42 " gives 42, while "4.5" does not parse as an integer
    // and gives the fallback.
    const qint64 parsed = OrderedJson::textForm(v).trimmed().toLongLong(&ok, 10);
    return ok ? parsed : fallback;
}

bool MockupNode::flag(const QString &key, bool fallback) const
{
    const QCborValue v = props.value(key);
    return v.isBool() ? v.toBool() : fallback;
}

QStringList MockupNode::items(const QString &key) const
{
    const QCborValue v = props.value(key);
    QStringList out;
    if (!v.isArray())
        return out;
    for (const QCborValue &e : v.toArray())
        out.append(OrderedJson::textForm(e));
    return out;
}

// ---- MockupScreen ----

MockupScreen::MockupScreen() : root(std::make_unique<MockupNode>(QString(), QStringLiteral("page"))) {}

std::unique_ptr<MockupScreen> MockupScreen::fromJson(const QCborMap &map)
{
    auto screen = std::make_unique<MockupScreen>();
    screen->id = textOf(map, "id");
    screen->title = textOf(map, "title");
    screen->platform = textOf(map, "platform", QStringLiteral("web"));
    const QCborValue root = field(map, "root");
    // Without a root in the input the empty page made by the constructor stays, which keeps root
    // non-null.
    if (!missing(root)) {
        if (!root.isMap())
            wrongKind("root", false);
        screen->root = MockupNode::fromJson(root.toMap());
    }
    return screen;
}

std::unique_ptr<MockupScreen> MockupScreen::fromJson(const QJsonObject &map)
{
    return fromJson(asCbor(map));
}

QCborMap MockupScreen::toCbor() const
{
    QCborMap out;
    out.insert(keyText("id"), id);
    out.insert(keyText("title"), title);
    out.insert(keyText("platform"), platform);
    out.insert(keyText("root"), root->toCbor());
    return out;
}

QJsonObject MockupScreen::toJson() const
{
    return toCbor().toJsonObject();
}

// ---- MockupDoc ----

MockupDoc MockupDoc::fromJson(const QCborMap &map)
{
    MockupDoc doc;
    doc.title = textOf(map, "title");
    const QCborValue screens = field(map, "screens");
    if (!missing(screens)) {
        if (!screens.isArray())
            wrongKind("screens", true);
        for (const QCborValue &s : screens.toArray())
            if (s.isMap())
                doc.screens.push_back(MockupScreen::fromJson(s.toMap()));
    }
    return doc;
}

MockupDoc MockupDoc::fromJson(const QJsonObject &map)
{
    return fromJson(asCbor(map));
}

// Goes from text to QCborMap without a QJsonObject in between, so the key order of the text
// survives. MockupEditorState turns its undo snapshots back into a document this way.
MockupDoc MockupDoc::parse(const QByteArray &text)
{
    QString error;
    const QCborValue value = OrderedJson::parse(text, &error);
    if (!value.isMap())
        throw StateError(QStringLiteral("Документ прототипа не читается: это не объект JSON."));
    return fromJson(value.toMap());
}

QCborMap MockupDoc::toCbor() const
{
    QCborArray list;
    for (const auto &s : screens)
        list.append(s->toCbor());
    QCborMap out;
    out.insert(keyText("title"), title);
    out.insert(keyText("screens"), list);
    return out;
}

QJsonObject MockupDoc::toJson() const
{
    return toCbor().toJsonObject();
}

namespace {

// Writes an object's members one by one, in the layout OrderedJson::write
// gives a map, without building the map first.
class ObjectText
{
public:
    // The opening brace is written at once and the closing one only by close(); no destructor does
    // it. Nested objects append to the same buffer, so an inner one must be closed before the
    // outer one takes its next key.
    ObjectText(QByteArray &out, bool indented, int level) : _out(out), _indented(indented), _level(level)
    {
        _out += '{';
    }
    // Starts a member; its value follows at level() + 1.
    void key(const char *name)
    {
        if (!_first)
            _out += ',';
        _first = false;
        newline(_level + 1);
        OrderedJson::appendString(_out, QLatin1String(name));
        _out += _indented ? ": " : ":";
    }
    void value(const QCborValue &v) { OrderedJson::append(_out, v, _indented, _level + 1); }
    void text(const QString &t) { OrderedJson::appendString(_out, t); }
    void newline(int level)
    {
        // Two blanks per level, so level 3 gives six. The compact form writes nothing here, which
        // lets callers ask for line breaks unconditionally.
        if (_indented) {
            _out += '\n';
            _out.append(level * 2, ' ');
        }
    }
    void close()
    {
        if (!_first)
            newline(_level);
        _out += '}';
    }
    int level() const { return _level; }

private:
    QByteArray &_out;
    bool _indented;
    int _level;
    bool _first = true;
};

// The level is that of the node's own braces. A root at level 3 has its keys at level 4 (8
// blanks), its child nodes at level 5 (10 blanks) and the closing bracket of the list at level 4
// again.
void writeNode(QByteArray &out, const MockupNode &node, bool indented, int level)
{
    ObjectText o(out, indented, level);
    o.key("id");
    o.text(node.id);
    o.key("type");
    o.text(node.type);
    o.key("props");
    o.value(node.props);
    if (!node.children.empty()) {
        o.key("children");
        out += '[';
        bool first = true;
        for (const auto &child : node.children) {
            if (!first)
                out += ',';
            first = false;
            o.newline(level + 2);
            writeNode(out, *child, indented, level + 2);
        }
        o.newline(level + 1);
        out += ']';
    }
    if (!node.gotoTarget.isEmpty()) {
        o.key("action");
        ObjectText action(out, indented, level + 1);
        action.key("goto");
        action.text(node.gotoTarget);
        action.close();
    }
    o.close();
}

} // namespace

// MockupEditorState takes the compact form as its undo snapshot before an edit, so the text goes
// straight into one buffer. It must stay readable by parse() and carry the members toCbor() gives.
QByteArray MockupDoc::toJsonText(bool indented) const
{
    QByteArray out;
    out.reserve(4096);
    ObjectText doc(out, indented, 0);
    doc.key("title");
    doc.text(title);
    doc.key("screens");
    out += '[';
    bool first = true;
    for (const auto &s : screens) {
        if (!first)
            out += ',';
        first = false;
        doc.newline(2);
        ObjectText screen(out, indented, 2);
        screen.key("id");
        screen.text(s->id);
        screen.key("title");
        screen.text(s->title);
        screen.key("platform");
        screen.text(s->platform);
        screen.key("root");
        writeNode(out, *s->root, indented, 3);
        screen.close();
    }
    if (!screens.empty())
        doc.newline(1);
    out += ']';
    doc.close();
    return out;
}

namespace {

// Visits a node before its children, in list order, until fn returns true. fn may change the node
// but must leave it alive, since its children are read right afterwards.
template<typename Fn>
void walk(MockupNode *node, MockupNode *parent, const Fn &fn)
{
    // Explicit stack: documents may nest hundreds of levels.
    std::vector<std::pair<MockupNode *, MockupNode *>> stack{{node, parent}};
    while (!stack.empty()) {
        // The pair is copied out, not bound by reference, because pop_back() destroys the element.
        auto [n, p] = stack.back();
        stack.pop_back();
        if (fn(n, p))
            return;
        // Pushed last to first, so that the first child is popped next.
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            stack.emplace_back(it->get(), n);
    }
}

} // namespace

// Works in two passes over all screens: handing out ids during the first could give a node an id
// that a later node already carries. Blank nodes of types page and text, with "text-2" taken,
// become "page-1" and "text-3". Non-blank ids stay as they are, repeated ones too, and screen ids
// are not filled.
void MockupDoc::ensureIds()
{
    QSet<QString> used;
    std::vector<MockupNode *> pending;
    for (const auto &screen : screens)
        walk(screen->root.get(), nullptr, [&](MockupNode *n, MockupNode *) {
            if (n->id.trimmed().isEmpty())
                pending.push_back(n);
            else
                used.insert(n->id);
            return false;
        });
    qint64 counter = 1;
    for (MockupNode *n : pending) {
        QString formed;
        do
            formed = QStringLiteral("%1-%2").arg(n->type, QString::number(counter++));
        while (used.contains(formed));
        n->id = formed;
        used.insert(formed);
    }
}

// The pointers in the result lead into the document's own tree and hold until that node, its
// parent or the screen is removed or the document is replaced. Of nodes with equal ids only the
// first can be found.
std::optional<MockupDoc::Located> MockupDoc::locate(const QString &id) const
{
    for (const auto &screen : screens) {
        std::optional<Located> found;
        walk(screen->root.get(), nullptr, [&](MockupNode *n, MockupNode *p) {
            if (n->id != id)
                return false;
            found = Located{n, p, screen.get()};
            return true;
        });
        if (found)
            return found;
    }
    return std::nullopt;
}

MockupScreen *MockupDoc::screenById(const QString &id) const
{
    for (const auto &screen : screens)
        if (screen->id == id)
            return screen.get();
    return nullptr;
}

namespace {

// Props are implicitly shared maps that detach on their first change, so a
// node-by-node copy shares nothing that either side can change.
std::unique_ptr<MockupNode> cloneNode(const MockupNode &node)
{
    auto out = std::make_unique<MockupNode>(node.id, node.type, node.props, std::vector<std::unique_ptr<MockupNode>>{},
                                            node.gotoTarget);
    out->children.reserve(node.children.size());
    for (const auto &child : node.children)
        out->children.push_back(cloneNode(*child));
    return out;
}

} // namespace

MockupDoc MockupDoc::copy() const
{
    MockupDoc out;
    out.title = title;
    out.screens.reserve(screens.size());
    for (const auto &screen : screens) {
        auto s = std::make_unique<MockupScreen>();
        s->id = screen->id;
        s->title = screen->title;
        s->platform = screen->platform;
        s->root = cloneNode(*screen->root);
        out.screens.push_back(std::move(s));
    }
    return out;
}
