#include "ui/chat/chat_screen.h"

#include "core/app_settings.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/api/api_error.h"
#include "services/api/nolva_api_agents.h"
#include "services/api/nolva_api_projects.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/error_notice.h"
#include "ui/common/link_text.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

namespace {
const QString kAgentChannel = QStringLiteral("dev-agent");
ChatScreen::FilePreview g_preview;

QString str(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        return d == qint64(d) ? QString::number(qint64(d)) : QString::number(d);
    }
    return {};
}

QString errorText(std::exception_ptr error)
{
    return CaughtError::fromException(error).text;
}

QString bodyHtml(const QString &text, const QColor &linkColor)
{
    QString html;
    for (const LinkSegment &seg : LinkText::splitLinks(text)) {
        const QString escaped = seg.text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        if (seg.url.isEmpty())
            html += escaped;
        else
            html += QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
                        .arg(seg.url.toHtmlEscaped(), linkColor.name(), escaped);
    }
    return html;
}

QIcon letterIcon(const QString &letter, const QColor &bg)
{
    QPixmap pix(QSize(28, 28) * 2);
    pix.setDevicePixelRatio(2);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawEllipse(QRectF(1, 1, 26, 26));
    p.setPen(Qt::white);
    QFont f;
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(1, 1, 26, 26), Qt::AlignCenter, letter);
    p.end();
    return QIcon(pix);
}

constexpr int kPad = 10;
constexpr int kMaxBubble = 560;
} // namespace

// ---- Model ----

int ChatMessageModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_messages.size());
}

QVariant ChatMessageModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _messages.size())
        return {};
    const QJsonObject &m = _messages.at(index.row());
    if (role == MessageRole)
        return m;
    if (role == Qt::DisplayRole)
        return str(m, "body");
    if (role == Qt::UserRole)
        return _userId;
    return {};
}

void ChatMessageModel::setMessages(const QList<QJsonObject> &messages)
{
    beginResetModel();
    _messages = messages;
    endResetModel();
}

// ---- Bubble ----

struct ChatBubbleDelegate::Layout
{
    QRect bubble;
    QRect author;
    QString authorText;
    QColor authorColor;
    QRect body;
    QString html;
    QRect attachment;
    QString attachmentText;
    QRect time;
    QString timeText;
    bool own = false;
    QColor background;
    QColor border;
    QColor text;
    QFont font;
    QFont small;
    int height = 0;
};

namespace {
std::unique_ptr<QTextDocument> makeDoc(const QString &html, const QFont &font, const QColor &color, int width)
{
    auto doc = std::make_unique<QTextDocument>();
    doc->setDefaultFont(font);
    doc->setDocumentMargin(0);
    doc->setDefaultStyleSheet(QStringLiteral("body { color: %1; }").arg(color.name()));
    doc->setHtml(QStringLiteral("<body>") + html + QStringLiteral("</body>"));
    doc->setTextWidth(width);
    return doc;
}
} // namespace

