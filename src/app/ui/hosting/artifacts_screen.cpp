#include "ui/hosting/artifacts_screen.h"
#include "ui/common/telemetry_watch.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/local_folders.h"
#include "core/nolva_theme.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/local_runs/version_launch.h"
#include "services/local_runs/version_runs.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/elided_label.h"
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/link_text.h"
#include "ui/common/markdown_view.h"
#include "ui/common/material_icons.h"
#include "ui/hosting/artifact_links_dialog.h"
#include "ui/hosting/hosting_widgets.h"
#include "ui/hosting/version_launch_panel.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <QPointer>

#include <memory>

namespace {

using HostingWidgets::banner;
using HostingWidgets::showText;
using HostingWidgets::tint;

QString text(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

// Rows repeat a few glyphs thousands of times: each is drawn once.
QPixmap drawnGlyph(const QString &name, int size, const QColor &color)
{
    static QHash<QString, QPixmap> drawn;
    const QString key
        = name + QLatin1Char(':') + QString::number(size) + QLatin1Char(':') + color.name(QColor::HexArgb);
    auto it = drawn.constFind(key);
    if (it == drawn.constEnd())
        it = drawn.insert(key, MaterialIcons::pixmap(name, size, color));
    return *it;
}

QToolButton *rowButton(const QString &name, int size, const QColor &color, const QString &toolTip,
                       const QString &objectName)
{
    auto *b = new QToolButton();
    b->setObjectName(objectName);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(toolTip);
    b->setIcon(QIcon(drawnGlyph(name, size, color)));
    b->setIconSize(QSize(size, size));
    return b;
}

// A row's text coloured through its palette (a style sheet per label makes
// thousands of rows slow to polish), one line ending in "…" where the row
// runs out, the whole text then in its tool tip.
QLabel *rowLabel(const QString &text, const QFont &font, const QColor &color)
{
    auto *l = new ElidedLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    if (color.isValid()) {
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::Text, color);
        l->setPalette(palette);
    }
    return l;
}

// A fold with a title and subtitle whose open state the screen keeps.
class Fold : public QWidget
{
public:
    Fold(const QString &title, const QString &objectName, QSet<QString> *open, QString key, QWidget *parent)
        : QWidget(parent), _open(open), _key(std::move(key))
    {
        setObjectName(objectName);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto *head = new QHBoxLayout;
        _toggle = new QToolButton(this);
        _toggle->setObjectName(objectName + QStringLiteral(".toggle"));
        _toggle->setText(title);
        _toggle->setCheckable(true);
        _toggle->setAutoRaise(true);
        _toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        head->addWidget(_toggle);
        _subtitle = build::label({}, TextStyle::BodySmall, NolvaTokens::current().muted());
        _subtitle->setObjectName(objectName + QStringLiteral(".subtitle"));
        head->addWidget(_subtitle, 1);
        column->addLayout(head);
        body = new QWidget(this);
        bodyLayout = new QVBoxLayout(body);
        bodyLayout->setContentsMargins(16, 0, 0, 0);
        column->addWidget(body);
        const bool opened = _open->contains(_key);
        _toggle->setChecked(opened);
        apply(opened);
        connect(_toggle, &QToolButton::toggled, this, [this](bool on) {
            if (on)
                _open->insert(_key);
            else
                _open->remove(_key);
            apply(on);
        });
    }
    void setSubtitle(const QString &text) { showText(_subtitle, text); }
    // Another version's fold: its open state is that version's.
    void setKey(const QString &key)
    {
        if (key == _key)
            return;
        _key = key;
        const QSignalBlocker quiet(_toggle);
        _toggle->setChecked(_open->contains(_key));
        apply(_toggle->isChecked());
    }
    QWidget *body = nullptr;
    QVBoxLayout *bodyLayout = nullptr;

private:
    void apply(bool on)
    {
        _toggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        body->setVisible(on);
    }
    QSet<QString> *_open;
    QString _key;
    QToolButton *_toggle = nullptr;
    QLabel *_subtitle = nullptr;
};

// A button of the screen that follows the busy key: off while any action
// runs, its ring shown while its own key runs.
struct BusyButton
{
    QAbstractButton *button = nullptr;
    BusySpinner *ring = nullptr;
    QString key; // a version's button: the key without the version's id
    bool followsBusy = true;
    QIcon icon = QIcon();
    bool spinning = false;
};

// Off while any action runs; the ring takes the icon's place while its own
// key runs, made only once it is needed.
void applyBusy(BusyButton &b, bool off, bool spin)
{
    b.button->setEnabled(!off);
    if (spin && !b.ring) {
        b.ring = new BusySpinner(16, NolvaTokens::blue(), b.button);
        b.ring->setObjectName(QStringLiteral("artifacts.busy"));
        b.ring->move(4, (b.button->height() - 16) / 2);
    }
    if (!b.ring)
        return;
    if (spin && !b.spinning) {
        b.icon = b.button->icon();
        b.button->setIcon(QIcon());
    } else if (!spin && b.spinning) {
        b.button->setIcon(b.icon);
    }
    b.spinning = spin;
    b.ring->setVisible(spin);
    b.ring->setRunning(spin);
}

// A file's row of a card, kept while the card shows other versions: its
// widgets take the file it shows now. Unused rows carry no names.
struct FileRow
{
    QWidget *row = nullptr;
    QLabel *icon = nullptr;
    QLabel *title = nullptr;
    QLabel *details = nullptr;
    BusyButton accept, download, share, remove;
    QJsonObject artifact;
};

} // namespace

// ---- one version ---------------------------------------------------------

class ArtifactsScreen::VersionCard : public QFrame
{
public:
    VersionCard(ArtifactsScreen *screen, QWidget *parent);
    // Shows a version: the same one updated, or another one in its place.
    void update(const QJsonObject &version);
    QString versionId() const { return _id; }
    // Shows nothing, to be given a version later.
    void release();

private:
    QPushButton *opButton(const QString &label, const QString &telemetry, const QString &key, const QString &icon,
                          std::function<void()> click, build::Button kind = build::Button::Outlined);
    void rebuildArtifacts();
    void rebuildDocs();
    void refreshBusy();
    FileRow *fileRow(int i);
    void showFile(FileRow &row, const QJsonObject &artifact);

    ArtifactsScreen *_screen;
    QJsonObject _version;
    QString _id;
    QLabel *_title = nullptr;
    QLabel *_subtitle = nullptr;
    QVBoxLayout *_localSlot = nullptr;
    VersionLaunchPanel *_local = nullptr;
    Fold *_report = nullptr;
    MarkdownView *_reportView = nullptr;
    Fold *_ops = nullptr;
    QPushButton *_tag = nullptr;
    QPushButton *_build = nullptr;
    QPushButton *_path = nullptr;
    QPushButton *_dev = nullptr;
    QPushButton *_previewUp = nullptr;
    QPushButton *_removeLocal = nullptr;
    QLabel *_docsHeading = nullptr;
    QLabel *_docsNone = nullptr;
    std::unique_ptr<KeyedRows> _docs; // by document id
    QHash<QString, QJsonObject> _docRecords;
    QWidget *_preview = nullptr;
    QPushButton *_previewLink = nullptr;
    QPushButton *_previewDown = nullptr;
    QLabel *_buildLines = nullptr;
    QVBoxLayout *_artifactsSlot = nullptr;
    QWidget *_artifacts = nullptr;
    QVBoxLayout *_artifactsColumn = nullptr;
    QString _artifactsShape;
    QList<BusyButton> _busyButtons;
    QList<QLabel *> _kindHeadings;
    QList<FileRow *> _fileRows;
    int _filesShown = 0;
};

