#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

// The plans claude writes in plan mode: Markdown files in the "plans" folder of
// the user's claude folder. A run that ends without a word may have left one.
namespace PlanFiles {

struct Plan
{
    QString fileName;
    QString text;
};

// ~/.claude/plans, on the one home-folder rule.
QString plansFolder();

// The plan (a regular ".md" file, not a link) changed last, at most maxAge
// before now, when it holds any text; none otherwise, also without the folder.
// Throws ClaudeError when that file cannot be read.
std::optional<Plan> freshPlan(std::chrono::seconds maxAge, const QDateTime &now = QDateTime::currentDateTime());

} // namespace PlanFiles
