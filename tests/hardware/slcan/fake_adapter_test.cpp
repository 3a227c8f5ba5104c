// The test adapter itself: a device that goes away ends its loops, whatever
// it was writing, so no test that hangs one up can hang the suite.
#include "hardware/slcan/fake_adapter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_fd.hpp"
#include "support/bounded_thread.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

TEST(FakeSlcanAdapter, AHangUpEndsTheAdapterWhateverItWasWriting) {
    struct Case {
        const char* what;
        // Runs with the adapter open and a back end's end of it: hangs the adapter up on the way.
        void (*play)(FakeSlcanAdapter& adapter, int back_end, FakeSlcanAdapter*& answering);
    };
    const Case cases[] = {
        {"hung up between a command and its answer",
         [](FakeSlcanAdapter& adapter, int back_end, FakeSlcanAdapter*& answering) {
             answering = &adapter;
             ASSERT_EQ(::write(back_end, "O\r", 2), 2);
             ASSERT_TRUE(adapter.wait_for_commands(1, 10s));
         }},
        {"hung up while a write waits on a terminal nobody reads",
         [](FakeSlcanAdapter& adapter, int, FakeSlcanAdapter*&) {
             test::BoundedThread hang_up([&adapter] {
                 std::this_thread::sleep_for(50ms);
                 adapter.hang_up();
             });
             adapter.send(std::string(1 << 20, 'x'));
             EXPECT_TRUE(hang_up.ends_within(10s));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::BoundedThread run([play = c.play] {
            FakeSlcanAdapter* answering = nullptr;
            FakeSlcanAdapter adapter([&answering](const std::string&) {
                if (answering) answering->hang_up();
                return std::string("\r");
            });
            ASSERT_TRUE(adapter.ready());
            const platform::UniqueFd back_end(::open(adapter.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
            ASSERT_TRUE(back_end.valid());
            play(adapter, back_end.get(), answering);
        });
        EXPECT_TRUE(run.ends_within(30s));
    }
}

}  // namespace
}  // namespace narvo
