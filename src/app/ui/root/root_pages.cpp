/*
 * Holds what the screens register for the root and runs it when the root is built or the
 * application state changes. The maps are keyed by slot number, so the order of use follows the
 * slots and not the order of registration, and a second registration for a slot replaces the
 * first.
 */
#include "ui/root/root_pages.h"

#include "core/test_resets.h"

#include <QDebug>
#include <QLabel>

namespace {

struct Registry
{
    RootPages::PageFactory signedIn;
    RootPages::PageFactory signedOut;
    std::map<int, RootPages::Wrapper> wrappers;
    std::map<int, RootPages::Overlay> overlays;
    std::map<int, RootPages::StateListener> listeners;
};

Registry &registry()
{
    // Never deleted, so it is still there while other static objects are destroyed at exit.
    static Registry *r = [] {
        TestResets::add(QStringLiteral("root pages"), &RootPages::resetForTests);
        return new Registry();
    }();
    return *r;
}

QWidget *placeholder(const QString &name, const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

void RootPages::setSignedInPage(PageFactory factory)
{
    registry().signedIn = std::move(factory);
}

void RootPages::setSignedOutPage(PageFactory factory)
{
    registry().signedOut = std::move(factory);
}

void RootPages::registerWrapper(WrapperSlot slot, Wrapper wrapper)
{
    registry().wrappers[slot] = std::move(wrapper);
}

void RootPages::registerOverlay(OverlaySlot slot, Overlay overlay)
{
    registry().overlays[slot] = std::move(overlay);
}

void RootPages::registerStateListener(StateSlot slot, StateListener listener)
{
    registry().listeners[slot] = std::move(listener);
}

QWidget *RootPages::createFirstPage(bool signedIn)
{
    const auto &factory = signedIn ? registry().signedIn : registry().signedOut;
    // A missing factory and one that returns null both lead to the placeholder, so the caller
    // always gets a page.
    if (factory)
        if (QWidget *page = factory())
            return page;
    return signedIn ? placeholder(QStringLiteral("root.placeholder.projects"), QStringLiteral("Проекты"))
                    : placeholder(QStringLiteral("root.placeholder.login"), QStringLiteral("Вход в Nolva Helper"));
}

QWidget *RootPages::wrap(QWidget *pages)
{
    // With slots 1, 2 and 3 filled, the pages end up inside 1, that inside 2, and 3 is returned. A
    // null result keeps the widget reached so far.
    QWidget *current = pages;
    for (const auto &[slot, wrapper] : registry().wrappers)
        if (wrapper)
            if (QWidget *outer = wrapper(current))
                current = outer;
    return current;
}

QList<QWidget *> RootPages::createOverlays(QWidget *parent)
{
    QList<QWidget *> layers;
    for (const auto &[slot, overlay] : registry().overlays)
        if (overlay)
            if (QWidget *layer = overlay(parent))
                layers << layer;
    return layers;
}

void RootPages::notifyState(Qt::ApplicationState state)
{
    // Iterates over a copy, so a listener may register another one during the call.
    const auto listeners = registry().listeners;
    for (const auto &[slot, listener] : listeners) {
        if (!listener)
            continue;
        // A listener that throws a std::exception does not keep the later ones from being called.
        try {
            listener(state);
        } catch (const std::exception &e) {
            qWarning() << "application state listener failed:" << e.what();
        }
    }
}

void RootPages::resetForTests()
{
    registry() = Registry{};
}
