#pragma once

// Reading a planner reply: the JSON decision checked and written as an "@"
// line, or plain "@" lines as a fallback.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.hpp"

namespace narvo {

namespace planner {
struct Error {
    std::string text;
};
struct Finished {};
struct Commands {
    std::vector<std::string> lines;
};
}  // namespace planner
using PlannerReply = std::variant<planner::Error, planner::Finished, planner::Commands>;

PlannerReply parse_planner_action(std::string_view reply);

// The command line of one reply object, or the error text.
std::variant<std::string, planner::Error> check_planner_command(const json::Value& command);

}  // namespace narvo
