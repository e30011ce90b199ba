#pragma once
// The live picture of a documents-from-code job: its stages, the progress
// value, and the one-line texts of the agent's steps with the copy's own
// paths taken out. Pure functions.
#include <QString>

struct AgentStep;

enum class CodeDocsStage { idle, task, copy, agent, prototype, review, saving, design, saved, failed };

namespace CodeDocsLines {

int group(CodeDocsStage stage);
bool active(CodeDocsStage stage);
double progress(int commands, int done, int points, int filesRead, int filesTotal, CodeDocsStage stage);
QString oneLine(const QString &text, int limit);
QString rel(const QString &path, const QString &root);
QString command(const QString &command, const QString &root);
QString stepLine(const AgentStep &step, const QString &root);

} // namespace CodeDocsLines