ArtifactsScreen::VersionCard::VersionCard(ArtifactsScreen *screen, QWidget *parent) : QFrame(parent), _screen(screen)
{
    const NolvaTokens tokens = NolvaTokens::current();
    // Framed by the style, not a style sheet: sheets on hundreds of cards
    // make every child's polish slow.
    setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);

    auto *head = new QHBoxLayout;
    _title = build::label({}, build::font(TextStyle::TitleMedium, 15, QFont::DemiBold));
    _title->setObjectName(QStringLiteral("artifacts.version.title"));
    _title->setTextFormat(Qt::PlainText);
    head->addWidget(_title);
    _subtitle = build::label({}, TextStyle::BodySmall, tokens.muted(), true);
    _subtitle->setObjectName(QStringLiteral("artifacts.version.subtitle"));
    _subtitle->setTextFormat(Qt::PlainText);
    head->addWidget(_subtitle, 1);
    column->addLayout(head);

    _localSlot = new QVBoxLayout;
    _localSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_localSlot);

    _report = new Fold(QStringLiteral("Отчёт о сборке"), QStringLiteral("artifacts.report"), &screen->_open, {}, this);
    column->addWidget(_report);

    _ops = new Fold(QStringLiteral("Другие действия с версией"), QStringLiteral("artifacts.operations"), &screen->_open,
                    {}, this);
    auto *buttons = new QWidget(_ops->body);
    auto *flow = new FlowLayout(buttons, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    ArtifactsState *state = screen->_state;
    auto current = [this] { return _version; };
    _tag = opButton(QStringLiteral("Поставить метку"), QStringLiteral("artifacts.version.tag"), QStringLiteral("tag:"),
                    QStringLiteral("sell"),
                    [state, current] { detach(state->tag(current()), state, QStringLiteral("artifacts tag")); });
    _build = opButton(QStringLiteral("Собрать установщики и образы"), QStringLiteral("artifacts.version.build"),
                      QStringLiteral("build:"), QStringLiteral("construction"),
                      [state, current] { detach(state->build(current()), state, QStringLiteral("artifacts build")); });
    ArtifactsScreen *self = screen;
    QPushButton *upload = opButton(QStringLiteral("Добавить файл"), QStringLiteral("artifacts.file.upload"),
                                   QStringLiteral("upload:"), QStringLiteral("upload_file"), [self, current] {
                                       detach(self->upload(current()), self, QStringLiteral("artifacts upload"));
                                   });
    QPushButton *docs
        = opButton(QStringLiteral("Сравнить и восстановить документы"), QStringLiteral("artifacts.version.docs"),
                   QStringLiteral("docs:"), QStringLiteral("difference"),
                   [self, current] { detach(self->compareDocs(current()), self, QStringLiteral("artifacts docs")); });
    _path = opButton(QStringLiteral("Начать отсюда"), QStringLiteral("artifacts.version.path"), QStringLiteral("path:"),
                     QStringLiteral("fork_right"), [self, current] {
                         detach(self->startPath(current()), self, QStringLiteral("artifacts start path"));
                     });
    _dev = opButton(QStringLiteral("На dev"), QStringLiteral("artifacts.version.to-dev"), QStringLiteral("dev:"),
                    QStringLiteral("rocket_launch"),
                    [self, current] { detach(self->toDev(current()), self, QStringLiteral("artifacts to dev")); });
    _previewUp = opButton(QStringLiteral("Версия рядом"), QStringLiteral("artifacts.preview.up"),
                          QStringLiteral("preview:"), QStringLiteral("compare"), [self, current] {
                              detach(self->previewUp(current()), self, QStringLiteral("artifacts preview up"));
                          });
    _removeLocal = opButton(
        QStringLiteral("Убрать локальную копию"), QStringLiteral("artifacts.local.remove"), QStringLiteral("local:"),
        {}, [self, current] { detach(self->removeLocal(current()), self, QStringLiteral("artifacts remove local")); },
        build::Button::Text);
    for (QPushButton *b : {_tag, _build, upload, docs, _path, _dev, _previewUp, _removeLocal})
        flow->addWidget(b);
    _ops->bodyLayout->addWidget(buttons);
    column->addWidget(_ops);

    _docsHeading = build::label({}, TextStyle::LabelLarge);
    _docsHeading->setObjectName(QStringLiteral("artifacts.docs.heading"));
    column->addWidget(_docsHeading);
    _docsNone
        = build::label(QStringLiteral("Для этой версии нет снимка документов."), TextStyle::BodySmall, tokens.muted());
    _docsNone->setObjectName(QStringLiteral("artifacts.docs.none"));
    column->addWidget(_docsNone);
    auto *docList = new QVBoxLayout;
    docList->setContentsMargins(0, 0, 0, 0);
    docList->setSpacing(2);
    column->addLayout(docList);
    _docs = std::make_unique<KeyedRows>(docList);

    _preview = new QWidget(this);
    auto *preview = new QHBoxLayout(_preview);
    preview->setContentsMargins(0, 0, 0, 0);
    preview->addWidget(build::icon(QStringLiteral("compare"), 18, NolvaTokens::blue()));
    preview->addWidget(build::label(QStringLiteral("Версия рядом: "), TextStyle::BodySmall));
    _previewLink = build::button(build::Button::Text, {}, QStringLiteral("artifacts.preview.open"));
    connect(_previewLink, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("artifacts.preview.open"), [this] {
                const QUrl url(_previewLink->text());
                if ((url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
                    && !url.host().isEmpty())
                    LinkText::openSafely(url);
            }));
    preview->addWidget(_previewLink);
    preview->addWidget(build::label(QStringLiteral("своя пустая база"), TextStyle::BodySmall, tokens.muted()));
    preview->addStretch(1);
    _previewDown
        = build::button(build::Button::Text, QStringLiteral("Убрать"), QStringLiteral("artifacts.preview.down"));
    connect(_previewDown, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("artifacts.preview.down"), [state, current] {
                detach(state->dropPreview(current()), state, QStringLiteral("artifacts preview down"));
            }));
    preview->addWidget(_previewDown);
    _busyButtons << BusyButton{_previewDown, nullptr, QStringLiteral("preview:")};
    column->addWidget(_preview);

    _buildLines = build::label({}, TextStyle::BodySmall, {}, true);
    _buildLines->setObjectName(QStringLiteral("artifacts.build.lines"));
    _buildLines->setTextFormat(Qt::PlainText);
    column->addWidget(_buildLines);

    _artifactsSlot = new QVBoxLayout;
    _artifactsSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_artifactsSlot);
}

QPushButton *ArtifactsScreen::VersionCard::opButton(const QString &label, const QString &telemetry, const QString &key,
                                                    const QString &icon, std::function<void()> click,
                                                    build::Button kind)
{
    QPushButton *b = build::button(kind, label, telemetry);
    if (!icon.isEmpty()) {
        b->setIcon(QIcon(drawnGlyph(
            icon, 18, kind == build::Button::Filled ? QColor(Qt::white) : NolvaTokens::current().primary())));
        b->setIconSize(QSize(18, 18));
    }
    connect(b, &QPushButton::clicked, this, Telemetry::on(telemetry, std::move(click)));
    _busyButtons << BusyButton{b, nullptr, key};
    return b;
}