ChatBubbleDelegate::Layout ChatBubbleDelegate::layoutFor(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    Layout l;
    const QJsonObject m = index.data(ChatMessageModel::MessageRole).toJsonObject();
    const QString userId = index.data(Qt::UserRole).toString();
    const NolvaTokens tokens = NolvaTokens::of(option.palette);
    const bool agent = m.value(QLatin1String("is_agent")).toBool();
    l.own = ChatScreen::isOwn(m, userId);
    l.font = option.font;
    l.small = option.font;
    l.small.setPixelSize(11);
    if (l.own) {
        l.background = NolvaTokens::blue();
        l.text = Qt::white;
    } else {
        l.text = tokens.text();
        l.border = agent ? NolvaTokens::blue() : tokens.border();
        if (!str(m, "question_id").isEmpty())
            l.background = tokens.dark() ? QColor(0x3A, 0x2E, 0x12) : QColor(0xFF, 0xF4, 0xDC);
        else if (agent)
            l.background = tokens.primarySoft();
        else
            l.background = tokens.surface();
        l.authorText = agent ? QStringLiteral("Агент платформы") : str(m, "author");
        l.authorColor = agent ? NolvaTokens::blue() : tokens.muted();
    }
    QString body = str(m, "body");
    if (agent)
        body = plainSymbols(body);
    if (!body.trimmed().isEmpty())
        l.html = bodyHtml(body.trimmed(), l.own ? QColor(Qt::white) : tokens.primary());
    l.attachmentText = str(m, "file_name");
    l.timeText = ChatScreen::timeText(str(m, "created_at"));

    const int viewWidth = option.rect.width();
    const int maxInner = qMax(80, qMin(kMaxBubble, viewWidth - 24) - 2 * kPad);
    QFont bold = l.small;
    bold.setBold(true);
    const QFontMetrics sm(l.small), bm(bold);
    int contentW = 0, y = kPad;
    if (!l.authorText.isEmpty()) {
        const int w = qMin(maxInner, bm.horizontalAdvance(l.authorText));
        l.author = QRect(0, y, w, bm.height());
        contentW = qMax(contentW, w);
        y += bm.height() + 2;
    }
    if (!l.html.isEmpty()) {
        auto doc = makeDoc(l.html, l.font, l.text, maxInner);
        const int w = qMin(maxInner, int(std::ceil(doc->idealWidth())) + 1);
        doc->setTextWidth(w);
        const int h = int(std::ceil(doc->size().height()));
        l.body = QRect(0, y, w, h);
        contentW = qMax(contentW, w);
        y += h + 4;
    }
    if (!l.attachmentText.isEmpty()) {
        const int w = qMin(maxInner, sm.horizontalAdvance(l.attachmentText) + 30);
        l.attachment = QRect(0, y, w, sm.height() + 10);
        contentW = qMax(contentW, w);
        y += l.attachment.height() + 4;
    }
    const int tw = sm.horizontalAdvance(l.timeText);
    contentW = qMax(contentW, tw);
    const int timeY = y;
    y += sm.height() + kPad;
    const int bubbleW = contentW + 2 * kPad;
    const int left = l.own ? option.rect.right() - 8 - bubbleW : option.rect.left() + 8;
    const int top = option.rect.top() + 4;
    l.bubble = QRect(left, top, bubbleW, y);
    auto place = [&](QRect &r) {
        if (!r.isNull())
            r.translate(left + kPad, top);
    };
    place(l.author);
    place(l.body);
    place(l.attachment);
    l.time = QRect(left + bubbleW - kPad - tw, top + timeY, tw, sm.height());
    l.height = y + 8;
    return l;
}

QSize ChatBubbleDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    if (opt.rect.width() <= 0 && opt.widget)
        opt.rect.setWidth(opt.widget->width());
    const Layout l = layoutFor(opt, index);
    return QSize(opt.rect.width(), l.height);
}

void ChatBubbleDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Layout l = layoutFor(option, index);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Curved corners, the one on the author's side less rounded.
    QPainterPath path;
    const QRectF r = QRectF(l.bubble).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal R = 12, small = 4;
    const qreal bl = l.own ? R : small, br = l.own ? small : R;
    path.moveTo(r.left() + R, r.top());
    path.lineTo(r.right() - R, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + R);
    path.lineTo(r.right(), r.bottom() - br);
    path.quadTo(r.right(), r.bottom(), r.right() - br, r.bottom());
    path.lineTo(r.left() + bl, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - bl);
    path.lineTo(r.left(), r.top() + R);
    path.quadTo(r.left(), r.top(), r.left() + R, r.top());
    p->setPen(l.border.isValid() ? QPen(l.border, 1) : Qt::NoPen);
    p->setBrush(l.background);
    p->drawPath(path);
    if (!l.authorText.isEmpty()) {
        QFont bold = l.small;
        bold.setBold(true);
        p->setFont(bold);
        p->setPen(l.authorColor);
        p->drawText(l.author, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(bold).elidedText(l.authorText, Qt::ElideRight, l.author.width()));
    }
    if (!l.html.isEmpty()) {
        auto doc = makeDoc(l.html, l.font, l.text, l.body.width());
        p->translate(l.body.topLeft());
        doc->drawContents(p);
        p->translate(-l.body.topLeft());
    }
    if (!l.attachmentText.isEmpty()) {
        p->setPen(QPen(l.own ? QColor(Qt::white) : NolvaTokens::of(option.palette).border(), 1));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(l.attachment).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p->setFont(l.small);
        p->setPen(l.text);
        p->drawText(l.attachment.adjusted(6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("📎"));
        p->drawText(l.attachment.adjusted(24, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(l.small).elidedText(l.attachmentText, Qt::ElideMiddle, l.attachment.width() - 28));
    }
    p->setFont(l.small);
    p->setPen(l.own ? QColor(255, 255, 255, 200) : NolvaTokens::of(option.palette).muted());
    p->drawText(l.time, Qt::AlignRight | Qt::AlignVCenter, l.timeText);
    p->restore();
}

QRect ChatBubbleDelegate::attachmentRect(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    return layoutFor(option, index).attachment;
}

QString ChatBubbleDelegate::linkAt(const QStyleOptionViewItem &option, const QModelIndex &index, const QPoint &pos)
{
    const Layout l = layoutFor(option, index);
    if (l.html.isEmpty() || !l.body.contains(pos))
        return {};
    auto doc = makeDoc(l.html, l.font, l.text, l.body.width());
    return doc->documentLayout()->anchorAt(QPointF(pos - l.body.topLeft()));
}

bool ChatBubbleDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
    const Layout l = layoutFor(option, index);
    if (!l.attachment.isNull() && l.attachment.contains(pos)) {
        Q_EMIT attachmentClicked(index.row());
        return true;
    }
    const QString link = linkAt(option, index, pos);
    if (!link.isEmpty()) {
        Q_EMIT linkClicked(link);
        return true;
    }
    return false;
}

// ---- Screen ----

void ChatScreen::setFilePreview(FilePreview preview)
{
    g_preview = std::move(preview);
}

