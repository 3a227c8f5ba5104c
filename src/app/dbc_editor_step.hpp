#pragma once

// The "DBC Editor" window in the window's frame, and the requests its toolbar
// raises (file dialogs, metadata files, the workbook export).

namespace narvo {

class AnalyzerApp;

// Drawing code: shows the window while it is open and carries out its requests.
void dbc_editor_step(AnalyzerApp& app);

}  // namespace narvo
