/*
 * Draws one version of a product as a card whose widgets are built once and then refilled for
 * whichever version the card is given next. The constructor lays out the sections and wires the
 * buttons, update stores the version and fills the sections, and refreshBusy matches the buttons
 * to the action the state reports as running. Clicks read the stored version or file at the moment
 * of the press, so a reused widget acts on what it shows then. File rows and their headings come
 * from pools that grow on demand and are hidden when spare. Which folds are open lives in a set
 * owned by the screen, keyed by version id, so it outlasts a change of version.
 */
#include "ui/hosting/version_card.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/hosting/artifacts_state.h"
#include "services/local_runs/version_launch.h"
#include "services/local_runs/version_runs.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/elided_label.h"
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/link_text.h"
#include "ui/common/markdown_view.h"
#include "ui/common/material_icons.h"
#include "ui/hosting/artifacts_screen.h"
#include "ui/hosting/hosting_widgets.h"
#include "ui/hosting/version_launch_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

using HostingWidgets::showText;
using VersionCardParts::BusyButton;
using VersionCardParts::FileRow;
using VersionCardParts::Fold;

// Rows repeat a few glyphs thousands of times: each is drawn once.
QPixmap drawnGlyph(const QString &name, int size, const QColor &color)
{
    // The cache lasts as long as the process and has no eviction, which suits a small set of
    // glyphs, sizes and colours. Passing sizes or colours that vary freely would make it grow
    // without limit.
    static QHash<QString, QPixmap> drawn;
    // Name, size and colour with alpha all take part in the key, for example
    // "download:18:#ff808080" for an opaque grey. Leaving one out would hand a caller a glyph
    // drawn for another look.
    const QString key
        = name + QLatin1Char(':') + QString::number(size) + QLatin1Char(':') + color.name(QColor::HexArgb);
    auto it = drawn.constFind(key);
    if (it == drawn.constEnd())
        it = drawn.insert(key, MaterialIcons::pixmap(name, size, color));
    // Returned by value: QPixmap shares its data, so the copy is cheap, and a later insert that
    // rearranges the hash cannot invalidate what the caller holds.
    return *it;
}

QToolButton *rowButton(const QString &name, int size, const QColor &color, const QString &toolTip,
                       const QString &objectName)
{
    // Created without a parent; the caller has to put it in a layout of a parented widget, which
    // then takes ownership.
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
    // Plain text keeps a title that happens to contain markup from being rendered as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    // An invalid colour means "leave the palette alone". File titles are made that way because
    // showFile sets their colour for each file.
    if (color.isValid()) {
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::Text, color);
        l->setPalette(palette);
    }
    return l;
}

} // namespace

namespace VersionCardParts {

// A fold with a title and subtitle whose open state the screen keeps.
class Fold : public QWidget
{
public:
    // Callers fill the fold through bodyLayout, with body as the parent. The open set is borrowed,
    // not owned, so it has to outlive the fold. Folds that share a key share the remembered state,
    // but one already on display does not follow a change made by another.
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
        // The remembered state is restored before the signal is connected, so building the fold
        // writes nothing to the set. apply is called directly because setChecked(false) on a fresh
        // button emits no signal and would leave the body showing.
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
        // The new key is stored before anything is read, so both the lookup below and later
        // toggles refer to the new version's entry.
        _key = key;
        // With signals blocked, showing another version's state does not pass for a user's toggle
        // and does not touch the set. The handler that would call apply is silent too, hence the
        // explicit call at the end.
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
    // Holds the keys of the open folds; a missing key means closed, so a version seen for the
    // first time starts folded.
    QSet<QString> *_open;
    QString _key;
    QToolButton *_toggle = nullptr;
    QLabel *_subtitle = nullptr;
};

// A file's row of a card, kept while the card shows other versions: its
// widgets take the file it shows now. Unused rows carry no names.
struct FileRow
{
    QWidget *row = nullptr;
    QLabel *icon = nullptr;
    QLabel *title = nullptr;
    QLabel *details = nullptr;
    BusyButton accept, download, share, remove;
    // The clicks of the row's buttons read this record, so it must be replaced together with the
    // texts, as showFile does.
    Artifact artifact;
};

} // namespace VersionCardParts

