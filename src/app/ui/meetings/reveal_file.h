#pragma once
// Shows a file in the desktop's file manager with the file selected
// (org.freedesktop.FileManager1.ShowItems on the session bus); without such
// a file manager, the file's folder opens instead. Nothing is waited for and
// failures are not reported.
#include <QString>

namespace RevealFile {
void show(const QString &path);
} // namespace RevealFile
