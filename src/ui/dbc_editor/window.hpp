#pragma once

// The "DBC Editor" window's body: the toolbar, the DBC files, messages and
// signals tables, and the settings pane of the selection. Edits go into the
// draft and the bus's metadata document; what needs the window (file dialogs,
// the caches of a replaced database) comes back as requests.

#include <cstdint>
#include <optional>

#include "dbc/bus_loading.hpp"
#include "ui/dbc_editor/draft.hpp"

namespace narvo {

enum class DbcMetadataRequest : std::uint8_t { Create, Load, Save, Export };

struct DbcEditorRequests {
    bool save_as = false;            // "Save As": choose the file
    bool database_replaced = false;  // Apply or New DBC replaced a bus's database
    std::optional<DbcMetadataRequest> metadata;
};

struct DbcEditorInputs {
    DbcEditorDraft& draft;
    BusCatalogue& buses;  // the editor changes the buses' DBCs and metadata documents
};

// Drawing code; `height` is the body's height.
void show_dbc_editor_window(DbcEditorInputs in, float height, DbcEditorRequests& out);

}  // namespace narvo

namespace narvo {

// What the window record keeps for the editor: the draft for the window's
// lifetime and whether the "DBC Editor" window is shown.
struct DbcEditorState {
    DbcEditorDraft draft;
    bool open = false;
};

}  // namespace narvo