namespace {

// Off while any action runs; the ring takes the icon's place while its own
// key runs, made only once it is needed.
void applyBusy(BusyButton &b, bool off, bool spin)
{
    // Enabling is independent of spinning: while one action runs, the other buttons that follow it
    // go grey without a ring.
    b.button->setEnabled(!off);
    if (spin && !b.ring) {
        // The ring is a child of the button and is deleted with it. Its position is worked out
        // once, from the height at that moment: a 30 pixel high button puts the 16 pixel ring at y
        // = 7.
        b.ring = new BusySpinner(16, NolvaTokens::blue(), b.button);
        b.ring->setObjectName(QStringLiteral("artifacts.busy"));
        b.ring->move(4, (b.button->height() - 16) / 2);
    }
    if (!b.ring)
        return;
    // Icons are swapped on a change of state, not on each call. Saving again during a spin would
    // store the blank icon over the real one, and the glyph would be lost when the ring stops.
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

} // namespace

// Builds the widgets with fixed texts and leaves the rest empty; the card shows nothing meaningful
// until update runs. The folds start with an empty key for the same reason and get their real one
// from update.
VersionCard::VersionCard(ArtifactsScreen *screen, QWidget *parent) : QFrame(parent), _screen(screen)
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
    // Reads _version at the time of the click. Capturing a version here instead would tie the
    // buttons to the one the card had when it was built.
    auto current = [this] { return _version; };
    // The key is a prefix ending in a colon. refreshBusy adds the version id to it, so "tag:" on
    // version 42 spins while the state's busy key is "tag:42".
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
    // The order of this list is the order of the buttons in the flow. A new operation has to be
    // added here as well, since opButton returns a button that belongs to no layout.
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
    // Keeps the document buttons by key, so rebuildDocs can describe the wanted rows instead of
    // managing the widgets itself.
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
    // This button is not made by opButton, so it is registered by hand. It shares the "preview:"
    // prefix with _previewUp: bringing a preview up and taking it down report the same key, and
    // update shows at most one of the two controls.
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

// Defined here, where KeyedRows is a complete type, because destroying the unique_ptr in _docs has
// to delete one.
VersionCard::~VersionCard() = default;

// Makes a button, wires its click through telemetry and enters it in _busyButtons, which is how
// refreshBusy reaches it. An empty icon name leaves the button with text alone. The glyph is white
// on a filled button, where the primary colour would not stand out.
QPushButton *VersionCard::opButton(const QString &label, const QString &telemetry, const QString &key,
                                   const QString &icon, std::function<void()> click, build::Button kind)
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

// Takes the card out of use without clearing its widgets, so the caller is left to hide it.
// Dropping the name stops lookups by object name from finding an idle card, and makes the next
// update set up name and folds again even for the same version.
void VersionCard::release()
{
    setObjectName(QString());
    _id.clear();
    _version = {};
}

// Can be called repeatedly, for the same version or another one. _id and _version are set before
// the rebuild steps at the end, which read the members and not the argument.
void VersionCard::update(const ArtifactVersion &version)
{
    const QString id = version.id;
    // The name is tested too because release clears both: a version with an empty id would
    // otherwise equal the cleared _id and leave the card unnamed.
    if (id != _id || objectName().isEmpty()) {
        _id = id;
        setObjectName(QStringLiteral("artifacts.version.") + _id);
        _report->setKey(QStringLiteral("version-report-") + _id);
        _ops->setKey(QStringLiteral("version-operations-") + _id);
    }
    _version = version;
    const QString label = version.label;
    const QString tag = version.gitTag;
    const QString sha = version.commitSha;
    const VersionBuild &build = version.build;
    _title->setText(label);
    _subtitle->setText(ArtifactsState::versionSubtitle(version));

    // A version can be run locally if there is a tag or commit to take it from, or a ready express
    // build.
    const bool localRow = !tag.isEmpty() || !sha.isEmpty() || version.expressState == QLatin1String("ready");
    const VersionLaunchTarget target = VersionLaunchTarget::express(
        version.expressBuildDevice, version.expressBuildSha, version.expressState == QLatin1String("ready"), sha, tag);
    // The panel is created for the first version that can run and kept from then on. It is moved
    // to the new session even when this version cannot run and the panel is about to be hidden, so
    // it does not stay attached to the previous version.
    if (localRow && !_local) {
        _local = new VersionLaunchPanel(VersionRuns::session(_screen->_project, label), target,
                                        QStringLiteral("Запустить версию на этом компьютере"), {}, {}, this);
        _localSlot->addWidget(_local);
    } else if (_local) {
        _local->setSession(VersionRuns::session(_screen->_project, label), target);
    }
    if (_local)
        _local->setVisible(localRow);

    const QString report = version.buildReport;
    // A report of nothing but whitespace counts as none. The view may then still hold an older
    // report, but it sits inside the hidden fold.
    _report->setVisible(!report.trimmed().isEmpty());
    _report->setSubtitle(version.buildReportFixed ? QStringLiteral("Зафиксирован вместе с версией")
                                                  : QStringLiteral("Сохранится при фиксации версии"));
    if (!report.trimmed().isEmpty()) {
        // Made with the first report: most versions have none.
        if (!_reportView) {
            _reportView = new MarkdownView(report, _report->body);
            _report->bodyLayout->addWidget(_reportView);
        } else if (_reportView->text() != report) {
            // Set only when the text differs, so frequent updates do not make the view process the
            // same Markdown again.
            _reportView->setText(report);
        }
    }

    const bool building = build.building();
    _ops->setSubtitle(building ? QStringLiteral("Собираются установщики и образы…") : QString());
    _tag->setVisible(tag.isEmpty());
    // Starting a new path needs a point in the repository, so the button is shown only with a tag
    // or a commit.
    _path->setVisible(!tag.isEmpty() || !sha.isEmpty());
    _build->setText(building ? QStringLiteral("Собирается…") : QStringLiteral("Собрать установщики и образы"));

    const bool images = build.hasImages;
    // The test for an empty id matters because two empty ids compare equal, and a version without
    // one would be labelled as being on dev.
    const bool onDev = _screen->_state->devVersion().versionId == _id && !_id.isEmpty();
    _dev->setVisible(images);
    _dev->setText(onDev ? QStringLiteral("Сейчас на dev") : QStringLiteral("На dev"));
    _previewUp->setVisible(images && !build.hasPreview);
    _removeLocal->setVisible(VersionRuns::prepared(_screen->_project, label));
    _preview->setVisible(build.hasPreview);
    _previewLink->setText(build.previewUrl);

    QStringList lines;
    if (!build.state.isEmpty()) {
        // Both values go into one arg call, which substitutes them in a single pass. With chained
        // calls a tag containing "%2" would be replaced by the state.
        lines << QStringLiteral("Сборка по метке %1: %2").arg(build.tag, ArtifactsState::stateLabel(build.state));
        for (const VersionBuildRun &b : build.runs) {
            // One indented line per run, such as "  api · linux — outcome (status)"; the brackets
            // are dropped when there is no status text.
            QString row = QStringLiteral("  ") + b.component + QStringLiteral(" · ") + b.target + QStringLiteral(" — ")
                + ArtifactsState::outcomeLabel(b.outcome);
            if (!b.statusText.isEmpty())
                row += QStringLiteral(" (") + b.statusText + QLatin1Char(')');
            lines << row;
        }
    }
    showText(_buildLines, lines.join(QLatin1Char('\n')));
    // refreshBusy comes last because it depends on the rebuilt rows: it walks the first
    // _filesShown of them and compares the keys showFile has just written. It also brings back the
    // ring that showFile removes when a row changes file.
    rebuildArtifacts();
    rebuildDocs();
    refreshBusy();
}

void VersionCard::rebuildDocs()
{
    const QList<VersionDoc> &docs = _version.docs;
    _docsHeading->setText(QStringLiteral("Документы версии (%1)").arg(docs.size()));
    _docsNone->setVisible(docs.isEmpty());
    const NolvaTokens tokens = NolvaTokens::current();
    // Refilled on each rebuild, while a document's button may stay. The button knows just its key
    // and finds the current record here.
    _docRecords.clear();
    QList<KeyedRows::Row> rows;
    for (const VersionDoc &doc : docs) {
        // The "title:" prefix keeps a document without an id from being confused with one whose id
        // equals that title.
        const QString key = doc.id.isEmpty() ? QStringLiteral("title:") + doc.title : doc.id;
        _docRecords.insert(key, doc);
        QStringList sub;
        if (!doc.folder.isEmpty())
            sub << doc.folder;
        // Folder "Specs" and version 3 give "Specs · Редакция 3"; without a folder only the second
        // part remains.
        sub << QStringLiteral("Редакция ") + doc.version;
        const QString subtitle = sub.join(QStringLiteral(" · "));
        const QString title = doc.title;
        // A row is a key and two functions: the first creates the button and connects it, the
        // second writes the texts. Anything that can change between updates belongs in the second.
        rows.append({key,
                     [this, key, tokens] {
                         auto *row = new QPushButton;
                         row->setObjectName(QStringLiteral("artifacts.doc"));
                         row->setFlat(true);
                         row->setIcon(MaterialIcons::icon(QStringLiteral("description"), 18, tokens.muted()));
                         row->setStyleSheet(QStringLiteral("text-align: left;"));
                         // The document the row shows when it is pressed.
                         connect(row, &QPushButton::clicked, this, [this, key] {
                             // A press on a key that is no longer among the records does nothing.
                             if (const auto doc = _docRecords.constFind(key); doc != _docRecords.constEnd())
                                 _screen->readDoc(_id, *doc);
                         });
                         return row;
                     },
                     [title, subtitle](QWidget *w) {
                         // The cast is unchecked and relies on the creating function above
                         // returning a QPushButton; change both together.
                         auto *row = static_cast<QPushButton *>(w);
                         row->setText(build::literal(title + QStringLiteral("  —  ") + subtitle));
                         row->setProperty("subtitle", subtitle);
                     }});
    }
    _docs->setRows(rows);
}

// Lays the files out again, grouped by kind, from pooled headings and rows. Spare widgets are
// hidden and not deleted, so going from a version with many files to one with few and back creates
// nothing new.
void VersionCard::rebuildArtifacts()
{
    const QList<Artifact> &artifacts = _version.artifacts;
    // An unchanged list leaves the rows as they are. The optional tells "nothing laid out yet"
    // from "an empty list was laid out", so the first call goes through even without files.
    // Artifact's equality decides what counts as a change, so a newly displayed field has to take
    // part in it.
    if (_artifactsShown && *_artifactsShown == artifacts)
        return;
    _artifactsShown = artifacts;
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
    // Emptying the layout deleted its items, not the widgets, which remain children of _artifacts.
    // These counters say how many pooled widgets are in use: two files of one kind and one of
    // another take headings 0 and 1 and rows 0, 1 and 2.
    int headings = 0;
    int rows = 0;
    // The order of kinds() is the order of the groups, and a file whose kind is not in that list
    // gets no row.
    for (const QString &kind : ArtifactsState::kinds()) {
        QList<Artifact> ofKind;
        for (const Artifact &a : artifacts)
            if (a.kind == kind)
                ofKind << a;
        if (ofKind.isEmpty())
            continue;
        if (headings == _kindHeadings.size())
            _kindHeadings << build::label({}, TextStyle::LabelLarge);
        QLabel *heading = _kindHeadings.at(headings++);
        heading->setText(ArtifactsState::kindHeading(kind));
        heading->setObjectName(QStringLiteral("artifacts.kind.") + kind);
        _artifactsColumn->addWidget(heading);
        // A heading parked by an earlier pass was hidden explicitly, and adding it to a layout
        // does not undo that. The same goes for the rows below.
        heading->show();
        for (const Artifact &a : ofKind) {
            FileRow *row = fileRow(rows++);
            showFile(*row, a);
            _artifactsColumn->addWidget(row->row);
            row->row->show();
        }
    }
    // Parked headings and rows lose their names, so a lookup by object name finds just what is on
    // display.
    for (int i = headings; i < _kindHeadings.size(); ++i) {
        _kindHeadings.at(i)->hide();
        _kindHeadings.at(i)->setObjectName(QString());
    }
    for (int i = rows; i < _fileRows.size(); ++i) {
        FileRow *row = _fileRows.at(i);
        row->row->hide();
        // Forgetting the file makes showFile treat the next one as different, which clears a ring
        // left spinning when the row was parked.
        row->artifact = {};
        row->row->setObjectName(QString());
        for (BusyButton *b : {&row->accept, &row->download, &row->share, &row->remove})
            b->button->setObjectName(QString());
    }
    _filesShown = rows;
    _artifacts->setVisible(rows > 0);
}

// Returns row i of the pool, creating it if the pool ends there. At most one row is added per
// call, so callers must ask for indexes in sequence from 0, as rebuildArtifacts does.
FileRow *VersionCard::fileRow(int i)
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
                         std::function<void(const Artifact &)> click) {
        QToolButton *button = rowButton(glyph, 18, tokens.muted(), tip, id);
        // The record is captured by pointer, not the artifact by value, so the click sees whatever
        // file showFile stored last.
        connect(button, &QToolButton::clicked, button,
                Telemetry::on(id, [row, click = std::move(click)] { click(row->artifact); }));
        line->addWidget(button);
        // The key stays empty here, since it depends on the file; showFile fills it in.
        b = BusyButton{button, nullptr, {}, followsBusy};
    };
    add(row->accept, QStringLiteral("radio_button_unchecked"), {}, QStringLiteral("artifacts.file.accept"), true,
        [state](const Artifact &a) { detach(state->toggleAccept(a), state, QStringLiteral("artifacts accept")); });
    add(row->download, QStringLiteral("download"), QStringLiteral("Скачать"), QStringLiteral("artifacts.file.download"),
        true,
        [screen](const Artifact &a) { detach(screen->download(a), screen, QStringLiteral("artifacts download")); });
    // Sharing does not follow the busy state: its button stays enabled while other actions run and
    // shows no ring, which is why showFile gives it no key.
    add(row->share, QStringLiteral("link"), QStringLiteral("Ссылка заказчику"), QStringLiteral("artifacts.file.share"),
        false, [screen](const Artifact &a) { detach(screen->share(a), screen, QStringLiteral("artifacts share")); });
    add(row->remove, QStringLiteral("delete"), QStringLiteral("Удалить"), QStringLiteral("artifacts.file.delete"), true,
        [screen](const Artifact &a) { detach(screen->remove(a), screen, QStringLiteral("artifacts delete")); });
    // The row's widgets go with the card; the row's record with them.
    connect(row->row, &QObject::destroyed, row->row, [row] { delete row; });
    // The pool holds plain pointers, and a record is deleted along with its row widget. Deleting
    // one row widget on its own would leave a dangling entry here, so rows are hidden instead.
    _fileRows << row;
    return row;
}

