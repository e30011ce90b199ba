/*
 * Builds the form for a new group and hands it back unopened, together with the widgets and data
 * the caller needs from it. Ticks in the people list are copied into a shared list of ids as they
 * happen, so the choice can be read without walking the list widget.
 */
#include "ui/chat/chat_screen_dialogs.h"
#include "ui/common/telemetry_watch.h"

#include "services/telemetry/telemetry.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace ChatScreenDialogs {

GroupForm newGroup(QWidget *parent, const QList<ChatMember> &people)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("chat-group"));
    TelemetryWatch::nameDialog(dialog, QStringLiteral("chat-group"));
    dialog->setWindowTitle(QStringLiteral("Новая группа"));
    dialog->setFixedWidth(420);
    // Closing deletes the dialog and the name field with it, so the caller has to read the name
    // before that; the chosen ids are held by a shared pointer and outlive both.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *name = new QLineEdit(dialog);
    name->setObjectName(QStringLiteral("chat-group.name"));
    name->setPlaceholderText(QStringLiteral("Название"));
    layout->addWidget(name);
    auto *list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("chat-group.people"));
    list->setMaximumHeight(260);
    auto chosen = std::make_shared<QStringList>();
    for (const ChatMember &person : people) {
        auto *item = new QListWidgetItem(person.name(), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::UserRole, person.id);
    }
    // Connected after the list is filled: setting flags and check states above also emits
    // itemChanged, which would run this handler for each person.
    QObject::connect(list, &QListWidget::itemChanged, dialog, [chosen](QListWidgetItem *item) {
        const QString id = item->data(Qt::UserRole).toString();
        // Removing first keeps an id from appearing twice when an item changes for another reason.
        // A person ticked again moves to the end: tick A, tick B, untick A, tick A gives B, A.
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
    return {dialog, name, chosen};
}

} // namespace ChatScreenDialogs