void ArtifactsScreen::VersionCard::release()
{
    setObjectName(QString());
    _id.clear();
    _version = {};
}

void ArtifactsScreen::VersionCard::update(const QJsonObject &version)
{
    const QString id = ArtifactsState::id(version);
    if (id != _id || objectName().isEmpty()) {
        _id = id;
        setObjectName(QStringLiteral("artifacts.version.") + _id);
        _report->setKey(QStringLiteral("version-report-") + _id);
        _ops->setKey(QStringLiteral("version-operations-") + _id);
    }
    _version = version;
    const QString label = text(version, "label");
    const QString tag = text(version, "git_tag");
    const QString sha = text(version, "commit_sha");
    const QJsonObject build = json_read::object(version.value(QLatin1String("build")));
    _title->setText(label);
    _subtitle->setText(ArtifactsState::versionSubtitle(version));

    const bool localRow = !tag.isEmpty() || !sha.isEmpty() || text(version, "express_state") == QLatin1String("ready");
    const VersionLaunchTarget target
        = VersionLaunchTarget::express(text(version, "express_build_device"), text(version, "express_build_sha"),
                                       text(version, "express_state") == QLatin1String("ready"), sha, tag);
    if (localRow && !_local) {
        _local = new VersionLaunchPanel(VersionRuns::session(_screen->_project, label), target,
                                        QStringLiteral("Запустить версию на этом компьютере"), {}, {}, this);
        _localSlot->addWidget(_local);
    } else if (_local) {
        _local->setSession(VersionRuns::session(_screen->_project, label), target);
    }
    if (_local)
        _local->setVisible(localRow);

    const QString report = text(version, "build_report_md");
    _report->setVisible(!report.trimmed().isEmpty());
    _report->setSubtitle(json_read::boolean(version.value(QLatin1String("build_report_fixed")))
                             ? QStringLiteral("Зафиксирован вместе с версией")
                             : QStringLiteral("Сохранится при фиксации версии"));
    if (!report.trimmed().isEmpty()) {
        // Made with the first report: most versions have none.
        if (!_reportView) {
            _reportView = new MarkdownView(report, _report->body);
            _report->bodyLayout->addWidget(_reportView);
        } else if (_reportView->text() != report) {
            _reportView->setText(report);
        }
    }

    const bool building = ArtifactsState::building(version);
    _ops->setSubtitle(building ? QStringLiteral("Собираются установщики и образы…") : QString());
    _tag->setVisible(tag.isEmpty());
    _path->setVisible(!tag.isEmpty() || !sha.isEmpty());
    _build->setText(building ? QStringLiteral("Собирается…") : QStringLiteral("Собрать установщики и образы"));

    const QJsonObject preview = json_read::object(build.value(QLatin1String("preview")));
    const bool images = !json_read::object(build.value(QLatin1String("images"))).isEmpty();
    const bool onDev = text(_screen->_state->devVersion(), "version_id") == _id && !_id.isEmpty();
    _dev->setVisible(images);
    _dev->setText(onDev ? QStringLiteral("Сейчас на dev") : QStringLiteral("На dev"));
    _previewUp->setVisible(images && preview.isEmpty());
    _removeLocal->setVisible(VersionRuns::prepared(_screen->_project, label));
    _preview->setVisible(!preview.isEmpty());
    _previewLink->setText(text(preview, "url"));

    QStringList lines;
    const QString state = text(build, "state");
    if (!state.isEmpty()) {
        lines << QStringLiteral("Сборка по метке %1: %2").arg(text(build, "tag"), ArtifactsState::stateLabel(state));
        for (const QJsonObject &b : json_read::objects(build.value(QLatin1String("builds")))) {
            QString row = QStringLiteral("  ") + text(b, "component") + QStringLiteral(" · ") + text(b, "target")
                + QStringLiteral(" — ") + ArtifactsState::outcomeLabel(text(b, "outcome"));
            const QString status = text(b, "status_text");
            if (!status.isEmpty())
                row += QStringLiteral(" (") + status + QLatin1Char(')');
            lines << row;
        }
    }
    showText(_buildLines, lines.join(QLatin1Char('\n')));
    rebuildArtifacts();
    rebuildDocs();
    refreshBusy();
}

void ArtifactsScreen::VersionCard::rebuildDocs()
{
    const QList<QJsonObject> docs = json_read::objects(_version.value(QLatin1String("docs")));
    _docsHeading->setText(QStringLiteral("Документы версии (%1)").arg(docs.size()));
    _docsNone->setVisible(docs.isEmpty());
    const NolvaTokens tokens = NolvaTokens::current();
    _docRecords.clear();
    QList<KeyedRows::Row> rows;
    for (const QJsonObject &doc : docs) {
        const QString key = text(doc, "id").isEmpty() ? QStringLiteral("title:") + text(doc, "title") : text(doc, "id");
        _docRecords.insert(key, doc);
        QStringList sub;
        if (!text(doc, "folder").isEmpty())
            sub << text(doc, "folder");
        sub << QStringLiteral("Редакция ") + text(doc, "version");
        const QString subtitle = sub.join(QStringLiteral(" · "));
        const QString title = text(doc, "title");
        rows.append({key,
                     [this, key, tokens] {
                         auto *row = new QPushButton;
                         row->setObjectName(QStringLiteral("artifacts.doc"));
                         row->setFlat(true);
                         row->setIcon(MaterialIcons::icon(QStringLiteral("description"), 18, tokens.muted()));
                         row->setStyleSheet(QStringLiteral("text-align: left;"));
                         // The document the row shows when it is pressed.
                         connect(row, &QPushButton::clicked, this, [this, key] {
                             if (const auto doc = _docRecords.constFind(key); doc != _docRecords.constEnd())
                                 _screen->readDoc(_id, *doc);
                         });
                         return row;
                     },
                     [title, subtitle](QWidget *w) {
                         auto *row = static_cast<QPushButton *>(w);
                         row->setText(build::literal(title + QStringLiteral("  —  ") + subtitle));
                         row->setProperty("subtitle", subtitle);
                     }});
    }
    _docs->setRows(rows);
}

