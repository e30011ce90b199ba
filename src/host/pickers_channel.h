#pragma once
// Host side of "nolva/pickers": the file, files, folder and save dialogs.
// Each call opens a free-standing dialog and answers when it closes: the
// chosen path(s), or null when cancelled.
#include "core/method_channel.h"

class QFileDialog;

class PickersChannel
{
public:
    static void handle(const MethodCall &call, const MethodReply &reply);
    // The dialog of a call, configured but not shown; null for a method the
    // channel does not know.
    static QFileDialog *createDialog(const MethodCall &call);
};
