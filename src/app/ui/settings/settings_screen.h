#pragma once
// The page of the settings side panel: one scrolling column of the
// application-wide settings in sections ("Платформа", "Уведомления", "Папка проекта",
// "Работа с ИИ", "Обновления", "Расшифровка голоса", "Запись", "Аккаунт"). Built once;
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
    // (the empty id), then the inputs the voice engine lists.
    static QList<QPair<QString, QString>> inputDevices();
    // The lines of a setup log shown while it runs: at most `lines`, the
    // cut marked with an ellipsis.
    static QString logHead(const QString &log, int lines);

private:
    QLabel *section(const QString &title, const QString &name);
    void buildPlatform();
    void buildNotices();
    void buildFolder();
    void buildAi();
    void buildUpdates();
    void buildVoice();
    void buildRecording();
    void buildAccount();

    void onKey(const QString &key);
    void redrawPlatform();
    void redrawNotices();
    void redrawUpdates();
    void redrawVoice();
    void redrawWhisper();
    void redrawMicCheck();
    void fillDevices();
    QCoro::Task<void> runMicCheck();
    void redrawAccount();
    void refillField(QLineEdit *field, const QString &stored);

    QCoro::Task<void> switchBackend(QString id);
    QCoro::Task<void> applyBenchUrl();
    QCoro::Task<void> logout();
    QCoro::Task<void> switchNotifications(bool off);
    QCoro::Task<void> resetCounters();
    QCoro::Task<void> checkUpdates();
    QCoro::Task<void> restartWithUpdate();
    QCoro::Task<bool> confirm(QString dialog, QString title, QString text, QString yes);
    void returnToSignIn();

    QVBoxLayout *_column = nullptr;
    // Platform.
    QLabel *_serverTitle = nullptr;
    QLabel *_serverSubtitle = nullptr;
    QWidget *_switch = nullptr;
    QHash<QString, QPushButton *> _segments;
    QLineEdit *_benchUrl = nullptr;
    // Notifications.
    QCheckBox *_notificationsOff = nullptr;
    QPushButton *_resetCounters = nullptr;
    QLabel *_unread = nullptr;
    // Updates.
    QLabel *_version = nullptr;
    QPushButton *_check = nullptr;
    QLabel *_updateMessage = nullptr;
    QPushButton *_restart = nullptr;
    QPushButton *_download = nullptr;
    QLabel *_manual = nullptr;
    QLabel *_progressText = nullptr;
    class QProgressBar *_progress = nullptr;
    QLabel *_updateError = nullptr;
    QString _message;
    // Folder, AI, voice, recording, account.
    QCheckBox *_autoSync = nullptr;
    ToolPathsSettings *_tools = nullptr;
    QLineEdit *_reviewerModel = nullptr;
    QCheckBox *_serverStt = nullptr;
    QLabel *_sttNote = nullptr;
    QLineEdit *_whisperPath = nullptr;
    QLineEdit *_whisperModel = nullptr;
    QComboBox *_language = nullptr;
    QWidget *_whisperStatus = nullptr;
    QLabel *_whisperText = nullptr;
    QLabel *_whisperLog = nullptr;
    class QProgressBar *_whisperBar = nullptr;
    QPushButton *_whisperInstall = nullptr;
    QComboBox *_mainDevice = nullptr;
    QComboBox *_answerDevice = nullptr;
    QWidget *_micRow = nullptr;
    QPushButton *_micCheck = nullptr;
    class BusySpinner *_micSpinner = nullptr;
    QPushButton *_micSettings = nullptr;
    QLabel *_micText = nullptr;
    const QObject *_voiceSeen = nullptr;
    bool _micRunning = false;
    bool _micDone = false;
    bool _micOk = false;
    QString _micResult;
    QPushButton *_logout = nullptr;
};
