/*
 * Builds a tinted red strip with an icon, the warning text and a button that opens the sound
 * settings. It is filled once in the constructor and holds no state, so showing and hiding it is
 * up to the host.
 */
#include "ui/voice/mic_silent_bar.h"

#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "services/voice/mic_check.h"
#include "ui/common/card_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

MicSilentBar::MicSilentBar(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("mic.silent"));
    const QColor red = NolvaTokens::red();
    QColor tint = red;
    // HexArgb in the sheet below carries this alpha; a plain name() would drop it and paint solid
    // red.
    tint.setAlphaF(0.12);
    // By class, not by name: hosts give the bar names of their own.
    setStyleSheet(QStringLiteral("MicSilentBar {background: %1; border: 1px solid %2; border-radius: 8px;}")
                      .arg(tint.name(QColor::HexArgb), red.name()));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    // Top alignment keeps the icon beside the first line when the text takes several.
    row->addWidget(build::icon(QStringLiteral("mic_off"), 20, red), 0, Qt::AlignTop);
    QLabel *words = build::label(text(), TextStyle::BodySmall, {}, true);
    words->setObjectName(QStringLiteral("mic.silent.text"));
    row->addWidget(words, 1);
    QPushButton *settings
        = build::button(build::Button::Outlined, QStringLiteral("Открыть настройки"), QStringLiteral("mic.settings"));
    // The result of openSettings() is dropped, so a failure shows nothing here.
    connect(settings, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("mic.settings"), [] { (void)MicCheck::openSettings(); }));
    row->addWidget(settings, 0, Qt::AlignVCenter);
}

QString MicSilentBar::text()
{
    return QStringLiteral("Микрофон молчит: запись идёт, но звука в ней нет. Проверьте доступ к микрофону и "
                          "выбранное устройство — иначе от разговора останется пустой файл.");
}
