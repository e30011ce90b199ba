#pragma once
// The customer download links of one artifact: list them with their state
// and use, make a new one (with or without an end date, its address copied),
// copy, revoke, restore, and set or remove an end date.
#include "services/hosting/artifact_links_state.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

class ArtifactLinksDialog : public QDialog
{
    Q_OBJECT
public:
    ArtifactLinksDialog(QString projectId, Artifact artifact, ArtifactLinksState::Changed onChanged,
                        QWidget *parent = nullptr);

    ArtifactLinksState *state() const { return _state; }

    // The date picker: today … today + 730 days; a chosen day at 23:59, none when cancelled.
    static QCoro::Task<std::optional<QDateTime>> pickDate(QWidget *parent, std::optional<QDateTime> initial);

private:
    void render();
    void rebuildLinks();
    QCoro::Task<void> pickUntil();
    QCoro::Task<void> extend(ArtifactLink link);

    ArtifactLinksState *_state = nullptr;
    QLabel *_untilLabel = nullptr;
    QPushButton *_untilPick = nullptr;
    QPushButton *_untilClear = nullptr;
    QPushButton *_create = nullptr;
    QLabel *_error = nullptr;
    QLabel *_none = nullptr;
    QVBoxLayout *_linksBox = nullptr;
    QWidget *_links = nullptr;
    std::optional<QList<ArtifactLink>> _linksShown; // none before the first render
    QList<QPushButton *> _busyButtons;
};
