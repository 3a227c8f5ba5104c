#pragma once

// Exports one bus's DBC together with its metadata document to an .xlsx
// workbook: a "Summary" sheet with counts per message category and one sheet
// per category listing every signal with its message data, description, value
// table, the role of each ECU column, initial value, explanation and note.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dbc/xlsx.hpp"
#include "dbc/metadata.hpp"
#include "dbc/database.hpp"

namespace narvo {

// Category name -> positions in the message list (DBC order), categories in
// byte order. A message without metadata or with a blank category is "Uncategorized".
std::map<std::string, std::vector<std::size_t>> group_messages_by_category(const std::vector<Message>& messages,
                                                                          const NrvDbcDocument& document);

// One "{name} = {value}" line per attribute; an enumeration index shows its label.
std::string message_attribute_lines(const std::vector<MessageAttribute>& attributes);

// The whole workbook in memory: the summary sheet, then one sheet per category.
std::vector<xlsx::WorkbookSheet> dbc_workbook_sheets(const DbcDatabase& database, const NrvDbcDocument& document);

// Writes the workbook to `path` (replaced as a whole). The error is the system's
// or the ZIP writer's description; nothing is reported to the user here.
std::expected<void, std::string> export_dbc_xlsx(const std::filesystem::path& path, const DbcDatabase& database,
                                                 const NrvDbcDocument& document);

}  // namespace narvo
