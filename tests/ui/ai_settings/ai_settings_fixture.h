#pragma once
// One AI settings window shown offscreen over the test's settings, and the
// look-ups the tab tests share.
#include "support/spin.h"
#include "ui/ai_settings/ai_settings_window.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <memory>

struct ShownWindow
{
    std::unique_ptr<AiSettingsWindow> window;

    explicit ShownWindow(std::optional<QString> section = std::nullopt, QSize size = {1000, 900})
        : window(std::make_unique<AiSettingsWindow>(
            std::move(section), [] {}, true))
    {
        window->resize(size);
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
    }
    AiSettingsWindow *operator->() const { return window.get(); }

    // The content of a tab (made when first shown).
    QWidget *tab(int index) const
    {
        window->setCurrentTab(index);
        return window->scrollOf(index)->widget();
    }
    template<typename T>
    T *in(int index, const QString &name) const
    {
        return tab(index)->findChild<T *>(name);
    }
    // Visible labels under `root` whose text starts with `start`.
    static QList<QLabel *> labelsStarting(QWidget *root, const QString &start)
    {
        QList<QLabel *> found;
        for (QLabel *label : root->findChildren<QLabel *>())
            if (label->isVisibleTo(root) && label->text().startsWith(start))
                found << label;
        return found;
    }
    // The names of the connections whose status boxes stand under `root`.
    static QStringList hints(QWidget *root)
    {
        QStringList names;
        if (!root)
            return names;
        for (QWidget *w : root->findChildren<QWidget *>()) {
            const QString name = w->objectName();
            if (name.startsWith(QLatin1String("ai-settings.hint.")) && w->isVisibleTo(root))
                names << name.mid(17);
        }
        return names;
    }
};

// Spins the event loop (deferred deletions included) until `condition`.
inline bool settle(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    return spinUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return condition();
        },
        timeoutMs);
}
