#include "views/project_records.hpp"

#include "project/tab_record.hpp"
#include "views/log_monitor/project_record.hpp"
#include "views/signal_graph/project_record.hpp"
#include "views/signal_tree/project_record.hpp"
#include "views/transmit/project_record.hpp"

namespace narvo {

namespace {

template <typename... Records>
struct TabRecords {
    static json::Result<json::Value> read_key(std::string_view key, const json::Value& stored, const json::ReadContext& ctx) {
        std::optional<json::Result<json::Value>> read;
        (void)(... || (read = read_tab_key<Records>(key, stored, ctx)).has_value());
        return read ? std::move(*read) : stored;
    }
    static void store_defaults(ProjectConfig& project) { (store_tab_record(Records{}, project), ...); }
};

using DrawnTabs = TabRecords<LogMonitorProjectRecord, SignalTreeProjectRecord, SignalGraphProjectRecord, TransmitProjectRecord>;

}  // namespace

const json::KeptReader& tab_key_reader() {
    static const json::KeptReader reader = &DrawnTabs::read_key;
    return reader;
}

void apply_tab_load_rules(ProjectConfig& project) {
    update_tab_record<LogMonitorProjectRecord>(project, [](auto& record) { apply_load_rules(record); });
    update_tab_record<SignalGraphProjectRecord>(project, [](auto& record) { apply_load_rules(record); });
    update_tab_record<TransmitProjectRecord>(project, [](auto& record) { apply_load_rules(record); });
}

void apply_tab_save_rules(ProjectConfig& project) {
    update_tab_record<LogMonitorProjectRecord>(project, [](auto& record) { apply_save_rules(record); });
    update_tab_record<SignalGraphProjectRecord>(project, [](auto& record) { apply_save_rules(record); });
    update_tab_record<TransmitProjectRecord>(project, [](auto& record) { apply_save_rules(record); });
}

void store_default_tab_records(ProjectConfig& project) { DrawnTabs::store_defaults(project); }

}  // namespace narvo
