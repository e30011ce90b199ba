#pragma once
// The banner that the work a screen is about to start needs Claude Code
// and it is not on this computer, with its install button. Shows and hides
// itself as the program search, the account and the settings change.
#include <QStringList>
#include <QWidget>

class ClaudeMissingBanner : public QWidget
{
    Q_OBJECT
public:
    ClaudeMissingBanner(QStringList works, bool always, QWidget *parent = nullptr);

    // Whether the banner is to show for works now.
    static bool missing(const QStringList &works, bool always);

private:
    void update();

    QStringList _works;
    bool _always = false;
};
