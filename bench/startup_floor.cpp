// The floor of the start-up benchmark: a minimal Qt Widgets window with the
// kind of content the sign-in screen shows (tabs, Cyrillic labels, one
// styled button in the colour given as the first argument). Built with
// NOLVA_FLOOR_FETCH (startup_floor_fetch), it also asks the address given as
// the second argument once the window shows, as Nolva Helper's start asks
// its update feed.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#ifdef NOLVA_FLOOR_FETCH
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#endif

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString colour = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("#1b56ca");
    QMainWindow window;
    auto *tabs = new QTabWidget;
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->addStretch();
    column->addWidget(new QLabel(QStringLiteral("Вход в Nolva")), 0, Qt::AlignHCenter);
    column->addWidget(new QLabel(QStringLiteral("Почта и пароль вашего аккаунта")), 0, Qt::AlignHCenter);
    auto *mail = new QLineEdit;
    mail->setPlaceholderText(QStringLiteral("Почта"));
    mail->setFixedWidth(320);
    column->addWidget(mail, 0, Qt::AlignHCenter);
    auto *button = new QPushButton(QStringLiteral("Войти"));
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                         "border-radius: 6px; padding: 6px 14px; }")
                              .arg(colour));
    button->setFixedWidth(320);
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch();
    tabs->addTab(page, QStringLiteral("Проекты"));
    tabs->addTab(new QLabel(QStringLiteral("Настройки")), QStringLiteral("Настройки"));
    window.setCentralWidget(tabs);
    window.resize(1280, 820);
    window.show();
#ifdef NOLVA_FLOOR_FETCH
    QNetworkAccessManager network;
    if (argc > 2)
        QTimer::singleShot(0, &network, [&network, address = QString::fromLocal8Bit(argv[2])] {
            QNetworkReply *reply = network.get(QNetworkRequest(QUrl(address)));
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        });
#endif
    return app.exec();
}
