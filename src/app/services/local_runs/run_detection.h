#pragma once
// Proposes a run recipe from what lies in a component's folder: Flutter,
// Android Gradle, Xcode, React Native or Expo, compose, Dockerfile, npm and
// .NET. Only reads files; never fails (what cannot be read counts as absent).
#include "services/local_runs/run_plan.h"

#include <QString>
#include <QStringList>

// root: the project's folder; path: the component's folder relative to it
// ("." or empty for the root); role: the service's kind of the component.
RunPlan detectRun(const QString &path, const QString &role, const QString &root);

namespace run_detection {

QString join(const QString &base, const QString &relative);
QString rel(const QString &componentPath, const QString &path);
// The file's whole text; empty when it cannot be read or is not UTF-8.
QString read(const QString &file);
// Files below the folder (at most five segments), relative with "/";
// dependency, build and hidden folders skipped, Xcode bundles listed as files.
QStringList files(const QString &folder);

int dockerfilePort(const QString &text);
int composePort(const QString &text);
bool dockerfileNeedsRoot(const QString &text, const QString &folder, const QStringList &topFolders);
QStringList readmePrepare(const QString &text, const QString &from = {});
QString flutterBackendVar(const QString &folder, const QStringList &files);

} // namespace run_detection
