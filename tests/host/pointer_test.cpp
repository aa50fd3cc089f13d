/*
 * Checks how the pointer is reported relative to the window content, and how a drag moves the
 * window after it. The first tests fix the JSON text and the arithmetic between physical and
 * logical pixels. The drag tests replace clock and sleep: each sleep advances a fake clock and
 * runs a script that moves or releases the pointer, so a whole drag plays out without real
 * waiting. What the drag did is then read from the window's recorded calls. A process-wide flag
 * marks a running drag, and the fixture clears it before each test and checks it afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/pointer.h"
#include "host_fixture.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HostTest;
using test::test_monitor;

TEST(PointerJson, Forms) {
    // A whole coordinate keeps its fraction, 10.0 and not 10, and a missing point is written as
    // null.
    EXPECT_EQ(pointer_state_json(PointerState{LogicalPosition{10, 2.5}, true}),
              R"({"point":{"x":10.0,"y":2.5},"left_down":true})");
    EXPECT_EQ(pointer_state_json(PointerState{}), R"({"point":null,"left_down":false})");
}

// The answer is written by hand, once per poll; its text is what the JSON library writes for the
// same object, for every kind of number a point can hold.
TEST(PointerJson, TextIsTheLibrarysForEveryNumberForm) {
    // Covers zero and negative zero, whole numbers, long fractions, both exponent forms and the
    // smallest positive double. y is 57 - x, which adds negative values: 239.5 gives -182.5.
    const double values[] = {0,       0.5,  1,       10,        239.5, 479.99999999999994,
                             0.1,     1e-7, 1.0 / 3, 123456789, 1e300, -0.0,
                             4.9e-324};
    for (double x : values) {
        for (bool left_down : {false, true}) {
            SCOPED_TRACE(x);
            const PointerState state{LogicalPosition{x, 57 - x}, left_down};
            // The ordered variant keeps insertion order. Plain json sorts its keys and would put
            // left_down before point.
            nlohmann::ordered_json reference;
            reference["point"] = {{"x", x}, {"y", 57 - x}};
            reference["left_down"] = left_down;
            EXPECT_EQ(pointer_state_json(state), reference.dump());
            EXPECT_TRUE(json::accept(pointer_state_json(state)));
        }
    }
}

class PointerState_ : public HostTest {};

// The pointer is divided by the primary monitor's scale and the window origin by the window's own.
// First row: 110 / 1 - 200 / 2 = 10 and 51 / 1 - 100 / 2 = 1. Second row: 440 / 2 - 200 / 1 = 20
// and 202 / 2 - 100 / 1 = 1. Left and top edges belong to the content, right and bottom edges do
// not: 680 - 200 = 480 is already outside.
TEST_F(PointerState_, ArithmeticAtBothScales) {
    struct Case {
        const char* name;
        double primary_scale;  // 0: no monitor at all
        double window_scale;
        int pointer_x;
        int pointer_y;
        int inner_x;
        std::optional<LogicalPosition> point;
    };
    // Window content: 480 x 58 logical; inner y is 100.
    const Case cases[] = {
        {"s_p 1, s_w 2", 1, 2, 110, 51, 200, LogicalPosition{10, 1}},
        {"s_p 2, s_w 1", 2, 1, 440, 202, 200, LogicalPosition{20, 1}},
        {"left and top edge", 1, 1, 200, 100, 200, LogicalPosition{0, 0}},
        {"right edge", 1, 1, 680, 120, 200, std::nullopt},
        {"bottom edge", 1, 1, 300, 158, 200, std::nullopt},
        {"left of the window", 1, 1, 199, 120, 200, std::nullopt},
        {"no primary monitor", 0, 1, 210, 110, 200, LogicalPosition{10, 10}},
        {"scale 2 bottom edge", 2, 2, 300, 216, 200, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A scale of 0 is just the table's mark for an empty monitor list; the pointer is then
        // taken at scale 1, as 210 - 200 = 10.
        main_->set_monitors(c.primary_scale == 0
                                ? std::vector<Monitor>{}
                                : std::vector<Monitor>{test_monitor(c.primary_scale)});
        main_->set_scale(c.window_scale);
        ASSERT_TRUE(main_->set_position({c.inner_x, 100}));
        ASSERT_TRUE(main_->show());
        pointer_->set({c.pointer_x, c.pointer_y}, true);
        auto state = widget_pointer_state(*fx_->app);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->point, c.point);
        EXPECT_TRUE(state->left_down);
        // The direct variant has to give the same answer as the first one in every row.
        auto direct = widget_pointer_state_direct(*fx_->app);
        ASSERT_TRUE(direct);
        EXPECT_EQ(direct->point, c.point);
        EXPECT_TRUE(direct->left_down);
    }
}

TEST_F(PointerState_, APollQueriesThePointerOnce) {
    ASSERT_TRUE(main_->show());
    pointer_->set({10, 10}, false);
    for (bool visible : {true, false}) {
        SCOPED_TRACE(visible);
        ASSERT_TRUE(visible ? main_->show() : main_->hide());
        // Read after the show or hide, so that the difference counts the poll alone. A hidden
        // window still needs one query, for the button.
        const int before = pointer_->queries();
        EXPECT_TRUE(widget_pointer_state(*fx_->app));
        EXPECT_EQ(pointer_->queries() - before, 1);
    }
}

TEST_F(PointerState_, HiddenWindowFailedQueryAndTheCommand) {
    // The window has not been shown yet, so the point is null although the pointer has a position;
    // the button is reported all the same.
    pointer_->set({10, 10}, true);
    EXPECT_EQ(call("widget_pointer_state"), R"({"ok":{"point":null,"left_down":true}})");
    ASSERT_TRUE(main_->show());
    pointer_->press(false);
    EXPECT_EQ(call("widget_pointer_state"),
              R"({"ok":{"point":{"x":10.0,"y":10.0},"left_down":false}})");
    // The page gets a fixed error text instead of the last known state.
    pointer_->set_failing(true);
    EXPECT_EQ(call("widget_pointer_state"), R"({"err":"Could not read widget pointer state"})");
}

// A drag driven step by step: every sleep advances the fake clock by the step and runs the
// test's script for that step (0 is the sleep after the first move).
class Drag : public HostTest {
  protected:
    // Static and given the object by pointer, because it runs while the base class is still being
    // constructed. It may only store addresses of the members; the sleep callback must not run
    // before they exist.
    static CommandOptions options_for(Drag* self, DragTiming timing) {
        CommandOptions options;
        options.drag.timing = timing;
        options.drag.clock = &self->clock_;
        // The clock moves before the script runs, so a script sees the time after its sleep. Its
        // result goes back to the drag: false drops the task.
        options.drag.sleep = [self](std::chrono::nanoseconds step) {
            self->clock_.advance(step);
            return self->on_step(self->steps_++);
        };
        return options;
    }
    explicit Drag(DragTiming timing = {}) : HostTest(true, options_for(this, timing)) {
        // The flag outlives the fixture, so a value left by an earlier test would make this test's
        // drags answer without moving.
        drag_active() = false;
        EXPECT_TRUE(main_->set_position({100, 50}));
        EXPECT_TRUE(main_->show());
        // Marks the end of the setup calls, so that moves() leaves out the positioning above.
        main_calls_before_ = main_->calls().size();
    }
    // Runs after every drag test, so each way a drag can end is also checked for clearing the
    // flag.
    ~Drag() override { EXPECT_FALSE(drag_active().load()); }

    // The window moves the drag made, in order.
    std::vector<std::string> moves() const {
        std::vector<std::string> out;
        const auto& calls = main_->calls();
        for (size_t i = main_calls_before_; i < calls.size(); ++i) {
            if (calls[i].starts_with("set_position")) {
                // Skips the 12 letters of set_position and one separator, leaving text such as
                // "100,50".
                out.push_back(calls[i].substr(13));
            }
        }
        return out;
    }

    std::function<bool(int)> on_step = [](int) { return true; };
    FakeClock clock_;
    // Atomic because the sleep callback can run on another thread than the one that reads the
    // count.
    std::atomic<int> steps_{0};
    size_t main_calls_before_ = 0;
};

TEST_F(Drag, TheGrabPointFollowsThePointerUntilRelease) {
    // Grab (10, 5) of a window at (100, 50): the pointer is at (110, 55).
    pointer_->set({110, 55}, true);
    // Each position is the pointer minus the grab: (110, 55) gives 100,50, then (210, 155) gives
    // 200,150 and (-90, 0) gives -100,-5. The first move happens before any sleep, and the release
    // in step 2 adds none.
    on_step = [&](int step) {
        if (step == 0) {
            pointer_->move({210, 155});
        } else if (step == 1) {
            pointer_->move({-90, 0});
        } else {
            pointer_->press(false);
        }
        return true;
    };
    EXPECT_EQ(call("drag_widget", {{"grab", {{"x", 10}, {"y", 5}}}}), R"({"ok":null})");
    EXPECT_EQ(moves(), (std::vector<std::string>{"100,50", "200,150", "-100,-5"}));
    EXPECT_EQ(steps_.load(), 3) << "the release ends the drag at the next step";
    EXPECT_EQ(*main_->outer_position(), (PhysicalPosition{-100, -5}));
}

TEST_F(Drag, PhysicalAndLogicalPixelsAtScaleTwo) {
    main_->set_scale(2);
    main_->set_monitors({test_monitor(2)});
    ASSERT_TRUE(main_->set_position({200, 100}));  // logical (100, 50)
    // Counted again, because the fixture took its mark before this test placed the window.
    main_calls_before_ = main_->calls().size();
    // Grab (10, 5) logical: the pointer is at physical (220, 110).
    pointer_->set({220, 110}, true);
    on_step = [&](int step) {
        if (step == 0) {
            pointer_->move({420, 311});
        } else {
            pointer_->press(false);
        }
        return true;
    };
    // The grab is also accepted as an array of two numbers.
    EXPECT_EQ(call("drag_widget", {{"grab", json::array({10, 5})}}), R"({"ok":null})");
    // 100 + (420 - 220) / 2 = 200 logical, 400 physical; 50 + 201 / 2 = 150.5, 301 physical.
    EXPECT_EQ(moves(), (std::vector<std::string>{"200,100", "400,301"}));
}

TEST_F(Drag, NothingMovesForAGrabOffTheContentOrAReleasedButton) {
    struct Case {
        json grab;
        bool button;
    };
    // The content is 480 x 58, so x = 480 and y = 58 are just outside. The row with 479.9 and 57.9
    // is inside, and there the released button alone prevents the move. 1e308 is finite but far
    // beyond any window.
    const Case cases[] = {
        {{{"x", -1}, {"y", 5}}, true},    {{{"x", 480}, {"y", 5}}, true},
        {{{"x", 5}, {"y", 58}}, true},    {{{"x", 479.9}, {"y", 57.9}}, false},
        {{{"x", 1e308}, {"y", 0}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grab.dump());
        pointer_->set({300, 300}, c.button);
        EXPECT_EQ(call("drag_widget", {{"grab", c.grab}}), R"({"ok":null})");
        EXPECT_TRUE(moves().empty());
        EXPECT_FALSE(drag_active().load());
    }
    // The grab and the button are both good here, which leaves the hidden window as the reason for
    // not moving.
    ASSERT_TRUE(main_->hide());
    pointer_->set({110, 55}, true);
    EXPECT_EQ(call("drag_widget", {{"grab", {{"x", 10}, {"y", 5}}}}), R"({"ok":null})");
    EXPECT_TRUE(moves().empty());
}

TEST_F(Drag, HidingTheWindowEndsTheDragAtTheNextStep) {
    pointer_->set({110, 55}, true);
    on_step = [&](int step) {
        if (step == 1) {
            // The toggle runs on the main thread, where the window lives.
            shell_.main_thread().post([this] { (void)main_->hide(); });
        }
        return true;
    };
    EXPECT_EQ(call("drag_widget", {{"grab", {{"x", 10}, {"y", 5}}}}), R"({"ok":null})");
    // One move before step 0 and one before step 1. The hide posted in step 1 takes effect before
    // a third.
    EXPECT_EQ(moves().size(), 2u);
    EXPECT_EQ(*main_->outer_position(), (PhysicalPosition{100, 50}));
}

TEST_F(Drag, AFailingPointerQueryFailsTheDragAndClearsTheFlag) {
    pointer_->set({110, 55}, true);
    // The query fails after the first move, so this is an error in the middle of a drag and not at
    // its start. The fixture's destructor checks the flag.
    on_step = [&](int) {
        pointer_->set_failing(true);
        return true;
    };
    EXPECT_EQ(call("drag_widget", {{"grab", {{"x", 10}, {"y", 5}}}}),
              R"({"err":"Could not move widget"})");
}

TEST_F(Drag, ADroppedTaskClearsTheFlagAndThePageIsStillAnswered) {
    pointer_->set({110, 55}, true);
    // Steps 0 and 1 go on and step 2 drops the task. A move comes before each of the three sleeps,
    // hence three moves.
    on_step = [&](int step) { return step < 2; };
    EXPECT_EQ(call("drag_widget", {{"grab", {{"x", 10}, {"y", 5}}}}),
              R"({"err":"Command was not answered"})");
    EXPECT_EQ(moves().size(), 3u);
}

TEST_F(Drag, ASecondDragWhileOneRunsAnswersAtOnceAndMovesNothing) {
    pointer_->set({110, 55}, true);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> first_waiting{false};
    // Holds the first drag inside its sleep until release is set, so the second one surely meets
    // it running. The sleep is off the main thread, which stays free to answer calls.
    on_step = [&](int) {
        std::unique_lock lock(m);
        first_waiting = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return true;
    };
    std::optional<std::string> first;
    // The reply posts its text to the main thread, so first is written and read on that thread
    // alone and needs no lock.
    Invocation inv{
        "drag_widget",
        {{"grab", {{"x", 10}, {"y", 5}}}},
        "main",
        "vantor://localhost",
        Reply([&](std::string e) { shell_.main_thread().post([&first, e] { first = e; }); })};
    // Started directly, because call would wait for an answer that cannot come while the drag is
    // held.
    ASSERT_TRUE(invoke_handler(fx_->app, inv, options_for(this, {})));
    // Lets go of the test's own handle, so that the answer is left to the running drag.
    inv.reply = Reply();
    ASSERT_TRUE(shell_.fake_main().run_until([&] { return first_waiting.load(); }));
    EXPECT_TRUE(drag_active().load());

    EXPECT_EQ(call("drag_widget", {{"grab", {{"x", 1}, {"y", 1}}}}), R"({"ok":null})");
    EXPECT_TRUE(drag_active().load()) << "the running drag keeps the flag";
    // The single move is the first drag's own, made before it went to sleep.
    EXPECT_EQ(moves().size(), 1u);

    // Released before the drag is let go, so that it finds the button up at its next step and ends
    // without another move.
    pointer_->press(false);
    {
        // Set under the lock, so the waiting thread cannot miss the change between testing it and
        // going to sleep.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // The first drag has to be finished before on_step is replaced, since its thread calls that
    // function.
    ASSERT_TRUE(shell_.fake_main().run_until([&] { return first.has_value(); }));
    EXPECT_EQ(*first, R"({"ok":null})");
    EXPECT_FALSE(drag_active().load());

    // A new drag works again.
    on_step = [&](int) {
        pointer_->press(false);
        return true;
    };
    pointer_->set({120, 60}, true);
    EXPECT_EQ(call("drag_widget", {{"grab", {{"x", 20}, {"y", 10}}}}), R"({"ok":null})");
    // One move from each of the two drags that ran; the refused one adds none.
    EXPECT_EQ(moves().size(), 2u);
}

class DragDeadline : public Drag {
  protected:
    // A step of 16 ms and a limit of 160 ms, which is exactly ten steps.
    DragDeadline() : Drag(DragTiming{16ms, 160ms}) {}
};

TEST_F(DragDeadline, AHeldButtonEndsAtTheDeadlineWhereTheWindowWasLastMoved) {
    pointer_->set({110, 55}, true);
    // The button is never released, so just the deadline can end this drag. The pointer gains one
    // pixel per step: the first move goes to 100 and the tenth to 109.
    on_step = [&](int step) {
        pointer_->move({110 + step + 1, 55});
        return true;
    };
    EXPECT_EQ(call("drag_widget", {{"grab", {{"x", 10}, {"y", 5}}}}), R"({"ok":null})");
    // Moves at 0, 16, ..., 144 ms; at 160 ms the deadline has been reached.
    EXPECT_EQ(moves().size(), 10u);
    EXPECT_EQ(moves().back(), "109,50");
    EXPECT_TRUE(drag_active() == false);
}

}  // namespace
}  // namespace vantor
