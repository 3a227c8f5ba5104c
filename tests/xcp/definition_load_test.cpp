/*
 * Runs the definition loaders on their own threads against small files in a temporary folder and
 * reads the results from the channel that each spawn returns. The spawn's own result tells only
 * whether a load was started; whether the definition could be read arrives later, in the outcome
 * of a message. The guard that turns a reader's exceptions into such an outcome is tested apart
 * from the channels, with readers that throw.
 */
#include "xcp/definition_load.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/log_test_support.hpp"
#include "xcp/a2l/writer.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

// The symbol has no id when it is written; the id "1000:speed" seen after loading is made from its
// address and name. A failed ASSERT leaves only this helper, so the calling test goes on.
void write_one_variable_a2l(const std::filesystem::path& path) {
    XcpSession session;
    session.name = "S";
    session.transport = XcpTransportConfig{1, 1, 2, XcpTransportMode::Classic, 8, 8, 500};
    XcpVariable v;
    v.symbol = XcpSymbol{"", "speed", 0x1000, XcpDataType::U16, 2, true, {}};
    session.variables = {v};
    ASSERT_TRUE(write_a2l(path, session).has_value());
}

TEST(XcpDefinitionLoad, EachLoadSendsOneMessageFromItsOwnThread) {
    testing::TempDir dir;
    write_one_variable_a2l(dir / "ok.a2l");

    // The first flag selects the A2L reader, the second marks the load as a reload and comes back
    // in the message.
    auto a2l = spawn_definition_load("xcp_1", dir / "ok.a2l", true, true);
    ASSERT_TRUE(a2l.has_value());
    auto message = a2l->recv_timeout(5s);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->session_id, "xcp_1");
    EXPECT_EQ(message->path, dir / "ok.a2l");
    EXPECT_FALSE(message->from_project);
    EXPECT_TRUE(message->is_reload);
    ASSERT_TRUE(message->outcome.has_value());
    EXPECT_EQ(std::get<A2lDefinition>(*message->outcome).variables.front().id, "1000:speed");
    EXPECT_FALSE(a2l->recv_timeout(1s).has_value());  // one message, then the channel closes

    // The same file is read as ELF because the flag says so; the .a2l ending does not choose the
    // reader. The refusal arrives as a message, while the spawn itself succeeds.
    auto elf = spawn_definition_load("xcp_2", dir / "ok.a2l", false, false);
    ASSERT_TRUE(elf.has_value());
    message = elf->recv_timeout(5s);
    ASSERT_TRUE(message.has_value());
    ASSERT_FALSE(message->outcome.has_value());
    EXPECT_EQ(message->outcome.error(), "Unsupported ELF/AXF file: the file is not an ELF file");

    // A window that stopped listening: the load ends without anyone to tell.
    { auto dropped = spawn_definition_load("xcp_3", dir / "missing.a2l", true, false); }
}

TEST(XcpDefinitionLoad, SavedDefinitionsArriveInRequestOrderFromOneThread) {
    testing::TempDir dir;
    write_one_variable_a2l(dir / "a.a2l");
    // The second file does not exist. Its failure must arrive as a message of its own, after the
    // first result and without spoiling it.
    auto loader = spawn_saved_definitions_load({SavedDefinitionRequest{"xcp_1", dir / "a.a2l", true},
                                                SavedDefinitionRequest{"xcp_2", dir / "gone.elf", false}});
    ASSERT_TRUE(loader.has_value());
    auto first = loader->recv_timeout(5s);
    auto second = loader->recv_timeout(5s);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->session_id, "xcp_1");
    EXPECT_TRUE(first->from_project);
    EXPECT_TRUE(first->outcome.has_value());
    EXPECT_EQ(second->session_id, "xcp_2");
    EXPECT_TRUE(second->from_project);
    EXPECT_FALSE(second->outcome.has_value());
    EXPECT_FALSE(loader->recv_timeout(1s).has_value());
}

// An exception that leaves a std::thread's function ends the process through std::terminate, so it
// has to be caught inside the thread. The reader that throws 7 covers what is not a std::exception
// and has no text to pass on.
TEST(XcpDefinitionLoad, AReaderThatThrowsGivesFailedInsteadOfEndingTheProgram) {
    struct Case {
        DefinitionReader read;
        std::string error;
    };
    const std::vector<Case> cases = {
        {[](const std::filesystem::path&) -> XcpDefinitionResult { throw std::bad_alloc(); }, "Failed to load definition: std::bad_alloc"},
        {[](const std::filesystem::path&) -> XcpDefinitionResult { throw std::runtime_error("reader fault"); },
         "Failed to load definition: reader fault"},
        {[](const std::filesystem::path&) -> XcpDefinitionResult { throw 7; }, "Failed to load definition: unknown error"},
    };
    for (const auto& c : cases) {
        XcpDefinitionResult result = std::unexpected(std::string());
        // The thread writes to result by reference, so the join has to come before result is read.
        std::thread loader([&] { result = guarded_definition_read("/defs/ecu.a2l", c.read); });
        loader.join();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
}

}  // namespace
}  // namespace narvo
