#pragma once
// The project's design kit as the agent skill "layout-to-ui" in a folder:
// the kit's skill text and one note per UI framework, in both places the
// supported agents read skills from (".claude/skills", ".agents/skills").
#include <QCoro/QCoroTask>
#include <QString>

namespace DesignKit {

// Writes the skill files afresh; never fails. Nothing is written for a
// blank skill or a failed request; a failed write ends the work there,
// what was written stays. A framework whose name is not one plain file
// name, or whose note is blank, is skipped. No write follows a link out
// of the folder.
QCoro::Task<void> writeDesignSkills(QString projectId, QString folder);

} // namespace DesignKit
