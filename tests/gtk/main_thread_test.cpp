#include <atomic>
#include <thread>

#include "harness.h"
#include "platform/gtk/gtk_main_thread.h"

namespace vantor::test {
namespace {

TEST(GtkMainThread, RunsPostsInOrderAndCallsInlineOnTheMainThread) {
    ASSERT_TRUE(open_display());
    auto main = gtk::GtkMainThread::create();
    std::vector<int> order;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            main->post([&, i] {
                EXPECT_TRUE(main->is_main_thread());
                order.push_back(i);
            });
        }
        // Waits for the main thread, and sees everything posted before it.
        auto seen = call_on_main(*main, [&] { return order.size(); });
        EXPECT_EQ(seen, std::optional<size_t>(50));
        main->dispatch([&] { order.push_back(99); });
        done = true;
    });
    ASSERT_TRUE(pump_until([&] { return done.load() && order.size() == 51; }));
    worker.join();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
    }

    // Already on the main thread: inline, no deadlock.
    int inline_value = 0;
    EXPECT_TRUE(main->call([&] { inline_value = 1; }));
    main->dispatch([&] { inline_value = 2; });
    EXPECT_EQ(inline_value, 2);

    // A worker waiting when the loop stops is released without the closure running.
    std::atomic<int> outcome{-1};
    std::atomic<bool> ran{false};
    std::thread late([&] { outcome = main->call([&] { ran = true; }) ? 1 : 0; });
    while (outcome.load() == -1) {
        main->stop();
        std::this_thread::sleep_for(1ms);
    }
    late.join();
    EXPECT_EQ(outcome.load(), 0);
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(main->post([] {}));
}

}  // namespace
}  // namespace vantor::test
