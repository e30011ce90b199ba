/*
 * Supplies scripted ports for dictation buttons, the standups page and version run panels. Each
 * override calls the function set by the test and returns its widget, or null when none is set, so
 * callers have to cope with a missing widget. The three install() methods share one template that
 * hands the port to Ports.
 */
#pragma once
// Widget ports filled by a test: each makes its widgets with a function the
// test sets, and `install()` puts a fresh one in place.
#include "core/ports.h"
#include "ui/ports/hosting_views.h"
#include "ui/ports/standups_views.h"
#include "ui/ports/voice_views.h"

#include <functional>
#include <memory>

// Kind is the port's interface under which Ports files the object, Scripted the class the test
// works with. The returned pointer does not own the port.
template<typename Scripted, typename Kind>
Scripted *installScripted()
{
    auto port = std::make_unique<Scripted>();
    Scripted *raw = port.get();
    Ports::install<Kind>(std::move(port));
    return raw;
}

class ScriptedVoiceViews : public VoiceViews
{
public:
    std::function<QWidget *(QWidget *parent, const QString &label, std::function<void(const QString &)> onText)> button;

    static ScriptedVoiceViews *install() { return installScripted<ScriptedVoiceViews, VoiceViews>(); }
    QWidget *dictationButton(QWidget *parent, const QString &label, std::function<void(const QString &)> onText,
                             AudioFileHandler onAudioFile, std::function<void(bool)> onBusy) override
    {
        // The script receives just the text callback, so audio files and busy changes are not
        // reported through this button.
        Q_UNUSED(onAudioFile);
        Q_UNUSED(onBusy);
        return button ? button(parent, label, std::move(onText)) : nullptr;
    }
};

class ScriptedStandupsViews : public StandupsViews
{
public:
    std::function<QWidget *()> page;

    static ScriptedStandupsViews *install() { return installScripted<ScriptedStandupsViews, StandupsViews>(); }
    QWidget *standupsPage() override { return page ? page() : nullptr; }
};

class ScriptedHostingViews : public HostingViews
{
public:
    QList<VersionRunPanelSpec> asked; // every panel asked for, in order
    std::function<QWidget *(const VersionRunPanelSpec &spec, QWidget *parent)> panel;

    static ScriptedHostingViews *install() { return installScripted<ScriptedHostingViews, HostingViews>(); }
    QWidget *versionRunPanel(const VersionRunPanelSpec &spec, QWidget *parent) override
    {
        // Kept before the script is looked at, so a request counts even when no panel is made.
        asked << spec;
        return panel ? panel(spec, parent) : nullptr;
    }
};
