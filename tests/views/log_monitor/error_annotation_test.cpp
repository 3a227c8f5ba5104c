// Error frames are judged, shown and copied with the nearby frame that the
// live intake inferred for them in the window's error-frame list.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "measure/error_neighbours.hpp"
#include "measure/frame_list.hpp"
#include "views/log_monitor/error_annotation.hpp"
#include "views/log_monitor/model.hpp"
#include "views/log_monitor/row_text.hpp"

namespace narvo {
namespace {

CanFrame normal_frame(std::uint32_t id, std::uint64_t us, std::uint32_t bus = 1) {
    CanFrame frame = new_can_frame(id, std::vector<std::uint8_t>{1, 2}, bus);
    frame.timestamp_us = us;
    return frame;
}

CanFrame error_frame(std::uint64_t us, std::uint8_t kind, std::vector<std::uint8_t> data, std::uint32_t bus = 1) {
    CanFrame frame = new_can_frame(0, data, bus);
    frame.timestamp_us = us;
    frame.is_error = true;
    frame.error_kind = kind;
    return frame;
}

// The frame list as the live intake builds it: error frames without their
// neighbour, and the error-frame list beside it with the neighbour named.
struct LiveLists {
    FrameList frames;
    FrameList error_frames;
    void ingest(std::vector<CanFrame> batch) {
        update_live_error_frames(error_frames, frames, batch);
        frames.append(batch);
    }
};

TEST(ErrorFrameAnnotation, ATwinNeedsTheSameTimeBusKindPositionAndPayload) {
    std::vector<CanFrame> list;
    CanFrame other_bus = error_frame(500, 3, {7}, 2);
    other_bus.nearby_id = 0x10;
    CanFrame other_kind = error_frame(500, 4, {7});
    other_kind.nearby_id = 0x11;
    CanFrame other_payload = error_frame(500, 3, {8});
    other_payload.nearby_id = 0x12;
    CanFrame other_position = error_frame(500, 3, {7});
    other_position.error_position = 2;
    other_position.nearby_id = 0x13;
    CanFrame twin = error_frame(500, 3, {7});
    twin.nearby_id = 0x14;
    CanFrame second_twin = twin;
    second_twin.nearby_id = 0x15;
    list = {error_frame(100, 3, {7}), other_bus, other_kind, other_payload, other_position, twin, second_twin,
            error_frame(900, 3, {7})};
    const IndexedFrameSource errors(list);

    const CanFrame shown = error_frame(500, 3, {7});
    EXPECT_EQ(resolve_error_frame_annotation(shown, &errors), list[5]) << "the first twin in list order";
    const CanFrame lonely = error_frame(600, 3, {7});
    EXPECT_EQ(resolve_error_frame_annotation(lonely, &errors), lonely);
    EXPECT_EQ(resolve_error_frame_annotation(shown, nullptr), shown);
    const CanFrame normal = normal_frame(0x7E0, 500);
    EXPECT_EQ(resolve_error_frame_annotation(normal, &errors), normal);
    CanFrame named = shown;
    named.nearby_id = 0x99;
    EXPECT_EQ(resolve_error_frame_annotation(named, &errors), named) << "a frame that names its neighbour keeps it";
}

TEST(ErrorFrameAnnotation, TheLogMonitorFiltersAndCopiesErrorFramesWithTheirNeighbour) {
    LiveLists live;
    live.ingest({normal_frame(0x1A3, 1'000), error_frame(1'500, 1, {0x10, 0x20}), normal_frame(0x2B4, 9'000)});
    live.ingest({error_frame(20'000, 1, {0x10, 0x20}), normal_frame(0x1A3, 21'000)});
    const IndexedFrameSource frames(live.frames);
    const IndexedFrameSource errors(live.error_frames);
    const ResolvedFrameSource source(frames, &errors);

    LogMonitorTabState tab;
    tab.applied_filter.id_query = "1A3";
    tab.applied_filter.include_normal = false;
    MessageSummaryState summary;
    const LogMonitorRows rows = prepare_log_monitor_rows(tab, source, summary, 1, false);
    // Both error frames: the first names the frame before it, the second the frame after it.
    ASSERT_EQ(rows.count, 2u);
    EXPECT_EQ(rows.frames.frame_index(0), 1u);
    EXPECT_EQ(rows.frames.frame_index(1), 3u);

    const std::string text = copy_visible_log_rows(tab, {LogColumn::ID, LogColumn::DLC}, source, summary.rows, {});
    EXPECT_EQ(text, "Id(h)\tSize\n~1A3\t-\n~1A3\t-\n");

    // The same frames without the error-frame list have no neighbour: the query passes none.
    LogMonitorTabState plain = tab;
    plain.passing = {};
    EXPECT_EQ(prepare_log_monitor_rows(plain, frames, summary, 1, false).count, 0u);
}

}  // namespace
}  // namespace narvo