void ArtifactsScreen::VersionCard::rebuildArtifacts()
{
    const QList<QJsonObject> artifacts = json_read::objects(_version.value(QLatin1String("artifacts")));
    QJsonArray array;
    for (const QJsonObject &a : artifacts)
        array.append(a);
    const QString shape = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    if (shape == _artifactsShape)
        return;
    _artifactsShape = shape;
    if (!_artifacts) {
        _artifacts = new QWidget(this);
        _artifactsColumn = new QVBoxLayout(_artifacts);
        _artifactsColumn->setContentsMargins(0, 0, 0, 0);
        _artifactsColumn->setSpacing(4);
        _artifactsSlot->addWidget(_artifacts);
    }
    // The headings and rows are kept and given the files shown now, in order.
    while (_artifactsColumn->count() > 0)
        delete _artifactsColumn->takeAt(0);
    int headings = 0;
    int rows = 0;
    for (const QString &kind : ArtifactsState::kinds()) {
        QList<QJsonObject> ofKind;
        for (const QJsonObject &a : artifacts)
            if (text(a, "kind") == kind)
                ofKind << a;
        if (ofKind.isEmpty())
            continue;
        if (headings == _kindHeadings.size())
            _kindHeadings << build::label({}, TextStyle::LabelLarge);
        QLabel *heading = _kindHeadings.at(headings++);
        heading->setText(ArtifactsState::kindHeading(kind));
        heading->setObjectName(QStringLiteral("artifacts.kind.") + kind);
        _artifactsColumn->addWidget(heading);
        heading->show();
        for (const QJsonObject &a : ofKind) {
            FileRow *row = fileRow(rows++);
            showFile(*row, a);
            _artifactsColumn->addWidget(row->row);
            row->row->show();
        }
    }
    for (int i = headings; i < _kindHeadings.size(); ++i) {
        _kindHeadings.at(i)->hide();
        _kindHeadings.at(i)->setObjectName(QString());
    }
    for (int i = rows; i < _fileRows.size(); ++i) {
        FileRow *row = _fileRows.at(i);
        row->row->hide();
        row->artifact = {};
        row->row->setObjectName(QString());
        for (BusyButton *b : {&row->accept, &row->download, &row->share, &row->remove})
            b->button->setObjectName(QString());
    }
    _filesShown = rows;
    _artifacts->setVisible(rows > 0);
}

FileRow *ArtifactsScreen::VersionCard::fileRow(int i)
{
    if (i < _fileRows.size())
        return _fileRows.at(i);
    const NolvaTokens tokens = NolvaTokens::current();
    ArtifactsState *state = _screen->_state;
    ArtifactsScreen *screen = _screen;
    auto *row = new FileRow;
    row->row = new QWidget(_artifacts);
    auto *line = new QHBoxLayout(row->row);
    line->setContentsMargins(0, 0, 0, 0);
    row->icon = new QLabel;
    row->icon->setFixedSize(20, 20);
    row->icon->setAlignment(Qt::AlignCenter);
    line->addWidget(row->icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    row->title = rowLabel({}, Typography::font(TextStyle::BodyMedium), QColor());
    row->title->setObjectName(QStringLiteral("artifacts.file.title"));
    texts->addWidget(row->title);
    row->details = rowLabel({}, Typography::font(TextStyle::BodySmall), tokens.muted());
    row->details->setObjectName(QStringLiteral("artifacts.file.details"));
    texts->addWidget(row->details);
    line->addLayout(texts, 1);
    // The buttons act on the file the row shows when they are pressed.
    const auto add = [&](BusyButton &b, const QString &glyph, const QString &tip, const QString &id, bool followsBusy,
                         std::function<void(const QJsonObject &)> click) {
        QToolButton *button = rowButton(glyph, 18, tokens.muted(), tip, id);
        connect(button, &QToolButton::clicked, button,
                Telemetry::on(id, [row, click = std::move(click)] { click(row->artifact); }));
        line->addWidget(button);
        b = BusyButton{button, nullptr, {}, followsBusy};
    };
    add(row->accept, QStringLiteral("radio_button_unchecked"), {}, QStringLiteral("artifacts.file.accept"), true,
        [state](const QJsonObject &a) { detach(state->toggleAccept(a), state, QStringLiteral("artifacts accept")); });
    add(row->download, QStringLiteral("download"), QStringLiteral("Скачать"), QStringLiteral("artifacts.file.download"),
        true,
        [screen](const QJsonObject &a) { detach(screen->download(a), screen, QStringLiteral("artifacts download")); });
    add(row->share, QStringLiteral("link"), QStringLiteral("Ссылка заказчику"), QStringLiteral("artifacts.file.share"),
        false, [screen](const QJsonObject &a) { detach(screen->share(a), screen, QStringLiteral("artifacts share")); });
    add(row->remove, QStringLiteral("delete"), QStringLiteral("Удалить"), QStringLiteral("artifacts.file.delete"), true,
        [screen](const QJsonObject &a) { detach(screen->remove(a), screen, QStringLiteral("artifacts delete")); });
    // The row's widgets go with the card; the row's record with them.
    connect(row->row, &QObject::destroyed, row->row, [row] { delete row; });
    _fileRows << row;
    return row;
}

void ArtifactsScreen::VersionCard::showFile(FileRow &row, const QJsonObject &a)
{
    const NolvaTokens tokens = NolvaTokens::current();
    const QString kind = text(a, "kind");
    const QString aid = ArtifactsState::id(a);
    const bool sameFile = ArtifactsState::id(row.artifact) == aid && !aid.isEmpty();
    row.artifact = a;
    row.row->setObjectName(QStringLiteral("artifacts.file.") + aid);
    const QString icon = kind == QLatin1String("build") ? QStringLiteral("apps")
        : kind == QLatin1String("promo_pdf")            ? QStringLiteral("picture_as_pdf")
        : kind == QLatin1String("promo_video")          ? QStringLiteral("movie")
                                                        : QStringLiteral("description");
    row.icon->setPixmap(drawnGlyph(icon, 20, tokens.muted()));
    const bool accepted = json_read::boolean(a.value(QLatin1String("accepted")));
    row.title->setText(ArtifactsState::artifactTitle(a));
    row.title->setFont(accepted ? build::font(TextStyle::BodyMedium, 14, QFont::DemiBold)
                                : Typography::font(TextStyle::BodyMedium));
    QPalette palette = row.title->palette();
    palette.setColor(QPalette::WindowText, accepted ? NolvaTokens::green() : tokens.text());
    row.title->setPalette(palette);
    row.details->setText(ArtifactsState::artifactDetails(a));
    // Another file's ring is not this one's.
    if (!sameFile)
        for (BusyButton *b : {&row.accept, &row.download, &row.share, &row.remove})
            applyBusy(*b, false, false);
    const bool promo = kind.startsWith(QLatin1String("promo"));
    row.accept.button->setVisible(promo);
    row.accept.button->setObjectName(promo ? QStringLiteral("artifacts.file.accept") : QString());
    if (promo) {
        const QIcon glyph(drawnGlyph(
            accepted ? QStringLiteral("check_circle") : QStringLiteral("radio_button_unchecked"), 18, tokens.muted()));
        if (row.accept.spinning)
            row.accept.icon = glyph;
        else
            row.accept.button->setIcon(glyph);
        row.accept.button->setToolTip(accepted ? QStringLiteral("Снять «принят»")
                                               : QStringLiteral("Принять этот вариант"));
    }
    row.download.button->setObjectName(QStringLiteral("artifacts.file.download"));
    row.share.button->setObjectName(QStringLiteral("artifacts.file.share"));
    row.remove.button->setObjectName(QStringLiteral("artifacts.file.delete"));
    row.accept.key = QStringLiteral("acc:") + aid;
    row.download.key = QStringLiteral("dl:") + aid;
    row.remove.key = QStringLiteral("del:") + aid;
}

void ArtifactsScreen::VersionCard::refreshBusy()
{
    const QString busy = _screen->_state->busy();
    const bool building = ArtifactsState::building(_version);
    const bool onDev = text(_screen->_state->devVersion(), "version_id") == _id;
    for (BusyButton &b : _busyButtons) {
        bool off = b.followsBusy && !busy.isEmpty();
        if (b.button == _build)
            off = off || building;
        if (b.button == _dev)
            off = off || onDev;
        const bool spin = (!b.key.isEmpty() && busy == b.key + _id) || (b.button == _build && building);
        applyBusy(b, off, spin);
    }
    for (int i = 0; i < _filesShown; ++i) {
        FileRow *row = _fileRows.at(i);
        for (BusyButton *b : {&row->accept, &row->download, &row->share, &row->remove})
            applyBusy(*b, b->followsBusy && !busy.isEmpty(), b->followsBusy && busy == b->key);
    }
}

// ---- the screen ----------------------------------------------------------

ArtifactsScreen::ArtifactsScreen(const ProjectTabContext &context, QWidget *parent)
    : QWidget(parent), _project(context.project)
{
    setObjectName(QStringLiteral("artifacts"));
    _state = new ArtifactsState(_project, this);
    const NolvaTokens tokens = NolvaTokens::current();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(this);
    outer->addWidget(_pages);

    auto *loadingPage = new QWidget(_pages);
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    _ring = new BusySpinner(32, NolvaTokens::blue(), loadingPage);
    _ring->setObjectName(QStringLiteral("artifacts.loading"));
    loadingLayout->addWidget(_ring, 0, Qt::AlignCenter);
    _pages->addWidget(loadingPage);

    auto *scroll = new QScrollArea(_pages);
    _scroll = scroll;
    scroll->setObjectName(QStringLiteral("artifacts.scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto *head = new QHBoxLayout;
    head->addWidget(build::icon(QStringLiteral("inventory_2"), 22, tokens.muted()));
    head->addWidget(build::label(QStringLiteral("Артефакты"), TextStyle::TitleLarge), 1);
    _newRing = new BusySpinner(16, NolvaTokens::blue(), content);
    _newRing->hide();
    head->addWidget(_newRing);
    _new = build::button(build::Button::Filled, QStringLiteral("Новая версия"), QStringLiteral("artifacts.version.new"),
                         QStringLiteral("add"));
    connect(_new, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("artifacts.version.new"), [this] {
                detach(newVersion(), this, QStringLiteral("artifacts new version"));
            }));
    head->addWidget(_new);
    QToolButton *refresh = build::iconButton(QStringLiteral("refresh"), 20, tokens.muted(), QStringLiteral("Обновить"),
                                             QStringLiteral("artifacts.refresh"));
    connect(refresh, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("artifacts.refresh"), [this] {
                detach(_state->load(), _state, QStringLiteral("artifacts load"));
            }));
    head->addWidget(refresh);
    column->addLayout(head);

    _caption = build::label({}, TextStyle::BodySmall, tokens.muted(), true);
    _caption->setObjectName(QStringLiteral("artifacts.caption"));
    column->addWidget(_caption);
    _error = banner(NolvaTokens::red(), QStringLiteral("artifacts.error"));
    column->addWidget(_error);
    _notice = banner(NolvaTokens::green(), QStringLiteral("artifacts.notice"));
    column->addWidget(_notice);

    _devBox = new QFrame(content);
    _devBox->setObjectName(QStringLiteral("artifacts.dev"));
    _devBox->setStyleSheet(tint(QStringLiteral("QFrame#artifacts\\.dev"), NolvaTokens::amber(), 28));
    auto *dev = new QHBoxLayout(_devBox);
    dev->addWidget(build::icon(QStringLiteral("swap_horiz"), 20, NolvaTokens::amber()));
    _devText = build::label({}, TextStyle::BodySmall, {}, true);
    _devText->setObjectName(QStringLiteral("artifacts.dev.text"));
    _devText->setTextFormat(Qt::PlainText);
    dev->addWidget(_devText, 1);
    _devReset
        = build::button(build::Button::Outlined, QStringLiteral("Вернуть dev"), QStringLiteral("artifacts.dev-reset"));
    connect(_devReset, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("artifacts.dev-reset"), [this] {
                detach(_state->resetDev(), _state, QStringLiteral("artifacts dev reset"));
            }));
    dev->addWidget(_devReset);
    _devBox->hide();
    column->addWidget(_devBox);

    column->addWidget(build::label(QStringLiteral("Версии"), TextStyle::TitleMedium));
    column->addWidget(build::note(QStringLiteral("Версию с меткой можно запустить на этой машине, пока в папке проекта "
                                                 "готовится следующая: у неё своя копия кода, свои порты и своя база с "
                                                 "демо-данными.")));
    _empty = build::label(QStringLiteral("Версий ещё нет. Зафиксируйте версию экспресса, выпустите релиз или заведите "
                                         "версию кнопкой «Новая версия»."),
                          TextStyle::BodyMedium, tokens.muted(), true);
    _empty->setObjectName(QStringLiteral("artifacts.empty"));
    column->addWidget(_empty);
    _column = new QWidget(content);
    _column->setObjectName(QStringLiteral("artifacts.versions"));
    _column->installEventFilter(this);
    column->addWidget(_column);
    column->addStretch(1);
    scroll->setWidget(content);
    _pages->addWidget(scroll);
    // The cards that come into view are given before the view is drawn.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { showCards(); });
    connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ArtifactsScreen::queueShowCards);

    connect(_state, &ArtifactsState::changed, this, &ArtifactsScreen::render);
    render();
    detach(_state->load(), _state, QStringLiteral("artifacts load"));
}

