/*
 * Draws the controls that show one component of a project to a customer through the project's
 * DemoTunnels, and keeps them in step with it. The buttons only start or stop a show; the new look
 * comes when the tunnels emit changed and render() runs again. render() compares what it would
 * show with what it drew last, and on a difference throws the widgets away and builds one of five
 * forms, whose name it leaves in _form. The one piece of display state kept here is the short
 * "copied" mark on the copy button.
 */
#include "ui/local_env/demo_share_controls.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "services/demo_tunnels/demo_tunnels.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/link_text.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLayoutItem>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

namespace {

// Only web addresses leave the program from here.
void openAddress(const QString &address)
{
    const QUrl url(address);
    // QUrl gives the scheme in lower case, so "HTTP" passes too. An address without a scheme has
    // an empty one and is ignored.
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return;
    LinkText::openSafely(url);
}

} // namespace

DemoShareControls::DemoShareControls(const Project &project, QString component, int port, QString versionLabel,
                                     QWidget *parent)
    : QWidget(parent), _project(project), _component(std::move(component)), _port(port),
      _version(std::move(versionLabel))
{
    setObjectName("demo.controls");
    _tunnels = DemoTunnels::of(project);
    _flow = new FlowLayout(this, 8, 6);
    _flow->setContentsMargins(0, 0, 0, 0);
    connect(_tunnels, &DemoTunnels::changed, this, &DemoShareControls::render);
    // Comes last because render() fills _flow and reads _tunnels.
    render();
}

void DemoShareControls::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The test is for an optional without a value, that is, not yet known whether showing is
    // enabled; a known "false" asks nothing. The flag is set before the request, so hiding and
    // showing the widget again does not repeat it, whatever came of the first.
    if (!_refreshed && _tunnels && !_tunnels->enabled()) {
        _refreshed = true;
        detach(_tunnels->refresh(), _tunnels, QStringLiteral("demo overview"));
    }
}

void DemoShareControls::clear()
{
    // takeAt() hands over the layout item but not the widget in it, so the two are disposed of
    // separately. The widget goes to retire() and not to a plain delete here, because clear() can
    // run inside a click on one of these very buttons: copyAddress() calls render().
    while (QLayoutItem *item = _flow->takeAt(0)) {
        if (QWidget *w = item->widget())
            KeyedRows::retire(w);
        delete item;
    }
}

