#pragma once
// The model and effort chosen for one kind of AI work, for the agent the
// routing gives it: a model list (the general value, the agent's default,
// the known models and "своя…" for a model of the user's own) and an
// effort list. It writes the settings at once and follows every change of
// them; the own-model field is kept as it is while its text is typed.
// AgentTunePanel is the column of the rows of the works the tuning tab shows.
#include <QString>
#include <QWidget>

class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;

class AgentTuneRow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int wideWidth = 480;
    static constexpr int effortWidth = 200;

    AgentTuneRow(QString work, QString title, QString modelLabel, QWidget *parent = nullptr);

    QString work() const { return _work; }
    QString agent() const { return _agent; }
    // The value of the "своя…" entry; no model name can take it.
    static QString ownValue();
    bool ownMode() const { return _ownMode; }
    bool wide() const { return _wide; }

    QLabel *heading() const { return _heading; }
    QLabel *note() const { return _note; }
    QComboBox *modelBox() const { return _model; }
    QLineEdit *serverModel() const { return _serverModel; }
    QComboBox *effortBox() const { return _effort; }
    QLineEdit *ownField() const { return _own; }

    // Makes the row anew from the settings (also on every settings change).
    void rebuild();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void chooseModel(int index);
    void chooseEffort(int index);
    void ownEdited(const QString &text);
    void arrange(bool wide);

    QString _work;
    QString _title;
    QString _modelLabel;
    QString _agent;
    QString _shownWork;
    QString _shownAgent;
    bool _ownMode = false;
    bool _wide = false;
    bool _filling = false;

    QLabel *_heading = nullptr;
    QLabel *_note = nullptr;
    QLabel *_modelCaption = nullptr;
    QComboBox *_model = nullptr;
    QLineEdit *_serverModel = nullptr;
    QLabel *_effortCaption = nullptr;
    QComboBox *_effort = nullptr;
    QLabel *_ownCaption = nullptr;
    QLineEdit *_own = nullptr;
    QLabel *_agentNote = nullptr;
    QWidget *_modelBlock = nullptr;
    QWidget *_effortBlock = nullptr;
    QWidget *_ownBlock = nullptr;
    QBoxLayout *_controls = nullptr;
};

class AgentTunePanel : public QWidget
{
    Q_OBJECT
public:
    explicit AgentTunePanel(QWidget *parent = nullptr);
    QList<AgentTuneRow *> rows() const { return _rows; }

private:
    QList<AgentTuneRow *> _rows;
};
