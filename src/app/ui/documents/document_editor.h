#pragma once
// The editor of a service document's Markdown text: the source beside its
// rendering (wider windows than 1100 px) or one of the two with a switch,
// saving as a new version. Escape, the close button and "Отмена" go through
// one close that asks when the text was changed.
#include "models/document_records.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QJsonObject>

#include <optional>

class DocumentEditorState;
class MarkdownView;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

class DocumentEditor : public QDialog
{
    Q_OBJECT
public:
    // `host` is the window it opens over: its width picks the layout.
    DocumentEditor(QString projectId, QJsonObject document, QWidget *host, QWidget *parent = nullptr);

    DocumentEditorState *state() const { return _state; }
    QPlainTextEdit *editor() const { return _editor; }
    // The record the service returned after the save; none otherwise.
    const std::optional<DocumentRecord> &saved() const { return _saved; }
    bool wide() const { return _wide; }
    bool dirty() const;
    // The field's text as typed: paragraphs end in "\n", line separators
    // and non-breaking spaces stay (the plain-text form would turn them
    // into line ends and blanks).
    QString text() const;

    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();
    void renderPreview();
    void save();
    QCoro::Task<void> saving();
    QCoro::Task<void> closing();

    DocumentEditorState *_state = nullptr;
    QWidget *_host = nullptr;
    bool _wide = false;
    bool _preview = false;
    bool _asking = false;
    bool _previewStale = true;
    std::optional<DocumentRecord> _saved;

    QWidget *_switch = nullptr;
    QPushButton *_showText = nullptr;
    QPushButton *_showPreview = nullptr;
    QToolButton *_close = nullptr;
    QPlainTextEdit *_editor = nullptr;
    QWidget *_rendered = nullptr;
    QStackedWidget *_renderedPages = nullptr;
    MarkdownView *_markdown = nullptr;
    QLabel *_error = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_save = nullptr;
};