void DemoShareControls::render()
{
    if (!_tunnels) {
        clear();
        return;
    }
    const std::optional<bool> enabled = _tunnels->enabled();
    const QString address = _tunnels->address(_component);
    const QString error = _tunnels->error(_component);
    const std::optional<QString> state = _tunnels->state(_component);
    // The tunnels change for every component and every poll: the controls
    // are made again only when what they show changed, so a press on them
    // is not lost under a change elsewhere.
    const QStringList shown{enabled ? (*enabled ? QStringLiteral("on") : QStringLiteral("off")) : QString(),
                            address,
                            error,
                            state.value_or(QStringLiteral("-")),
                            _tunnels->source(_component).value_or(QStringLiteral("-")),
                            _copied ? QStringLiteral("copied") : QString(),
                            AppSettings::instance() ? AppSettings::instance()->demoPublicHost() : QString()};
    if (_drawn && shown == *_drawn)
        return;
    // Stored before the early returns below, so the hidden and no-port forms are remembered like
    // the others.
    _drawn = shown;
    clear();
    const QColor grey = NolvaTokens::grey();
    auto add = [this](QWidget *w) {
        _flow->addWidget(w);
        return w;
    };
    // True only for a known "false". While the answer is still unknown the comparison fails and
    // the controls are drawn.
    if (enabled == false) {
        _form = QStringLiteral("hidden");
        return;
    }
    // Ports start at 1, so 0 or a negative number means that none is set.
    if (_port < 1) {
        _form = QStringLiteral("no-port");
        add(build::label(QStringLiteral("Показать заказчику нельзя: у части не указан порт"), TextStyle::BodySmall,
                         grey))
            ->setObjectName("demo.no-port");
        return;
    }
    // The slots get copies and a QPointer, which turns null if the tunnels object is destroyed, so
    // a late press then does nothing.
    QPointer<DemoTunnels> tunnels = _tunnels;
    const QString component = _component;
    const int port = _port;
    const QString version = _version;
    // No state means that nothing is being shown for this component, neither running nor failed.
    if (!state) {
        _form = QStringLiteral("start");
        auto *start = build::button(build::Button::Outlined,
                                    version.isEmpty() ? QStringLiteral("Показать заказчику")
                                                      : QStringLiteral("Показать заказчику ") + version,
                                    QStringLiteral("demo.start"), QStringLiteral("public"));
        connect(start, &QPushButton::clicked, this, [tunnels, component, port, version] {
            if (tunnels)
                detach(tunnels->start(component, port, version), tunnels, QStringLiteral("demo start"));
        });
        add(start);
        // An address can be known before a show starts. It is then plain text, as the link button
        // is made only for an online show.
        if (!address.isEmpty())
            add(build::label(QStringLiteral("по ссылке ") + address, TextStyle::BodySmall, grey))
                ->setObjectName("demo.known");
        return;
    }
    const QString source = _tunnels->source(_component).value_or(QString());
    // The tunnels keep one source per component, and this widget stands for one version of it.
    // With _version "v2" and source "v2" the show is ours; with source "v1" the code falls through
    // to the "other" form, which offers to switch. A missing source is compared as an empty
    // string.
    if (source == _version) {
        _form = QStringLiteral("showing");
        if (*state == QLatin1String("online")) {
            add(build::icon(QStringLiteral("wifi_tethering"), 18, NolvaTokens::green()))->setObjectName("demo.icon");
        } else if (*state == QLatin1String("failed")) {
            add(build::icon(QStringLiteral("error"), 18, NolvaTokens::red()))->setObjectName("demo.icon");
        } else {
            // Any state other than "online" and "failed" counts as still connecting, here and in
            // the status text.
            auto *busy = new QProgressBar;
            busy->setObjectName("demo.busy");
            busy->setRange(0, 0);
            busy->setTextVisible(false);
            busy->setFixedSize(24, 6);
            add(busy);
        }
        QString status;
        if (*state == QLatin1String("online"))
            status = QStringLiteral("Показывается ") + DemoTunnels::sourceLabel(_version) + QLatin1Char(':');
        else if (*state == QLatin1String("failed"))
            status = QStringLiteral("Показ не запустился");
        else
            status = QStringLiteral("Подключаюсь к ")
                + (AppSettings::instance() ? AppSettings::instance()->demoPublicHost() : QString())
                + QStringLiteral("…");
        add(build::label(status, TextStyle::BodySmall))->setObjectName("demo.status");
        if (*state == QLatin1String("online") && !address.isEmpty()) {
            auto *link = build::button(build::Button::Text, build::literal(address), QStringLiteral("demo.open"));
            QFont f = link->font();
            f.setUnderline(true);
            link->setFont(f);
            // The address is captured as drawn. A new one changes the list compared above, so the
            // button is made again with it.
            connect(link, &QPushButton::clicked, this, [address] { openAddress(address); });
            add(link);
            auto *copy = build::button(
                build::Button::Text, _copied ? QStringLiteral("Скопировано") : QStringLiteral("Копировать ссылку"),
                QStringLiteral("demo.copy"), _copied ? QStringLiteral("check") : QStringLiteral("content_copy"));
            connect(copy, &QPushButton::clicked, this, [this, address] { copyAddress(address); });
            add(copy);
        }
        // A failed show is removed by the same stop() as a running one; only the label differs.
        auto *stop = build::button(build::Button::Text,
                                   *state == QLatin1String("failed") ? QStringLiteral("Убрать")
                                                                     : QStringLiteral("Остановить показ"),
                                   QStringLiteral("demo.stop"), QStringLiteral("stop"));
        connect(stop, &QPushButton::clicked, this, [tunnels, component] {
            if (tunnels)
                detach(tunnels->stop(component), tunnels, QStringLiteral("demo stop"));
        });
        add(stop);
        if (!error.isEmpty())
            add(build::label(error, TextStyle::BodySmall, grey, true))->setObjectName("demo.error");
        return;
    }
    // Reached when the component is shown in another version. There is no stop button here, only
    // the switch.
    _form = QStringLiteral("other");
    add(build::icon(QStringLiteral("wifi_tethering"), 18, grey))->setObjectName("demo.icon");
    add(build::label(QStringLiteral("По ссылке ") + address + QStringLiteral(" сейчас показывается ")
                         + DemoTunnels::sourceLabel(source),
                     TextStyle::BodySmall, grey, true))
        ->setObjectName("demo.other");
    auto *swap
        = build::button(build::Button::Outlined, QStringLiteral("Показывать ") + DemoTunnels::sourceWhat(_version),
                        QStringLiteral("demo.switch"), QStringLiteral("swap_horiz"));
    // Switching is a start() with this widget's version for the same component; no stop() is
    // called from here first.
    connect(swap, &QPushButton::clicked, this, [tunnels, component, port, version] {
        if (tunnels)
            detach(tunnels->start(component, port, version), tunnels, QStringLiteral("demo switch"));
    });
    add(swap);
}

void DemoShareControls::copyAddress(const QString &address)
{
    QApplication::clipboard()->setText(address);
    _copied = true;
    // Each press makes older timers stale. After two quick presses the first timer holds 1 while
    // the counter is at 2, so it returns, and the mark stays for the full time after the last
    // press.
    const quint64 generation = ++_copyGeneration;
    // The mark is part of the compared list, so this call redraws the button. A second press while
    // the mark is still on changes nothing there and leaves the widgets as they are.
    render();
    Clock::singleShot(copiedFor, this, [this, generation] {
        if (generation != _copyGeneration)
            return;
        _copied = false;
        render();
    });
}