ChatScreen::ChatScreen(const Project &project, QWidget *parent) : QWidget(parent), _project(project)
{
    setObjectName(QStringLiteral("chat"));
    if (auto *settings = AppSettings::instance())
        _userId = settings->userId();
    const NolvaTokens tokens = NolvaTokens::current();

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _contacts = new QListWidget(this);
    _contacts->setObjectName(QStringLiteral("chat.contacts"));
    _contacts->setFixedWidth(210);
    _contacts->setFrameShape(QFrame::NoFrame);
    _contacts->setIconSize(QSize(22, 22));
    connect(_contacts, &QListWidget::itemClicked, this, &ChatScreen::onContact);
    row->addWidget(_contacts);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setProperty("nolvaRole", "divider");
    row->addWidget(divider);

    auto *body = new QWidget(this);
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    _titleLabel = new QLabel(_title, body);
    _titleLabel->setObjectName(QStringLiteral("chat.title"));
    QFont tf = _titleLabel->font();
    tf.setBold(true);
    _titleLabel->setFont(tf);
    _titleLabel->setContentsMargins(12, 8, 12, 8);
    _titleLabel->setStyleSheet(QStringLiteral("border-bottom: 1px solid %1;").arg(NolvaTokens::css(tokens.border())));
    col->addWidget(_titleLabel);
    _errorNotice = new ErrorNotice(CaughtError(QString()), {}, true, body);
    _errorNotice->setObjectName(QStringLiteral("chat.error"));
    _errorNotice->hide();
    col->addWidget(_errorNotice);

    auto *listHost = new QWidget(body);
    _listStack = new QStackedLayout(listHost);
    _empty = new QLabel(QStringLiteral("Сообщений пока нет"), listHost);
    _empty->setObjectName(QStringLiteral("chat.empty"));
    _empty->setAlignment(Qt::AlignCenter);
    _list = new QListView(listHost);
    _list->setObjectName(QStringLiteral("chat.messages"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setResizeMode(QListView::Adjust);
    _list->setUniformItemSizes(false);
    _list->setMouseTracking(true);
    _model = new ChatMessageModel(this);
    _model->setUserId(_userId);
    _list->setModel(_model);
    auto *delegate = new ChatBubbleDelegate(_list);
    _list->setItemDelegate(delegate);
    connect(delegate, &ChatBubbleDelegate::linkClicked, this,
            [](const QString &url) { LinkText::openSafely(QUrl(url)); });
    connect(delegate, &ChatBubbleDelegate::attachmentClicked, this, [this](int row) {
        Telemetry::tap(QStringLiteral("chat.attachment"));
        auto t = openAttachment(_model->message(row));
        Q_UNUSED(t);
    });
    _listStack->addWidget(_empty);
    _listStack->addWidget(_list);
    col->addWidget(listHost, 1);

    auto *line = new QFrame(body);
    line->setFrameShape(QFrame::HLine);
    line->setProperty("nolvaRole", "divider");
    col->addWidget(line);
    _hints = new QListWidget(body);
    _hints->setObjectName(QStringLiteral("chat.hints"));
    _hints->setFrameShape(QFrame::NoFrame);
    _hints->setMaximumHeight(180);
    _hints->hide();
    connect(_hints, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const QList<QJsonObject> list = hints();
        const int row = _hints->row(item);
        if (row >= 0 && row < list.size()) {
            Telemetry::tap(QStringLiteral("chat.pick"));
            pick(list.at(row));
        }
    });
    col->addWidget(_hints);

    auto *inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(8, 6, 8, 8);
    _input = new QPlainTextEdit(body);
    _input->setObjectName(QStringLiteral("chat.input"));
    _input->setPlaceholderText(QStringLiteral("Сообщение"));
    const int lineH = QFontMetrics(_input->font()).lineSpacing();
    _input->setMinimumHeight(lineH + 14);
    _input->setMaximumHeight(lineH * 4 + 14);
    connect(_input, &QPlainTextEdit::textChanged, this, &ChatScreen::refreshHints);
    inputRow->addWidget(_input, 1);
    _send = new QPushButton(QStringLiteral("Отправить"), body);
    _send->setObjectName(QStringLiteral("chat.send"));
    _send->setDefault(true);
    connect(_send, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("chat.send"));
        auto t = send();
        Q_UNUSED(t);
    });
    inputRow->addWidget(_send);
    col->addLayout(inputRow);
    row->addWidget(body, 1);

    // Enter sends; Shift+Enter starts a new line.
    struct EnterFilter : QObject
    {
        ChatScreen *screen;
        explicit EnterFilter(ChatScreen *s) : QObject(s), screen(s) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() != QEvent::KeyPress)
                return false;
            auto *key = static_cast<QKeyEvent *>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                && !(key->modifiers() & Qt::ShiftModifier)) {
                Telemetry::tap(QStringLiteral("chat.send"));
                auto t = screen->send();
                Q_UNUSED(t);
                return true;
            }
            return false;
        }
    };
    _input->installEventFilter(new EnterFilter(this));

    rebuildContacts();
    refreshBody();
    auto l = load();
    auto c = loadContacts();
    Q_UNUSED(l);
    Q_UNUSED(c);
}

void ChatScreen::projectCall(const QString &op, const QJsonObject &)
{
    if (op == QLatin1String("load")) {
        auto t = load();
        Q_UNUSED(t);
    }
}

void ChatScreen::say(const QString &text)
{
    SnackBar::show(this, text);
    Q_EMIT passingMessage(text);
}

QCoro::Task<void> ChatScreen::load()
{
    QPointer<ChatScreen> self(this);
    const QString project = _project.id;
    const QString channel = _channel;
    try {
        auto task = NolvaApi::chat(project, channel);
        const QList<QJsonObject> items = co_await std::move(task);
        if (!self)
            co_return;
        if (self->_channel != channel)
            co_return; // an answer for a channel that is no longer shown
        self->_messages = items;
        self->_error.clear();
    } catch (...) {
        const QString text = errorText(std::current_exception());
        if (!self || self->_channel != channel)
            co_return;
        self->_error = text;
    }
    self->refreshBody();
    Q_EMIT self->loaded();
}

