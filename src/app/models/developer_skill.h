#pragma once
// A developer skill of the Codex agent: a folder under ".agents/skills"
// holding its "SKILL.md".
#include <QString>

enum class SkillScope {
    Global,   // the home folder's skills, seen in every project
    Personal, // a project's skill kept out of git on this computer
    Shared,   // a project's skill in the repository or ready to commit
};

struct SkillEntry
{
    QString slug; // the folder name, also the skill's name
    SkillScope scope = SkillScope::Global;
    QString markdown; // the whole "SKILL.md"
    bool operator==(const SkillEntry &) const = default;
};
