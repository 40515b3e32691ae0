#pragma once

#include <QString>

#include <optional>

// Reading a secret from standard input, where neither the command line (ps,
// the shell's history) nor the screen keeps it.
namespace TerminalInput {

// One line from standard input, without its line end; none when the input
// ends before any character. At a terminal, prompt is shown on the error
// output first and what is typed is not echoed.
std::optional<QString> readSecretLine(const QString &prompt);

} // namespace TerminalInput