QCoro::Task<void> ChatScreen::loadContacts()
{
    QPointer<ChatScreen> self(this);
    const QString project = _project.id;
    try {
        auto mt = NolvaApi::members(project);
        const QList<QJsonObject> members = co_await std::move(mt);
        if (!self)
            co_return;
        auto ct = NolvaApi::chatChannels(project);
        const QList<QJsonObject> channels = co_await std::move(ct);
        if (!self)
            co_return;
        QList<QJsonObject> people;
        for (const auto &m : members)
            if (str(m, "func") != QLatin1String("client") && str(m, "id") != self->_userId)
                people << m;
        self->_people = people;
        self->_channels = channels;
        self->rebuildContacts();
        Q_EMIT self->contactsLoaded();
    } catch (...) {
        // Lists stay as they were.
    }
}

QCoro::Task<void> ChatScreen::loadCommands()
{
    QPointer<ChatScreen> self(this);
    const QString project = _project.id;
    try {
        auto task = NolvaApi::chatCommands(project);
        const QList<QJsonObject> commands = co_await std::move(task);
        if (!self)
            co_return;
        self->_commands = commands;
        self->refreshHints();
    } catch (...) {
        // Tried again at the next selection of the agent channel.
    }
}

void ChatScreen::selectChannel(const QString &id, const QString &title)
{
    _channel = id;
    _title = title;
    _messages.clear();
    _error.clear();
    rebuildContacts();
    refreshBody();
    auto l = load();
    Q_UNUSED(l);
    if (id == kAgentChannel && _commands.isEmpty()) {
        auto c = loadCommands();
        Q_UNUSED(c);
    }
}

void ChatScreen::openPerson(const QJsonObject &member)
{
    const QString dm = dmChannelOf(_channels, str(member, "id"));
    if (!dm.isEmpty()) {
        selectChannel(dm, memberName(member));
        return;
    }
    auto t = openDm(member);
    Q_UNUSED(t);
}

QCoro::Task<void> ChatScreen::openDm(QJsonObject member)
{
    QPointer<ChatScreen> self(this);
    const QString project = _project.id;
    const QString memberId = str(member, "id");
    try {
        auto task = NolvaApi::createChatChannel(project, QStringLiteral("dm"), QStringList{memberId}, QString());
        const QString id = co_await std::move(task);
        if (!self || id.isEmpty())
            co_return;
        auto contacts = self->loadContacts();
        co_await std::move(contacts);
        if (!self)
            co_return;
        self->selectChannel(id, memberName(member));
    } catch (...) {
        const QString text = errorText(std::current_exception());
        if (self)
            self->say(text);
    }
}