ArtifactsScreen::~ArtifactsScreen() = default;

void ArtifactsScreen::projectCall(const QString &op, const QJsonObject &)
{
    if (op == QLatin1String("scheduleLoad"))
        _state->scheduleLoad();
    else if (op == QLatin1String("load") || op == QLatin1String("reload"))
        detach(_state->load(), _state, QStringLiteral("artifacts load"));
}

void ArtifactsScreen::render()
{
    const bool loading = _state->loading();
    _pages->setCurrentIndex(loading ? 0 : 1);
    _ring->setRunning(loading);
    if (loading)
        return;
    const QString busy = _state->busy();
    _new->setEnabled(busy.isEmpty());
    _newRing->setVisible(busy == QLatin1String("new"));
    _newRing->setRunning(busy == QLatin1String("new"));
    _caption->setText(QStringLiteral("Версии продукта: метка в git, сборки клиентов по ней, промо-материалы и файлы. "
                                     "Заказчику — ссылкой на прямое скачивание. Хранилище: %1.")
                          .arg(_state->storage() == QLatin1String("s3") ? QStringLiteral("S3 Nolva")
                                                                        : QStringLiteral("диск платформы")));
    showText(_error, _state->error());
    showText(_notice, _state->notice());
    const QJsonObject dev = _state->devVersion();
    _devBox->setVisible(!dev.isEmpty());
    _devText->setText(
        QStringLiteral("dev сейчас показывает версию %1, а не текущую разработку. Новая сборка dev выкатит "
                       "разработку поверх.")
            .arg(text(dev, "label")));
    _devReset->setEnabled(busy.isEmpty());

    const QList<QJsonObject> versions = _state->versions();
    _empty->setVisible(versions.isEmpty());
    placeCards(versions);
}

namespace {

constexpr int kCardGap = 10;

// The rows a card draws besides its head: files, their kinds' headings
// and the documents.
int rowsOf(const QJsonObject &version)
{
    const QList<QJsonObject> artifacts = json_read::objects(version.value(QLatin1String("artifacts")));
    QSet<QString> kinds;
    for (const QJsonObject &a : artifacts)
        kinds.insert(text(a, "kind"));
    return int(artifacts.size() + kinds.size())
        + std::max<int>(1, int(json_read::objects(version.value(QLatin1String("docs"))).size()));
}

} // namespace

