/*
 * Shows the state of one CodeDocsRun as a clickable strip with a title, a detail line and a
 * progress bar. Each change signal of the run leads to render(), which derives a fresh
 * CodeDocsBannerView and repaints from it, so the banner keeps no copy of the job's state. A left
 * click released inside the frame goes through open() to the callback given at construction.
 */
#include "ui/documents/code_docs_banner.h"

#include "core/nolva_theme.h"
#include "services/documents/code_docs_banner_view.h"
#include "services/documents/code_docs_run.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/elided_label.h"
#include "ui/common/material_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QVBoxLayout>

CodeDocsBanner::CodeDocsBanner(CodeDocsRun *run, std::function<void()> onOpen, QWidget *parent)
    : QFrame(parent), _run(run), _onOpen(std::move(onOpen))
{
    setObjectName(QStringLiteral("files.code-docs.progress"));
    setCursor(Qt::PointingHandCursor);
    build::pressable(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = new ElidedLabel(this);
    _title->setObjectName(QStringLiteral("code-docs.banner.title"));
    _title->setTextFormat(Qt::PlainText);
    _title->setFont(build::font(TextStyle::BodyMedium, 14, QFont::DemiBold));
    _detail = new ElidedLabel(this);
    _detail->setObjectName(QStringLiteral("code-docs.banner.detail"));
    _detail->setTextFormat(Qt::PlainText);
    texts->addWidget(_title);
    texts->addWidget(_detail);
    row->addLayout(texts, 1);
    _openText = new QLabel(QStringLiteral("Открыть"), this);
    _openText->setObjectName(QStringLiteral("code-docs.banner.open"));
    _chevron = new QLabel(this);
    row->addWidget(_openText);
    row->addWidget(_chevron);
    column->addLayout(row);
    _bar = new QProgressBar(this);
    _bar->setObjectName(QStringLiteral("code-docs.banner.bar"));
    _bar->setTextVisible(false);
    // Thousandths instead of percent let a slow job move the bar visibly: progress 0.4567 becomes
    // 456 of 1000.
    _bar->setRange(0, 1000);
    _bar->setFixedHeight(5);
    column->addWidget(_bar);
    connect(_run, &CodeDocsRun::changed, this, &CodeDocsBanner::render);
    // The signal only reports later changes, so the state the run already has must be drawn once
    // here.
    render();
}

void CodeDocsBanner::render()
{
    const CodeDocsBannerView view = CodeDocsBannerView::of(*_run);
    setVisible(view.visible);
    // A hidden banner keeps its old texts and colours; they are all set again before it is next
    // seen.
    if (!view.visible)
        return;
    const QColor tone = view.tone == CodeDocsBannerView::Tone::Failed ? NolvaTokens::red()
        : view.tone == CodeDocsBannerView::Tone::Saved                ? NolvaTokens::green()
                                                                      : QColor(0x1B, 0x56, 0xCA);
    QColor soft = tone;
    soft.setAlphaF(0.08);
    QColor track = tone;
    track.setAlphaF(0.2);
    const NolvaTokens theme = NolvaTokens::of(palette());
    // The type selector keeps the background off the child labels, which a QFrame selector would
    // also match because QLabel derives from QFrame.
    setStyleSheet(QStringLiteral("CodeDocsBanner { background: %1; border-radius: 10px; } "
                                 "QProgressBar { background: %2; border: none; border-radius: 2px; } "
                                 "QProgressBar::chunk { background: %3; border-radius: 2px; }")
                      .arg(NolvaTokens::css(soft), NolvaTokens::css(track), NolvaTokens::css(tone)));
    _title->setText(view.title);
    _title->setToolTip(view.title);
    _detail->setText(view.detail);
    // An empty detail is hidden so that the title does not sit above a blank line.
    _detail->setVisible(!view.detail.isEmpty());
    _detail->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(theme.muted())));
    _openText->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(NolvaTokens::css(tone)));
    _chevron->setPixmap(QPixmap());
    _chevron->setText(MaterialIcons::glyph(QStringLiteral("chevron_right")));
    _chevron->setFont(MaterialIcons::font(18));
    _chevron->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(tone)));
    _bar->setVisible(view.bar);
    _bar->setValue(int(view.progress * 1000));
}

void CodeDocsBanner::open()
{
    Telemetry::tap(QStringLiteral("files.code-docs.progress"));
    // Calling an empty std::function throws, so a banner built without a callback only reports the
    // tap.
    if (_onOpen)
        _onOpen();
}

void CodeDocsBanner::mouseReleaseEvent(QMouseEvent *event)
{
    // Checking the position on release lets the user cancel by dragging off the banner. The base
    // handler runs after open(), so the callback must leave the banner alive until it returns.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        open();
    QFrame::mouseReleaseEvent(event);
}