QCoro::Task<void> ChatScreen::createGroup()
{
    QPointer<ChatScreen> self(this);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("chat-group"));
    dialog->setWindowTitle(QStringLiteral("Новая группа"));
    dialog->setFixedWidth(420);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(dialog);
    auto *name = new QLineEdit(dialog);
    name->setObjectName(QStringLiteral("chat-group.name"));
    name->setPlaceholderText(QStringLiteral("Название"));
    layout->addWidget(name);
    auto *list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("chat-group.people"));
    list->setMaximumHeight(260);
    auto chosen = std::make_shared<QStringList>();
    for (const auto &person : _people) {
        auto *item = new QListWidgetItem(memberName(person), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::UserRole, str(person, "id"));
    }
    QObject::connect(list, &QListWidget::itemChanged, dialog, [chosen](QListWidgetItem *item) {
        const QString id = item->data(Qt::UserRole).toString();
        chosen->removeAll(id);
        if (item->checkState() == Qt::Checked)
            chosen->append(id);
    });
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("chat-group.cancel"));
    auto *create = buttons->addButton(QStringLiteral("Создать"), QDialogButtonBox::AcceptRole);
    create->setObjectName(QStringLiteral("chat-group.create"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog] {
        Telemetry::tap(QStringLiteral("chat-group.create"));
        dialog->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("chat-group"));
    dialog->open();
    name->setFocus();

    QPointer<QDialog> guard(dialog);
    auto wait = qCoro(dialog, &QDialog::finished);
    const int result = co_await std::move(wait);
    if (!self || !guard)
        co_return;
    const QString title = name->text().trimmed();
    const QStringList ids = *chosen;
    guard->deleteLater();
    if (result != QDialog::Accepted || ids.isEmpty() || title.isEmpty())
        co_return;
    const QString project = self->_project.id;
    try {
        auto task = NolvaApi::createChatChannel(project, QStringLiteral("group"), ids, title);
        const QString id = co_await std::move(task);
        if (!self || id.isEmpty())
            co_return;
        auto contacts = self->loadContacts();
        co_await std::move(contacts);
        if (!self)
            co_return;
        self->selectChannel(id, title);
    } catch (...) {
        const QString text = errorText(std::current_exception());
        if (self)
            self->say(text);
    }
}

QString ChatScreen::safeFileName(const QString &fileName)
{
    QString name = fileName;
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    QString clean;
    for (const QChar c : name)
        if (c.isPrint() && c != QLatin1Char(':'))
            clean += c;
    while (clean.startsWith(QLatin1Char('.')))
        clean.remove(0, 1);
    clean = clean.trimmed();
    if (clean.isEmpty())
        clean = QStringLiteral("вложение");
    return clean.left(200);
}

QString ChatScreen::attachmentFolder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nolva-chat-XXXXXX"));
    if (!dir.isValid())
        return {};
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir.path();
}

QCoro::Task<void> ChatScreen::openAttachment(QJsonObject message)
{
    QPointer<ChatScreen> self(this);
    const QString project = _project.id;
    const QString id = str(message, "id");
    const QString folder = attachmentFolder();
    if (folder.isEmpty()) {
        say(QStringLiteral("Не удалось создать временную папку для вложения"));
        co_return;
    }
    const QString name = safeFileName(str(message, "file_name"));
    const QString target = folder + QLatin1Char('/') + name;
    try {
        auto task = NolvaApi::downloadChatFile(project, id, target);
        co_await std::move(task);
        if (!self)
            co_return;
        // The file is only ever shown by the preview, never started.
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (g_preview)
            g_preview(self, name, target);
        else
            self->say(QStringLiteral("Вложение сохранено: ") + target);
    } catch (const ApiError &error) {
        if (!self)
            co_return;
        self->say(error.status() >= 400 ? QStringLiteral("HTTP %1").arg(error.status()) : error.message());
    } catch (...) {
        const QString text = errorText(std::current_exception());
        if (self)
            self->say(text);
    }
}

QCoro::Task<void> ChatScreen::send()
{
    const QString text = _input->toPlainText().trimmed();
    if (text.isEmpty() || _sending)
        co_return;
    QPointer<ChatScreen> self(this);
    _sending = true;
    _send->setEnabled(false);
    const QString project = _project.id;
    const QString channel = _channel;
    try {
        auto task = NolvaApi::sendChat(project, text, channel);
        co_await std::move(task);
        if (!self)
            co_return;
        self->_input->clear();
        auto reload = self->load();
        co_await std::move(reload);
    } catch (...) {
        const QString message = errorText(std::current_exception());
        if (self)
            self->say(message);
    }
    if (!self)
        co_return;
    self->_sending = false;
    self->_send->setEnabled(true);
}

