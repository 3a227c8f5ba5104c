/*
 * Decides whether a console line of one level passes the chosen filter: All lets everything
 * through, the others only their own level.
 */
#include "views/views_console.hpp"

namespace narvo {

bool console_filter_passes(ConsoleFilter filter, ConsoleLevel level) {
    switch (filter) {
        case ConsoleFilter::All: return true;
        case ConsoleFilter::Normal: return level == ConsoleLevel::Normal;
        case ConsoleFilter::Warning: return level == ConsoleLevel::Warning;
        case ConsoleFilter::Error: return level == ConsoleLevel::Error;
        case ConsoleFilter::Script: return level == ConsoleLevel::Script;
    }
    // Reached only by a filter value without a case, which hides nothing.
    return true;
}

}  // namespace narvo