int ArtifactsScreen::estimateCard(const QJsonObject &version) const
{
    const int rows = rowsOf(version);
    if (const auto it = _byRows.constFind(rows); it != _byRows.constEnd())
        return *it;
    // A card of another shape: the nearest one measured, by a row's height.
    int nearest = -1;
    for (auto it = _byRows.constBegin(); it != _byRows.constEnd(); ++it)
        if (nearest < 0 || std::abs(it.key() - rows) < std::abs(nearest - rows))
            nearest = it.key();
    if (nearest >= 0)
        return std::max(80, _byRows.value(nearest) + (rows - nearest) * 40);
    return 200 + rows * 40;
}

void ArtifactsScreen::placeCards(const QList<QJsonObject> &versions)
{
    _versions = versions;
    _ids.clear();
    std::vector<int> heights;
    heights.reserve(size_t(versions.size()));
    for (const QJsonObject &v : versions) {
        const QString id = ArtifactsState::id(v);
        _ids << id;
        heights.push_back(_measured.value(id, estimateCard(v)) + kCardGap);
    }
    _heights.assign(std::move(heights));
    // The cards of versions still listed show their new records; the rest
    // are kept for others.
    QHash<QString, qsizetype> at;
    for (qsizetype i = 0; i < _ids.size(); ++i)
        at.insert(_ids.at(i), i);
    for (auto it = _shown.begin(); it != _shown.end();) {
        if (const auto row = at.constFind(it.key()); row != at.constEnd()) {
            it.value()->update(_versions.at(*row));
            ++it;
        } else {
            it.value()->hide();
            it.value()->release();
            _spare << it.value();
            it = _shown.erase(it);
        }
    }
    showCards();
}

void ArtifactsScreen::queueShowCards()
{
    if (_showQueued)
        return;
    _showQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _showQueued = false;
            showCards();
        },
        Qt::QueuedConnection);
}

void ArtifactsScreen::showCards()
{
    if (_showing || _state->loading())
        return;
    _showing = true;
    const int width = _column->width();
    const int n = _heights.count();
    if (width != _cardWidth && width > 0) {
        // Heights measured at another width no longer hold.
        _cardWidth = width;
        _measured.clear();
        _byRows.clear();
        std::vector<int> heights;
        heights.reserve(size_t(n));
        for (const QJsonObject &v : std::as_const(_versions))
            heights.push_back(estimateCard(v) + kCardGap);
        _heights.assign(std::move(heights));
    }
    QScrollBar *bar = _scroll->verticalScrollBar();
    const int view = _scroll->viewport()->height();
    const int columnTop = _column->y();
    // The card at the view's top keeps its place while cards around it are
    // measured.
    qint64 y = bar->value() - columnTop;
    int anchor = -1;
    qint64 anchorOffset = 0;
    if (n > 0 && y > 0) {
        anchor = _heights.rowAt(y);
        anchorOffset = y - _heights.top(anchor);
    }
    int first = 0;
    int last = -1;
    for (int pass = 0; pass < 4 && n > 0 && width > 0; ++pass) {
        first = _heights.rowAt(std::max<qint64>(0, y - view / 2));
        last = _heights.rowAt(y + view + view / 2);
        for (auto it = _shown.begin(); it != _shown.end();) {
            const qsizetype row = _ids.indexOf(it.key(), std::max(0, first - 8));
            if (row >= first && row <= last) {
                ++it;
                continue;
            }
            it.value()->hide();
            it.value()->release();
            _spare << it.value();
            it = _shown.erase(it);
        }
        bool changed = false;
        for (int row = first; row <= last; ++row) {
            const QString &id = _ids.at(row);
            VersionCard *card = _shown.value(id);
            if (!card) {
                if (_spare.isEmpty()) {
                    card = new VersionCard(this, _column);
                    card->installEventFilter(this);
                } else {
                    card = _spare.takeLast();
                }
                card->update(_versions.at(row));
                _shown.insert(id, card);
            }
            const int h = card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
            _measured.insert(id, h);
            _byRows.insert(rowsOf(_versions.at(row)), h);
            if (h + kCardGap != _heights.height(row)) {
                _heights.set(row, h + kCardGap, true);
                changed = true;
            }
        }
        if (anchor >= 0)
            y = _heights.top(anchor) + anchorOffset;
        if (!changed)
            break;
    }
    // Only what a screenful needs is kept for reuse.
    while (_spare.size() > 4)
        _spare.takeLast()->deleteLater();
    const int total = int(std::max<qint64>(0, _heights.total() - kCardGap));
    if (_column->height() != total) {
        _column->setFixedHeight(total);
        // The scroll range follows now, so the view can keep its place.
        _scroll->widget()->layout()->activate();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    for (auto it = _shown.constBegin(); it != _shown.constEnd(); ++it) {
        const int row = int(_ids.indexOf(it.key(), std::max(0, first)));
        it.value()->setGeometry(0, int(_heights.top(row)), width, _heights.height(row) - kCardGap);
        it.value()->show();
    }
    if (anchor >= 0 && bar->value() != columnTop + y)
        bar->setValue(int(columnTop + y));
    _showing = false;
}

bool ArtifactsScreen::eventFilter(QObject *watched, QEvent *event)
{
    // A card that grows or shrinks (a section opened, a run started) moves
    // the cards below it.
    if (event->type() == QEvent::LayoutRequest && watched->parent() == _column)
        queueShowCards();
    else if (watched == _column && event->type() == QEvent::Resize)
        queueShowCards();
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<bool> ArtifactsScreen::confirm(QString title, QString body, QString yes, QString dialogId, bool danger)
{
    const CoGuard guard(this);
    auto *box = new QMessageBox(QMessageBox::Question, title, body, QMessageBox::NoButton, window());
    box->setObjectName(dialogId);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *cancel = box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    cancel->setObjectName(dialogId + QStringLiteral(".cancel"));
    QPushButton *ok = box->addButton(yes, QMessageBox::AcceptRole);
    const QString okId = dialogId == QLatin1String("artifacts-confirm") ? dialogId + QStringLiteral(".yes")
                                                                        : dialogId + QStringLiteral(".confirm");
    ok->setObjectName(okId);
    if (danger)
        ok->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border-radius: 6px; padding: 6px "
                                         "14px; }")
                              .arg(NolvaTokens::red().name()));
    connect(ok, &QPushButton::clicked, box, Telemetry::on(okId, [] {}));
    TelemetryWatch::nameDialog(box, dialogId);
    auto yesPressed = std::make_shared<bool>(false);
    auto wait = awaitDialog(box, [yesPressed, ok](QDialog *dialog, int) {
        if (auto *m = qobject_cast<QMessageBox *>(dialog); m && m->clickedButton() == ok)
            *yesPressed = true;
    });
    const DialogEnd end = co_await guard.outlive(wait);
    co_return guard && !end.deleted && *yesPressed;
}

