#pragma once
// What the AI settings window asks of the service: whether the account
// administers the platform, the bench model's probe and the promo prompts.
// One per window; GUI thread only. adminChanged() and probeChanged() name
// what changed; changed() follows each.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

// One model's answer to the probe.
struct ModelProbeLine
{
    bool ok = false;
    double ms = 0;
    QString model;
    QString error;
    QString answer;
    QString base; // the gateway's address
    QString modelFile;
    double context = 0;
    double slotCount = 0;
    double contextTrain = 0;

    // Numbers and texts of another type count as absent.
    static ModelProbeLine read(const QJsonObject &answer);
};

// The probe's answer: the model, and the long-context model when the bench has one.
struct ModelProbe
{
    ModelProbeLine model;
    std::optional<ModelProbeLine> longModel;

    static ModelProbe read(const QJsonObject &answer);
};

class AiSettingsViewState : public QObject
{
    Q_OBJECT
public:
    explicit AiSettingsViewState(QObject *parent = nullptr);

    bool admin() const { return _admin; }
    bool probing() const { return _probing; }
    std::optional<ModelProbe> probe() const { return _probe; }
    QString probeError() const { return _probeError; }

    // With a stored token: asks the account record whether the user is an
    // administrator; a failure leaves it false.
    QCoro::Task<void> loadAdmin();
    // Probes the bench's model through the service; the answer or the
    // failure replaces the last one.
    QCoro::Task<void> runProbe();
    // The service's promo prompt of `kind` ("pdf", "video"); "" when it has none or failed.
    QCoro::Task<QString> promoPrompt(QString kind);

Q_SIGNALS:
    void adminChanged();
    void probeChanged();
    void changed();

private:
    bool _admin = false;
    bool _probing = false;
    std::optional<ModelProbe> _probe;
    QString _probeError;
};
