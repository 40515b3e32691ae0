#pragma once

#include <string>
#include <string_view>
#include <vector>

// Finds the shapes of co_await that GCC 12 compiles wrongly: an await inside
// the condition of an if or a while (the frame leaks when the awaited task is
// already done, and resuming it crashes when it really suspends), and an await
// inside a conditional expression (cond ? co_await a : co_await b yields
// garbage). The cure is the same for all: put the awaited value in a local
// first. Comments, string and character literals are not code and are passed
// over; an await inside a lambda's body belongs to the lambda.
namespace CoroutineShapes {

struct Finding
{
    int line = 0;      // 1-based, where the await is
    std::string shape; // "the condition of an if", "the condition of a while", "a conditional expression"
};

std::vector<Finding> find(std::string_view source);

} // namespace CoroutineShapes
