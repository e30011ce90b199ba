#pragma once
// The frame of a card of the infrastructure tab's dev and prod sections:
// the title, the subtitle under it when it has one, the trailing controls
// at the right and the body below.
#include <QFrame>
#include <QString>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

class InfraCard : public QFrame
{
public:
    InfraCard(const QString &id, QWidget *parent = nullptr);
    void setTexts(const QString &title, const QString &subtitle);

    QLabel *title = nullptr;
    QLabel *subtitle = nullptr;
    QHBoxLayout *trailing = nullptr;
    QVBoxLayout *body = nullptr;
};

namespace InfraCards {
// Deletes every item of `layout`, widgets and nested layouts alike.
void clear(QLayout *layout);
} // namespace InfraCards
