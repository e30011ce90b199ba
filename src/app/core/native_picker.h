#pragma once
// The system's file and folder dialogs, opened by the host program over the
// channel "nolva/pickers", so every screen gets the same dialogs.
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

class NativePicker
{
public:
    static constexpr const char *channelName = "nolva/pickers";

    // One file's path; none when the user cancelled.
    static QCoro::Task<std::optional<QString>> pickFile();
    // One folder's path; none when cancelled.
    static QCoro::Task<std::optional<QString>> pickDirectory();
    // The chosen files' paths; empty when cancelled. Falls back to pickFile
    // when the host has no multi-file dialog.
    static QCoro::Task<QStringList> pickFiles();
    // Where to save `name`; none when cancelled. The first of `extensions`
    // (without its dot) is the dialog's default suffix.
    static QCoro::Task<std::optional<QString>> saveFile(QString name, QString title, QString directory = {},
                                                        QStringList extensions = {});
};
