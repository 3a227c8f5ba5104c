#include "xcp/definition_load.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/log_test_support.hpp"
#include "xcp/a2l/writer.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

TEST(XcpDefinitionLoad, EachLoadSendsOneMessageFromItsOwnThread) {
    testing::TempDir dir;
    XcpSession session;
    session.name = "S";
    session.transport = XcpTransportConfig{1, 1, 2, XcpTransportMode::Classic, 8, 8, 500};
    XcpVariable v;
    v.symbol = XcpSymbol{"", "speed", 0x1000, XcpDataType::U16, 2, true, {}};
    session.variables = {v};
    ASSERT_TRUE(write_a2l(dir / "ok.a2l", session).has_value());

    auto a2l = spawn_a2l_load("xcp_1", dir / "ok.a2l");
    ASSERT_TRUE(a2l.has_value());
    auto message = a2l->recv_timeout(5s);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->session_id, "xcp_1");
    EXPECT_EQ(message->path, dir / "ok.a2l");
    EXPECT_FALSE(message->from_saved);
    ASSERT_TRUE(message->result.has_value());
    EXPECT_EQ(std::get<A2lDefinition>(*message->result).variables.front().id, "1000:speed");
    EXPECT_FALSE(a2l->recv_timeout(1s).has_value());  // one message, then the channel closes

    auto elf = spawn_elf_load("xcp_2", dir / "ok.a2l");
    ASSERT_TRUE(elf.has_value());
    message = elf->recv_timeout(5s);
    ASSERT_TRUE(message.has_value());
    ASSERT_FALSE(message->result.has_value());
    EXPECT_EQ(message->result.error(), "Unsupported ELF/AXF file: the file is not an ELF file");

    // A window that stopped listening: the load ends without anyone to tell.
    { auto dropped = spawn_a2l_load("xcp_3", dir / "missing.a2l"); }
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

TEST(XcpDefinitionLoad, AReaderThatThrowsSendsFailedInsteadOfEndingTheProgram) {
    struct Case {
        std::function<XcpDefinitionResult(const std::filesystem::path&)> read;
        std::string error;
    };
    const std::vector<Case> cases = {
        {[](const std::filesystem::path&) -> XcpDefinitionResult { throw std::bad_alloc(); }, "Failed to load definition: std::bad_alloc"},
        {[](const std::filesystem::path&) -> XcpDefinitionResult { throw std::runtime_error("reader fault"); },
         "Failed to load definition: reader fault"},
        {[](const std::filesystem::path&) -> XcpDefinitionResult { throw 7; }, "Failed to load definition: unknown error"},
    };
    for (const auto& c : cases) {
        auto [sender, receiver] = unbounded_channel<XcpDefinitionLoad>();
        std::thread loader(guarded_definition_load, std::string("xcp_1"), std::filesystem::path("/defs/ecu.a2l"),
                           std::move(sender), c.read);
        loader.join();
        auto message = receiver.try_recv();
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->session_id, "xcp_1");
        EXPECT_EQ(message->path, "/defs/ecu.a2l");
        ASSERT_FALSE(message->result.has_value());
        EXPECT_EQ(message->result.error(), c.error);
        EXPECT_FALSE(receiver.try_recv().has_value());
    }
}

}  // namespace
}  // namespace narvo