void ChatScreen::onContact(QListWidgetItem *item)
{
    if (!item)
        return;
    const QString kind = item->data(Qt::UserRole).toString();
    if (kind == QLatin1String("channel"))
        Telemetry::tap(QStringLiteral("chat.channel"));
    else if (kind == QLatin1String("person"))
        Telemetry::tap(QStringLiteral("chat.dm"));
    else if (kind == QLatin1String("create"))
        Telemetry::tap(QStringLiteral("chat.group.new"));
    if (kind == QLatin1String("channel"))
        selectChannel(item->data(Qt::UserRole + 1).toString(), item->data(Qt::UserRole + 2).toString());
    else if (kind == QLatin1String("person"))
        openPerson(item->data(Qt::UserRole + 3).toJsonObject());
    else if (kind == QLatin1String("create")) {
        auto t = createGroup();
        Q_UNUSED(t);
    }
}

void ChatScreen::rebuildContacts()
{
    const NolvaTokens tokens = NolvaTokens::current();
    _contacts->clear();
    auto channelTile = [&](const QString &id, const QString &title, const QString &name) {
        auto *item = new QListWidgetItem(title, _contacts);
        item->setData(Qt::UserRole, QStringLiteral("channel"));
        item->setData(Qt::UserRole + 1, id);
        item->setData(Qt::UserRole + 2, title);
        item->setData(Qt::UserRole + 4, name);
        item->setIcon(letterIcon(title.left(1), tokens.muted()));
        if (id == _channel)
            _contacts->setCurrentItem(item);
    };
    auto header = [&](const QString &text) {
        auto *item = new QListWidgetItem(text, _contacts);
        item->setFlags(Qt::NoItemFlags);
        item->setData(Qt::UserRole, QStringLiteral("header"));
        QFont f = item->font();
        f.setBold(true);
        f.setPixelSize(11);
        item->setFont(f);
    };
    channelTile(QStringLiteral("general"), QStringLiteral("Общий чат"), QStringLiteral("chat.channel.general"));
    channelTile(QStringLiteral("internal"), QStringLiteral("Внутренний"), QStringLiteral("chat.channel.internal"));
    channelTile(kAgentChannel, QStringLiteral("Агент платформы"), QStringLiteral("chat.channel.dev-agent"));
    if (!_people.isEmpty()) {
        header(QStringLiteral("Личные"));
        for (const auto &person : _people) {
            const QString name = memberName(person);
            const QString label = functionLabel(str(person, "func"));
            auto *item = new QListWidgetItem(label.isEmpty() ? name : name + QLatin1Char('\n') + label, _contacts);
            item->setData(Qt::UserRole, QStringLiteral("person"));
            item->setData(Qt::UserRole + 3, person);
            item->setIcon(
                letterIcon(name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper(), NolvaTokens::blue()));
            const QString dm = dmChannelOf(_channels, str(person, "id"));
            if (!dm.isEmpty() && dm == _channel)
                _contacts->setCurrentItem(item);
        }
    }
    header(QStringLiteral("Группы"));
    for (const auto &channel : _channels)
        if (str(channel, "kind") == QLatin1String("group"))
            channelTile(str(channel, "id"), str(channel, "title"), QStringLiteral("chat.channel.group"));
    auto *create = new QListWidgetItem(QStringLiteral("Создать группу"), _contacts);
    create->setData(Qt::UserRole, QStringLiteral("create"));
    create->setIcon(letterIcon(QStringLiteral("+"), tokens.muted()));
}

void ChatScreen::refreshBody()
{
    _titleLabel->setText(_title);
    _errorNotice->setVisible(!_error.isEmpty());
    if (!_error.isEmpty())
        _errorNotice->setError(CaughtError(_error));
    _model->setMessages(_messages);
    _listStack->setCurrentWidget(_messages.isEmpty() ? static_cast<QWidget *>(_empty) : _list);
    _input->setPlaceholderText(_channel == kAgentChannel
                                   ? QStringLiteral("Спросите агента или наберите «/» — подскажу команды")
                                   : QStringLiteral("Сообщение"));
    refreshHints();
}

QList<QJsonObject> ChatScreen::hints() const
{
    if (_channel != kAgentChannel)
        return {};
    return commandHints(_commands, _input->toPlainText());
}

