#pragma once
// The document viewer: one service document with its status actions, the
// critic chip, the contradictions strip and its text as sections, scrolled
// to and tinted at the section the opener names. Every change is one
// service operation, then a reload; `changed()` tells whether any happened.
// Escape and the close button end it with no further effect.
#include "services/documents/document_viewer_state.h"

#include <QCoro/QCoroTask>
#include <QDialog>

class BusySpinner;
class FlowLayout;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVariantAnimation;
class QVBoxLayout;

class DocumentViewer : public QDialog
{
    Q_OBJECT
public:
    DocumentViewer(DocumentViewerOpening opening, QWidget *parent = nullptr);

    DocumentViewerState *state() const { return _state; }
    bool changed() const { return _changed; }
    // The block of the target section; null when the path names none.
    QFrame *target() const { return _target; }
    QScrollArea *sections() const { return _scroll; }

private:
    void render();
    void renderActions();
    void renderCritic();
    void renderSections();
    void scrollToTarget();
    void tint(bool on);
    void reportChange();
    QCoro::Task<void> act(DocumentViewerAction::Kind kind);
    QCoro::Task<void> edit();
    QCoro::Task<void> openCritic();
    QCoro::Task<void> openContradictions();

    DocumentViewerState *_state = nullptr;
    bool _changed = false;

    QLabel *_title = nullptr;
    QLabel *_status = nullptr;
    QLabel *_gate = nullptr;
    QWidget *_criticSlot = nullptr;
    QVBoxLayout *_criticLayout = nullptr;
    QString _criticKey;
    QWidget *_actions = nullptr;
    FlowLayout *_actionsLayout = nullptr;
    QList<DocumentViewerAction> _shownActions;
    bool _actionsShown = false;
    QWidget *_strip = nullptr;
    QLabel *_stripText = nullptr;
    QStackedWidget *_body = nullptr;
    QLabel *_error = nullptr;
    BusySpinner *_spinner = nullptr;
    QLabel *_empty = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_column = nullptr;
    QVBoxLayout *_columnLayout = nullptr;
    QString _shownContent;
    bool _sectionsBuilt = false;
    QFrame *_target = nullptr;
    QVariantAnimation *_tint = nullptr;
    bool _tinted = false;
};
