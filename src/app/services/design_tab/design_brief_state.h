#pragma once
// The design brief dialog's state: the component's brief and the project's
// briefs, the steps offered, the texts, the source component, the client
// review switch, the design tokens, the AI proposal and the references
// with their thumbnails (in a private cache folder). Saving sends the brief
// and ends the dialog with true. GUI thread only; changed() after every
// change.
#include "models/design_records.h"
#include "models/project.h"
#include "services/designs/design_tokens.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

struct BriefStep
{
    int id;
    QString title;
    QString key;
};

class DesignBriefState : public QObject
{
    Q_OBJECT
public:
    DesignBriefState(Project project, QString componentId, QString componentName, QList<DesignComponent> others,
                     QObject *parent = nullptr);

    const Project &project() const { return _project; }
    QString componentId() const { return _componentId; }
    QString componentName() const { return _componentName; }
    QList<DesignComponent> others() const { return _others; }

    DesignBrief brief() const { return _brief; }
    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    QString error() const { return _error; }
    bool briefsReceived() const { return _briefsReceived; }
    // The project's brief entry of a component; empty when none.
    DesignBriefEntry briefOf(const QString &componentId) const { return _briefs.value(componentId); }
    bool hasDesign(const QString &componentId) const;

    // ---- steps ----
    static const QList<BriefStep> &allSteps();
    QList<BriefStep> steps() const;
    int step() const { return _step; }
    // 0-based position of the current step among those offered.
    int position() const;
    void next();
    void back();
    // "<position> / <count> · <title>".
    QString stepLine() const;

    // ---- the fields ----
    QString description() const { return _description; }
    void setDescription(const QString &text);
    QString briefText() const { return _briefText; }
    void setBriefText(const QString &text);
    QString source() const { return _source; }
    void setSource(const QString &componentId);
    bool clientReview() const { return _clientReview; }
    void setClientReview(bool on);
    DesignTokens &tokens() { return _tokens; }
    const DesignTokens &tokens() const { return _tokens; }
    // What the tokens edited so far look like.
    DesignLook look() const;
    // After an edit of the tokens from outside.
    void tokensEdited() { emit changed(); }
    void applyPalette(const BriefPalette &palette);

    // The other components the drop-down offers.
    QList<DesignComponent> sources() const;
    QString sourceLabel(const DesignComponent &component) const;
    QString sourceName() const;
    bool saveEnabled() const;

    // ---- AI proposal ----
    QList<BriefPalette> palettes() const { return _palettes; }
    bool proposing() const { return _proposing; }
    QString note() const { return _note; }
    QCoro::Task<void> propose();

    // ---- references ----
    QList<DesignRef> refs() const { return _brief.refs; }
    QString thumbnail(const QString &refId) const { return _thumbs.value(refId); }
    static QString kindTitle(const QString &kind);
    // None when no screenshot was taken.
    static QCoro::Task<std::optional<QString>> screenshot();
    QCoro::Task<void> addRef(QString file, QString kind, QString note);
    QCoro::Task<void> deleteRef(QString refId);

    QCoro::Task<void> load();
    // True when saved; false leaves the error text.
    QCoro::Task<bool> save();
    // The body save() sends.
    QJsonObject saveBody() const;

    // The private folders (0700) of thumbnails and screenshots, made when missing.
    static QString thumbsDir();
    static QString shotsDir();
    // "<id>-<file name>" as one plain path segment.
    static QString thumbName(const QString &refId, const QString &fileName);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> _loadThumbs();
    QCoro::Task<void> _refetch();

    Project _project;
    QString _componentId;
    QString _componentName;
    QList<DesignComponent> _others;
    DesignBrief _brief;
    QHash<QString, DesignBriefEntry> _briefs;
    bool _briefsReceived = false;
    bool _loading = true;
    bool _busy = false;
    QString _error;
    int _step = 0;
    QString _description;
    QString _briefText;
    QString _source;
    bool _clientReview = false;
    DesignTokens _tokens;
    QList<BriefPalette> _palettes;
    bool _proposing = false;
    QString _note;
    QHash<QString, QString> _thumbs;
    bool _thumbsRunning = false;
};
