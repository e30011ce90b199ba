#pragma once
// The user's own colour of a key: the palette dialog that stores a choice
// on the service, and the settings row of one key.
#include <QCoro/QCoroTask>
#include <QFrame>
#include <QString>
#include <QStringList>

#include <optional>

class QLabel;
class QPushButton;

// Shows the palette dialog "color-picker" and stores the chosen colour of
// `key`. `current` and `palette` are what the caller knows (either may be
// empty: the service is asked first). The colour now stored, or none when
// the dialog closed without a choice, `context` went away or the save
// failed (shown in the snack bar).
QCoro::Task<std::optional<QString>> pickMyColor(QWidget *context, QString key, QString current, QStringList palette,
                                                QString title);

// The row of one colour key: a swatch of the current colour, the texts and
// "Сменить". Loads its colour when first shown.
class MyColorTile : public QFrame
{
    Q_OBJECT
public:
    MyColorTile(QString key, QString title, QWidget *parent = nullptr);

    QString current() const { return _current; }
    QStringList palette() const { return _palette; }

Q_SIGNALS:
    // The row's colour or palette changed.
    void changed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> load();
    QCoro::Task<void> change();
    void redraw();

    QString _key;
    QString _title;
    QString _current;
    QStringList _palette;
    QLabel *_swatch = nullptr;
    QPushButton *_change = nullptr;
    bool _loaded = false;
};