QCoro::Task<void> ArtifactsScreen::newVersion()
{
    const CoGuard guard(this);
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("version-new"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Новая версия продукта"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(build::label(QStringLiteral("Метка версии"), TextStyle::LabelLarge));
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("version-new.label"));
    field->setPlaceholderText(QStringLiteral("v2 или 1.3.0"));
    layout->addWidget(field);
    layout->addWidget(build::note(QStringLiteral("Латиница, цифры, точка и дефис: метка станет тегом в git. Версии "
                                                 "экспресса и выпуски заводятся сами.")));
    auto *box = new QDialogButtonBox(dialog);
    QPushButton *cancel = box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("version-new.cancel"));
    QPushButton *create = box->addButton(QStringLiteral("Завести"), QDialogButtonBox::AcceptRole);
    create->setObjectName(QStringLiteral("version-new.create"));
    create->setDefault(true);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(create, &QPushButton::clicked, dialog,
            Telemetry::on(QStringLiteral("version-new.create"), [dialog] { dialog->accept(); }));
    layout->addWidget(box);
    field->setFocus();
    TelemetryWatch::nameDialog(dialog, QStringLiteral("version-new"));
    auto label = std::make_shared<QString>();
    auto wait = awaitDialog(dialog, [field, label](QDialog *, int) { *label = field->text().trimmed(); });
    const DialogEnd end = co_await guard.outlive(wait);
    if (!guard || end.deleted || end.code != QDialog::Accepted || label->isEmpty())
        co_return;
    auto creating = _state->createVersion(*label);
    co_await guard(creating);
}

