#include "xcp/workspace.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

// The frames the Log Monitor knows as XCP traffic: the command and response
// identifiers of every session that could connect as it is configured now.
TEST(ConfiguredXcpFrameIds, TakesTheIdentifiersOfEverySessionWithAValidTransport) {
    const auto session = [](std::string id, std::int32_t bus, std::uint32_t cro, std::uint32_t dto) {
        XcpSession s;
        s.id = std::move(id);
        s.transport.channel = bus;
        s.transport.cro_id = cro;
        s.transport.dto_id = dto;
        return s;
    };
    XcpWorkspace workspace;
    workspace.sessions = {
        session("engine", 1, 0x7E0, 0x7E8),
        session("gearbox", 3, 0x18DA10F1, 0x18DAF110),
        session("fresh", 1, 0, 0),            // just added: the identifiers are not set
        session("no_bus", 0, 0x600, 0x601),   // no bus chosen
        session("too_wide", 2, 0x20000000, 0x601),
    };
    using Ids = std::set<std::pair<BusNumber, FrameIdentifier>>;
    // Each identifier in the format its number needs: 11 bits up to 0x7FF, else 29.
    EXPECT_EQ(configured_xcp_frame_ids(workspace), (Ids{{1, {0x7E0, false}},
                                                        {1, {0x7E8, false}},
                                                        {3, {0x18DA10F1, true}},
                                                        {3, {0x18DAF110, true}}}));
    EXPECT_EQ(configured_xcp_frame_ids(XcpWorkspace{}), Ids{});
}

}  // namespace
}  // namespace narvo