// Turns a pooled row into the row of this file. Everything that differs between files has to be
// set on both branches, since the row may come from a file with other values.
void VersionCard::showFile(FileRow &row, const Artifact &a)
{
    const NolvaTokens tokens = NolvaTokens::current();
    const QString kind = a.kind;
    const QString aid = a.id;
    // Worked out before the record is overwritten in the next step. A file without an id counts as
    // a new one even if the row had no id before, so its ring is reset.
    const bool sameFile = row.artifact.id == aid && !aid.isEmpty();
    row.artifact = a;
    row.row->setObjectName(QStringLiteral("artifacts.file.") + aid);
    const QString icon = kind == QLatin1String("build") ? QStringLiteral("apps")
        : kind == QLatin1String("promo_pdf")            ? QStringLiteral("picture_as_pdf")
        : kind == QLatin1String("promo_video")          ? QStringLiteral("movie")
                                                        : QStringLiteral("description");
    row.icon->setPixmap(drawnGlyph(icon, 20, tokens.muted()));
    const bool accepted = a.accepted;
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
    // Only kinds starting with "promo", such as promo_pdf and promo_video, can be accepted. For
    // the others the button is hidden and unnamed.
    const bool promo = kind.startsWith(QLatin1String("promo"));
    row.accept.button->setVisible(promo);
    row.accept.button->setObjectName(promo ? QStringLiteral("artifacts.file.accept") : QString());
    if (promo) {
        const QIcon glyph(drawnGlyph(
            accepted ? QStringLiteral("check_circle") : QStringLiteral("radio_button_unchecked"), 18, tokens.muted()));
        // While the ring spins the button's own icon is blank and the real one waits in the
        // record. Writing the new glyph there lets applyBusy show it when the ring stops; setting
        // it on the button would draw it under the ring.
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
    // Unlike the card's prefixes, these keys are complete: file 7 gives "dl:7", which refreshBusy
    // compares with the busy key as it is.
    row.accept.key = QStringLiteral("acc:") + aid;
    row.download.key = QStringLiteral("dl:") + aid;
    row.remove.key = QStringLiteral("del:") + aid;
}

// Reads the state and the stored version without rebuilding anything, so it is enough by itself
// when just the running action has changed.
void VersionCard::refreshBusy()
{
    const QString busy = _screen->_state->busy();
    const bool building = _version.build.building();
    const bool onDev = _screen->_state->devVersion().versionId == _id;
    for (BusyButton &b : _busyButtons) {
        bool off = b.followsBusy && !busy.isEmpty();
        // A build in progress keeps its button off and spinning even when the state reports no
        // action, because the work goes on after the call that started it.
        if (b.button == _build)
            off = off || building;
        if (b.button == _dev)
            off = off || onDev;
        const bool spin = (!b.key.isEmpty() && busy == b.key + _id) || (b.button == _build && building);
        applyBusy(b, off, spin);
    }
    // Rows beyond _filesShown are parked and still carry the keys of their former files, so they
    // are left out.
    for (int i = 0; i < _filesShown; ++i) {
        FileRow *row = _fileRows.at(i);
        for (BusyButton *b : {&row->accept, &row->download, &row->share, &row->remove})
            applyBusy(*b, b->followsBusy && !busy.isEmpty(), b->followsBusy && busy == b->key);
    }
}
