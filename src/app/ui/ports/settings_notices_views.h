#pragma once
// The pages the settings and notifications show in the shell's side panel:
// the settings screen and the notices list. The subsystem fills it in its
// area's install(); until then each panel shows an empty page.
//
// The subsystem's install() also registers, with no call from here, its
// toasts as the root overlay RootPages::NoticeOverlay and its listener of
// the window's focus as the state listener RootPages::NoticesFocus.
//
// GUI thread only.
#include "core/ports.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

class SettingsNoticesViews : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // A new settings page (the settings panel); null: none.
    virtual QWidget *settingsPage() { return nullptr; }
    // A new notices list (the notices panel); null: none.
    virtual QWidget *noticesPage() { return nullptr; }

    // The row of the user's own colour of `key` ("p:" and a project id for
    // a project) with its change button; `title` heads the palette dialog.
    // Null: none.
    virtual QWidget *myColorTile(const QString & /*key*/, const QString & /*title*/) { return nullptr; }
    // The palette dialog over `context`; the colour now stored for `key`, or
    // none (nothing chosen, saving failed, or no dialog installed).
    virtual QCoro::Task<std::optional<QString>> pickMyColor(QWidget * /*context*/, QString /*key*/, QString /*current*/,
                                                            QStringList /*palette*/, QString /*title*/)
    {
        co_return std::nullopt;
    }
    // The developer skills dialog over `context`: the global skills for an
    // empty projectDir, else that project folder's with a switch to the
    // global ones. Completes when it is closed; at once when absent.
    virtual QCoro::Task<void> showDeveloperSkills(QWidget * /*context*/, QString /*projectDir*/) { co_return; }
};
