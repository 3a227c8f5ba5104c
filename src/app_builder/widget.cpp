/*
 * Supplies the column headings a GuiResultTable gets when none are given, as a fresh vector per
 * call.
 */
#include "app_builder/widget.hpp"

namespace narvo {

std::vector<std::string> default_result_table_columns() { return {"No.", "Equation", "Function", "Result"}; }

}  // namespace narvo
