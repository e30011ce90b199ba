// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The blocks prototype document: screens, each a tree of nodes naming element
// types of the UI catalog with free-form props. Read and written as JSON (the
// props keep the order they were read or made in), completed with ids, looked
// up and deep-copied. Used on the event loop only; the editor changes it in
// place, a reader that keeps one across an await holds its own copy.
#include <QByteArray>
#include <QCborMap>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class MockupNode
{
public:
    MockupNode() = default;
    MockupNode(QString id, QString type, QCborMap props = {}, std::vector<std::unique_ptr<MockupNode>> children = {},
               QString gotoTarget = {});
    MockupNode(const MockupNode &) = delete;
    MockupNode &operator=(const MockupNode &) = delete;
    MockupNode(MockupNode &&) noexcept = default;
    MockupNode &operator=(MockupNode &&) noexcept = default;
    ~MockupNode();

    QString id;
    QString type;
    QCborMap props;
    std::vector<std::unique_ptr<MockupNode>> children;
    // The screen a tap leads to when viewed; empty for none.
    QString gotoTarget;

    // Throws StateError when "props", "children" or "action" is of the wrong kind.
    static std::unique_ptr<MockupNode> fromJson(const QCborMap &map);
    static std::unique_ptr<MockupNode> fromJson(const QJsonObject &map);
    QCborMap toCbor() const;
    QJsonObject toJson() const;

    // Typed reading of a prop (a missing key reads as null).
    QString text(const QString &key, const QString &fallback = {}) const;
    // A number's integer part (toward zero); a text read as a decimal integer
    // with optional sign and blanks; anything else, a non-finite number and
    // one beyond the 64-bit range give the fallback.
    qint64 number(const QString &key, qint64 fallback = 0) const;
    bool flag(const QString &key, bool fallback = false) const;
    // Each element's text form; not a list gives an empty list.
    QStringList items(const QString &key) const;
};

class MockupScreen
{
public:
    MockupScreen();
    QString id;
    QString title;
    QString platform = QStringLiteral("web");
    std::unique_ptr<MockupNode> root; // never null

    // Throws StateError when "root" (or a node under it) is of the wrong kind.
    static std::unique_ptr<MockupScreen> fromJson(const QCborMap &map);
    static std::unique_ptr<MockupScreen> fromJson(const QJsonObject &map);
    QCborMap toCbor() const;
    QJsonObject toJson() const;
};

class MockupDoc
{
public:
    MockupDoc() = default;
    MockupDoc(const MockupDoc &) = delete;
    MockupDoc &operator=(const MockupDoc &) = delete;
    MockupDoc(MockupDoc &&) noexcept = default;
    MockupDoc &operator=(MockupDoc &&) noexcept = default;

    QString title;
    std::vector<std::unique_ptr<MockupScreen>> screens;

    // Throws StateError with a finished message for a value of the wrong kind
    // under "screens", "root", "props", "children" or "action".
    static MockupDoc fromJson(const QCborMap &map);
    static MockupDoc fromJson(const QJsonObject &map);
    // JSON text (as "mockup.json" holds it); also throws for text that is no
    // JSON object.
    static MockupDoc parse(const QByteArray &text);
    QCborMap toCbor() const;
    QJsonObject toJson() const;
    QByteArray toJsonText(bool indented = true) const;

    // Gives every node without an id (blank counts as none) "<type>-<n>", n
    // one counter for the whole run, skipping texts already used.
    void ensureIds();

    struct Located
    {
        MockupNode *node = nullptr;
        MockupNode *parent = nullptr; // null for a screen's root
        MockupScreen *screen = nullptr;
    };
    // The first node with that id (screens in order, depth first).
    std::optional<Located> locate(const QString &id) const;
    MockupScreen *screenById(const QString &id) const;

    // An independent deep copy, equal to this document.
    MockupDoc copy() const;
};