QCoro::Task<void> ArtifactsScreen::download(QJsonObject artifact)
{
    const CoGuard guard(this);
    QString folder = LocalFolders::writable(QStandardPaths::DownloadLocation);
    const QString name = QFileInfo(json_read::text(artifact.value(QLatin1String("file_name")))).fileName();
    auto *dialog = new QFileDialog(window(), QStringLiteral("Сохранить артефакт"), folder);
    dialog->setObjectName(QStringLiteral("artifacts.save"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    if (!name.isEmpty())
        dialog->selectFile(name);
    auto path = std::make_shared<QString>();
    auto wait = awaitDialog(dialog, [path](QDialog *d, int code) {
        if (code == QDialog::Accepted)
            *path = static_cast<QFileDialog *>(d)->selectedFiles().value(0);
    });
    const DialogEnd end = co_await guard(wait);
    if (!guard || end.deleted || path->isEmpty())
        co_return;
    auto downloading = _state->download(artifact, *path);
    co_await guard(downloading);
}

QCoro::Task<void> ArtifactsScreen::remove(QJsonObject artifact)
{
    const CoGuard guard(this);
    auto asking = confirm(QStringLiteral("Удалить файл?"),
                          QStringLiteral("«%1» удалится из хранилища, ссылки на него перестанут работать.")
                              .arg(json_read::text(artifact.value(QLatin1String("title")))),
                          QStringLiteral("Удалить"), QStringLiteral("artifact-delete"), true);
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    auto removing = _state->deleteArtifact(artifact);
    co_await guard(removing);
}

QCoro::Task<void> ArtifactsScreen::upload(QJsonObject version)
{
    const CoGuard guard(this);
    auto *picker = new QFileDialog(window(), QStringLiteral("Добавить файл"));
    picker->setObjectName(QStringLiteral("artifacts.pick"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setFileMode(QFileDialog::ExistingFiles);
    picker->setOption(QFileDialog::DontUseNativeDialog, true);
    auto files = std::make_shared<QStringList>();
    auto picking = awaitDialog(picker, [files](QDialog *d, int code) {
        if (code == QDialog::Accepted)
            *files = static_cast<QFileDialog *>(d)->selectedFiles();
    });
    const DialogEnd picked = co_await guard(picking);
    if (!guard || picked.deleted || files->isEmpty())
        co_return;

    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("artifact-kind"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Что это за файл?"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(build::label(QStringLiteral("Что это за файл?"), TextStyle::TitleMedium));
    auto kind = std::make_shared<QString>();
    for (const QString &key : ArtifactsState::kinds()) {
        QPushButton *b = build::button(build::Button::Outlined, ArtifactsState::kindHeading(key),
                                       QStringLiteral("artifact-kind.pick"));
        b->setProperty("kind", key);
        connect(b, &QPushButton::clicked, dialog,
                Telemetry::on(QStringLiteral("artifact-kind.pick"), [dialog, kind, key] {
                    *kind = key;
                    dialog->accept();
                }));
        layout->addWidget(b);
    }
    TelemetryWatch::nameDialog(dialog, QStringLiteral("artifact-kind"));
    auto choosing = awaitDialog(dialog);
    const DialogEnd chosen = co_await guard.outlive(choosing);
    if (!guard || chosen.deleted || kind->isEmpty())
        co_return;
    auto sending = _state->upload(version, *files, *kind);
    co_await guard(sending);
}

QCoro::Task<void> ArtifactsScreen::toDev(QJsonObject version)
{
    const CoGuard guard(this);
    const QString label = text(version, "label");
    auto asking = confirm(
        QStringLiteral("Показать на dev версию %1?").arg(label),
        QStringLiteral(
            "Сервисы dev переключатся на образы версии %1 — за секунды, без пересборки. База dev останется той "
            "же: если новая версия уже поменяла её устройство, старая может работать с ошибками. Для честного "
            "сравнения — «Версия рядом» со своей базой. Вернуть — кнопкой «Вернуть dev».")
            .arg(label),
        QStringLiteral("Переключить"));
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    auto switching = _state->toDev(version);
    co_await guard(switching);
}

QCoro::Task<void> ArtifactsScreen::previewUp(QJsonObject version)
{
    const CoGuard guard(this);
    auto asking = confirm(QStringLiteral("Поднять версию %1 рядом?").arg(text(version, "label")),
                          QStringLiteral("В кластере появится отдельное окружение со своим адресом и своей пустой "
                                         "базой: старая и новая версии будут открыты одновременно. Оно занимает "
                                         "ресурсы проекта — уберите его, когда показ закончится."),
                          QStringLiteral("Поднять"));
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    auto raising = _state->previewUp(version);
    co_await guard(raising);
}

QCoro::Task<void> ArtifactsScreen::removeLocal(QJsonObject version)
{
    const CoGuard guard(this);
    if (!_state->mayRemoveLocal(version))
        co_return;
    const QString label = text(version, "label");
    auto asking = confirm(QStringLiteral("Убрать копию версии %1?").arg(label),
                          QStringLiteral("Её запуск остановится, папка с копией кода удалится. Метка в git и файлы "
                                         "версии остаются — запустить её снова можно в любой момент."),
                          QStringLiteral("Убрать"));
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    auto removing = _state->removeLocal(version);
    co_await guard(removing);
}

QCoro::Task<void> ArtifactsScreen::share(QJsonObject artifact)
{
    const CoGuard guard(this);
    const QPointer<ArtifactsState> state(_state);
    auto *dialog = new ArtifactLinksDialog(
        _project.id, artifact,
        [state]() -> QCoro::Task<void> {
            if (state) {
                auto t = state->load();
                co_await std::move(t);
            }
        },
        window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("artifact-links"));
    auto wait = awaitDialog(dialog);
    co_await guard.outlive(wait);
    if (!guard)
        co_return;
    auto reading = _state->load();
    co_await guard(reading);
}

void ArtifactsScreen::readDoc(const QString &versionId, const QJsonObject &doc)
{
    QCoro::Task<QJsonObject> reading = ArtifactsState::readDoc(_project.id, versionId, text(doc, "id"));
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("version-doc"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(text(doc, "title") + QStringLiteral(" · редакция ") + text(doc, "version"));
    DialogSize::fit(dialog, QSize(640, 560));
    auto *column = new QVBoxLayout(dialog);
    auto *pages = new QStackedWidget(dialog);
    auto *ring = new BusySpinner(28, NolvaTokens::blue(), pages);
    ring->setRunning(true);
    pages->addWidget(ring);
    auto *failure = build::label({}, TextStyle::BodyMedium, NolvaTokens::red(), true);
    failure->setObjectName(QStringLiteral("version-doc.error"));
    failure->setTextFormat(Qt::PlainText);
    failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pages->addWidget(failure);
    auto *scroll = new QScrollArea(pages);
    scroll->setWidgetResizable(true);
    auto *view = new MarkdownView({}, scroll);
    view->setObjectName(QStringLiteral("version-doc.text"));
    scroll->setWidget(view);
    pages->addWidget(scroll);
    column->addWidget(pages, 1);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *close = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("version-doc.close"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    column->addWidget(buttons);
    DialogSize::open(dialog);
    auto show = [](QCoro::Task<QJsonObject> task, QPointer<QDialog> d, QStackedWidget *p, QLabel *f,
                   MarkdownView *v) -> QCoro::Task<void> {
        try {
            const QJsonObject answer = co_await std::move(task);
            if (!d)
                co_return;
            v->setText(json_read::text(answer.value(QLatin1String("content_md"))));
            p->setCurrentIndex(2);
        } catch (...) {
            if (!d)
                co_return;
            f->setText(errorText(std::current_exception()));
            p->setCurrentIndex(1);
        }
    };
    detach(show(std::move(reading), QPointer<QDialog>(dialog), pages, failure, view), nullptr,
           QStringLiteral("version document"));
}

QCoro::Task<void> ArtifactsScreen::compareDocs(QJsonObject version)
{
    const CoGuard guard(this);
    auto reading = _state->versionDocs(version);
    const std::optional<QJsonObject> answer = co_await guard(reading);
    if (!guard || !answer)
        co_return;
    const QList<QJsonObject> items = json_read::objects(answer->value(QLatin1String("items")));
    const QString docsTag = text(*answer, "docs_tag");

    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("version-docs"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Документы версии ") + text(version, "label"));
    DialogSize::fit(dialog, QSize(560, 480));
    auto *column = new QVBoxLayout(dialog);
    QString intro = items.isEmpty()
        ? QStringLiteral("Снимка документов у версии нет.")
        : QStringLiteral("Какая редакция каждого документа была в версии. Отмеченные вернутся к ней новыми редакциями "
                         "— история не теряется, вернуться обратно можно так же.");
    if (!items.isEmpty() && !docsTag.isEmpty())
        intro += QStringLiteral(" В репозитории документов — метка ") + docsTag + QLatin1Char('.');
    auto *introLabel = build::label(intro, TextStyle::BodySmall, {}, true);
    introLabel->setObjectName(QStringLiteral("version-docs.intro"));
    introLabel->setTextFormat(Qt::PlainText);
    column->addWidget(introLabel);
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    auto *list = new QWidget(scroll);
    auto *rows = new QVBoxLayout(list);
    auto ticked = std::make_shared<QStringList>();
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *close = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("version-docs.close"));
    QPushButton *restore = buttons->addButton(QStringLiteral("Вернуть к версии (0)"), QDialogButtonBox::AcceptRole);
    restore->setObjectName(QStringLiteral("version-docs.restore"));
    restore->setEnabled(false);
    auto redraw = [restore, ticked] {
        restore->setText(QStringLiteral("Вернуть к версии (%1)").arg(ticked->size()));
        restore->setEnabled(!ticked->isEmpty());
    };
    for (const QJsonObject &item : items) {
        auto *tick = new QCheckBox(build::literal(text(item, "title")), list);
        const QString id = text(item, "id");
        tick->setObjectName(QStringLiteral("version-docs.item.") + id);
        tick->setToolTip(ArtifactsState::docState(item));
        tick->setEnabled(json_read::boolean(item.value(QLatin1String("changed")))
                         && json_read::boolean(item.value(QLatin1String("exists"))));
        connect(tick, &QCheckBox::toggled, dialog, [ticked, id, redraw](bool on) {
            ticked->removeAll(id);
            if (on)
                ticked->append(id);
            redraw();
        });
        rows->addWidget(tick);
        auto *state
            = build::label(ArtifactsState::docState(item), TextStyle::BodySmall, NolvaTokens::current().muted(), true);
        state->setObjectName(QStringLiteral("version-docs.state"));
        state->setTextFormat(Qt::PlainText);
        state->setContentsMargins(24, 0, 0, 4);
        rows->addWidget(state);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(restore, &QPushButton::clicked, dialog,
            Telemetry::on(QStringLiteral("version-docs.restore"), [dialog] { dialog->accept(); }));
    column->addWidget(buttons);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("version-docs"));
    auto chosen = std::make_shared<QStringList>();
    auto wait = awaitDialog(dialog, [ticked, chosen](QDialog *, int code) {
        if (code == QDialog::Accepted)
            *chosen = *ticked;
    });
    const DialogEnd end = co_await guard.outlive(wait);
    if (!guard || end.deleted || chosen->isEmpty())
        co_return;
    auto restoring = _state->restoreDocs(version, *chosen);
    co_await guard(restoring);
}

QCoro::Task<void> ArtifactsScreen::startPath(QJsonObject version)
{
    const CoGuard guard(this);
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("version-path"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Начать от версии ") + text(version, "label"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(
        build::label(QStringLiteral("В репозитории появится ветка path/… от кода этой версии — другой путь "
                                    "с того же места. Рабочая ветка проекта и ваша папка не меняются, пока "
                                    "вы сами не переключитесь. Документы к версии возвращает «Документы "
                                    "версии»."),
                     TextStyle::BodySmall, {}, true));
    layout->addWidget(build::label(QStringLiteral("Как назвать путь (необязательно)"), TextStyle::LabelLarge));
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("version-path.name"));
    layout->addWidget(field);
    auto *box = new QDialogButtonBox(dialog);
    QPushButton *cancel = box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("version-path.cancel"));
    QPushButton *create = box->addButton(QStringLiteral("Завести ветку"), QDialogButtonBox::AcceptRole);
    create->setObjectName(QStringLiteral("version-path.create"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(create, &QPushButton::clicked, dialog,
            Telemetry::on(QStringLiteral("version-path.create"), [dialog] { dialog->accept(); }));
    layout->addWidget(box);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("version-path"));
    auto name = std::make_shared<QString>();
    auto wait = awaitDialog(dialog, [field, name](QDialog *, int) { *name = field->text(); });
    const DialogEnd end = co_await guard.outlive(wait);
    if (!guard || end.deleted || end.code != QDialog::Accepted)
        co_return;
    auto starting = _state->startPath(version, *name);
    const std::optional<QString> branch = co_await guard(starting);
    if (!guard || !branch)
        co_return;
    AppSettings *settings = AppSettings::instance();
    if (!settings || settings->syncDir(_project.id).isEmpty())
        co_return;
    auto asking
        = confirm(QStringLiteral("Переключить папку на %1?").arg(*branch),
                  QStringLiteral("Ваша незакоммиченная работа сперва ляжет коммитом в нынешнюю ветку — ничего не "
                                 "потеряется. Вернуться — «Файлы» → «Репозиторий» → ветка."),
                  QStringLiteral("Переключить"));
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    auto switching = _state->switchFolder(version, *branch);
    co_await guard(switching);
}