void ChatScreen::refreshHints()
{
    const QList<QJsonObject> list = hints();
    _hints->clear();
    for (const auto &command : list) {
        QStringList aliases;
        for (const auto &a : command.value(QLatin1String("aliases")).toArray())
            aliases << a.toVariant().toString();
        QString line = str(command, "command");
        if (!str(command, "args").isEmpty())
            line += QLatin1Char(' ') + str(command, "args");
        line += QStringLiteral("  — ") + str(command, "description");
        if (!aliases.isEmpty())
            line += QStringLiteral("  ") + aliases.join(QLatin1Char(' '));
        auto *item = new QListWidgetItem(line, _hints);
        QFont f(QStringLiteral("monospace"));
        f.setStyleHint(QFont::Monospace);
        item->setFont(f);
    }
    _hints->setVisible(!list.isEmpty());
}

void ChatScreen::pick(const QJsonObject &command)
{
    _input->setPlainText(pickText(command));
    QTextCursor cursor = _input->textCursor();
    cursor.movePosition(QTextCursor::End);
    _input->setTextCursor(cursor);
    _input->setFocus();
}

QRect ChatScreen::attachmentRect(int row) const
{
    QStyleOptionViewItem option;
    option.initFrom(_list->viewport());
    option.font = _list->font();
    option.rect = _list->visualRect(_model->index(row));
    return ChatBubbleDelegate::attachmentRect(option, _model->index(row));
}

QString ChatScreen::linkAt(int row, const QPoint &pos) const
{
    QStyleOptionViewItem option;
    option.initFrom(_list->viewport());
    option.font = _list->font();
    option.rect = _list->visualRect(_model->index(row));
    return ChatBubbleDelegate::linkAt(option, _model->index(row), pos);
}

// ---- Pure helpers ----

QList<QJsonObject> ChatScreen::commandHints(const QList<QJsonObject> &commands, const QString &input)
{
    const QString typed = input.trimmed().toLower();
    if (!typed.startsWith(QLatin1Char('/')) || typed.contains(QLatin1Char(' ')) || typed.contains(QLatin1Char('\n')))
        return {};
    QList<QJsonObject> out;
    for (const auto &command : commands) {
        const QString name = str(command, "command");
        if (!name.startsWith(QLatin1Char('/')))
            continue;
        bool match = name.toLower().startsWith(typed);
        for (const auto &alias : command.value(QLatin1String("aliases")).toArray())
            match = match || alias.toVariant().toString().toLower().startsWith(typed);
        if (match)
            out << command;
    }
    return out;
}

QString ChatScreen::pickText(const QJsonObject &command)
{
    const QString name = str(command, "command");
    return str(command, "args").isEmpty() ? name : name + QLatin1Char(' ');
}

bool ChatScreen::isOwn(const QJsonObject &message, const QString &userId)
{
    return !message.value(QLatin1String("is_agent")).toBool() && !userId.isEmpty()
        && str(message, "author_id") == userId;
}

QString ChatScreen::timeText(const QString &createdAt)
{
    QDateTime t = QDateTime::fromString(createdAt, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(createdAt, Qt::ISODate);
    if (!t.isValid())
        return {};
    return t.toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
}

QString ChatScreen::functionLabel(const QString &func)
{
    static const QHash<QString, QString> labels = {
        {"ba", "бизнес-аналитик"},  {"developer", "разработчик"}, {"admin", "администратор"},
        {"assistant", "ассистент"}, {"finance", "финдиректор"},
    };
    return labels.value(func);
}

QString ChatScreen::memberName(const QJsonObject &member)
{
    const QString name = str(member, "full_name").trimmed();
    return name.isEmpty() ? str(member, "email") : name;
}

QString ChatScreen::dmChannelOf(const QList<QJsonObject> &channels, const QString &memberId)
{
    for (const auto &channel : channels) {
        if (str(channel, "kind") != QLatin1String("dm"))
            continue;
        for (const auto &m : channel.value(QLatin1String("members")).toArray())
            if (str(m.toObject(), "id") == memberId)
                return str(channel, "id");
    }
    return {};
}
