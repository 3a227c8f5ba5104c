/*
 * Translates comparison operators between the spellings a user may type and one fixed symbol for
 * each. Reading accepts several forms, so " GTE " becomes Ge and is written back as ">=".
 */
#include "command/local_command.hpp"

#include "base/text_trim.hpp"

namespace narvo {

std::optional<ThresholdOp> parse_threshold_op(std::string_view text) {
    const std::string op = ascii_lower(trim_unicode(text));
    if (op == ">=" || op == "ge" || op == "gte") return ThresholdOp::Ge;
    if (op == ">" || op == "gt") return ThresholdOp::Gt;
    if (op == "<=" || op == "le" || op == "lte") return ThresholdOp::Le;
    if (op == "<" || op == "lt") return ThresholdOp::Lt;
    if (op == "==" || op == "=" || op == "eq") return ThresholdOp::Eq;
    if (op == "!=" || op == "ne" || op == "neq") return ThresholdOp::Ne;
    // Anything else, an empty text included, is left for the caller to handle.
    return std::nullopt;
}

std::string_view threshold_op_text(ThresholdOp op) {
    switch (op) {
        case ThresholdOp::Ge: return ">=";
        case ThresholdOp::Gt: return ">";
        case ThresholdOp::Le: return "<=";
        case ThresholdOp::Lt: return "<";
        case ThresholdOp::Eq: return "==";
        case ThresholdOp::Ne: return "!=";
    }
    // Reached just by a value outside the enumerators, and gives the function a result on every
    // path.
    return "==";
}

}  // namespace narvo
