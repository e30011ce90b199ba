#pragma once
// The page of the settings side panel: one scrolling column of the
// application-wide settings in sections ("Платформа", "Папка проекта",
// "Работа с ИИ", "Расшифровка голоса", "Запись", "Аккаунт"). Built once;
// a setting changed elsewhere is shown in place (a text field the user is
// typing in keeps the user's text). The server switch, the bench address
// and the sign-out are SettingsPanelState's steps; the screen asks and
// renders. GUI thread only.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class ToolPathsSettings;

class SettingsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsScreen(QWidget *parent = nullptr);

    // The entries of the two recording pickers: "Системное по умолчанию"
    // (the empty id) and no device list while no voice part gives one.
    static QList<QPair<QString, QString>> inputDevices();

private:
    QLabel *section(const QString &title, const QString &name);
    void buildPlatform();
    void buildFolder();
    void buildAi();
    void buildVoice();
    void buildRecording();
    void buildAccount();

    void onKey(const QString &key);
    void redrawPlatform();
    void redrawVoice();
    void redrawAccount();
    void refillField(QLineEdit *field, const QString &stored);

    QCoro::Task<void> switchBackend(QString id);
    QCoro::Task<void> applyBenchUrl();
    QCoro::Task<void> logout();
    QCoro::Task<bool> confirm(QString dialog, QString title, QString text, QString yes);
    void returnToSignIn();

    QVBoxLayout *_column = nullptr;
    // Platform.
    QLabel *_serverTitle = nullptr;
    QLabel *_serverSubtitle = nullptr;
    QWidget *_switch = nullptr;
    QHash<QString, QPushButton *> _segments;
    QLineEdit *_benchUrl = nullptr;
    // Folder, AI, voice, recording, account.
    QCheckBox *_autoSync = nullptr;
    ToolPathsSettings *_tools = nullptr;
    QLineEdit *_reviewerModel = nullptr;
    QCheckBox *_serverStt = nullptr;
    QLabel *_sttNote = nullptr;
    QLineEdit *_whisperPath = nullptr;
    QLineEdit *_whisperModel = nullptr;
    QComboBox *_language = nullptr;
    QComboBox *_mainDevice = nullptr;
    QComboBox *_answerDevice = nullptr;
    QPushButton *_logout = nullptr;
};
