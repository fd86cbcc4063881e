/*
 * Tests the Lua functions schedule and cancel together with runSchedules, which runs every due
 * call in one pass. The fixture's tick advances its clock and then makes one such pass. A schedule
 * gets a float id counting up from 1 and a due time of the current clock plus its delay. Its
 * arguments sit in the global scheduleArgs under that id until the call runs or is cancelled. The
 * tests also cover logged refusals, failures that do not stop a pass, a clock wrapping past zero,
 * and argument counts too large to call.
 */
#include "luaFixture.h"
#include "schedule.h"

#include <limits>

using testsupport::luaFixture;

namespace {

struct scheduleFixture : luaFixture {
    // Defaults to 20 ms. A schedule made during a pass is not run until the next tick.
    void tick(uint32_t ms = 20)
    {
        clock.advance(ms);
        runSchedules(*world);
    }
};

} // namespace

// Each bad call must return nil and log exactly one line with the "scheduleLua - ERROR - " prefix.
// A fractional delay such as 1.5 gets the same refusal as 0 or a negative one.
TEST_F(scheduleFixture, refusalsAndIds)
{
    struct row {
        const char* call;
        const char* line;
    };
    const row rows[] = {
        {"schedule(100)", "At least 2 arguments required!"},
        {"schedule(0, 'f')", "Milliseconds must be > 0"},
        {"schedule(1.5, 'f')", "Milliseconds must be > 0"},
        {"schedule(-5, 'f')", "Milliseconds must be > 0"},
        {"schedule(100, {})", "Invalid function name string!"},
    };
    for (const row& r : rows) {
        // Clearing the log for each row makes the count of 1 belong to that row alone.
        log.clear();
        ASSERT_TRUE(run(std::string("assert(") + r.call + " == nil)")) << lastError;
        ASSERT_EQ(log.errors().size(), 1u) << r.call;
        EXPECT_NE(log.errors()[0].find(std::string("scheduleLua - ERROR - ") + r.line), std::string::npos)
            << log.errors()[0];
    }
    // The string "50" is accepted as a delay, and the number 5 as a function name, which is stored
    // as "5".
    ASSERT_TRUE(run(R"(
        local a = schedule(100, "f")
        local b = schedule("50", 5)       -- numbers convert: name "5"
        assert(a == 1 and math.type(a) == "float")
        assert(b == 2)
    )")) << lastError;
    ASSERT_EQ(world->schedules.size(), 2u);
    EXPECT_EQ(world->schedules[1].functionName, "5");
    // A 100 ms delay giving a due time of 1100 means the fixture clock read 1000 when schedule was
    // called.
    EXPECT_EQ(world->schedules[0].dueMs, 1100);
}

TEST_F(scheduleFixture, dueCallsRunOnceWithTheirArgumentsInCreationOrder)
{
    ASSERT_TRUE(run(R"(
        calls = {}
        function f(...) calls[#calls + 1] = table.pack(...) end
        schedule(30, "f", 1, nil, "x")
        schedule(30, "f", "second")
        schedule(500, "f", "later")
    )")) << lastError;
    // Traced: both 30 ms calls are not due at 20 ms but are due at 40 ms. They run in creation
    // order, while the 500 ms one stays.
    tick(20);
    ASSERT_TRUE(run("assert(#calls == 0)"));
    tick(20);
    // table.pack keeps the nil in the middle (n is 3). Only the arguments of the calls that ran
    // are removed from scheduleArgs.
    ASSERT_TRUE(run(R"(
        assert(#calls == 2)
        local first = calls[1]
        assert(first.n == 3 and first[1] == 1 and first[2] == nil and first[3] == "x")
        assert(calls[2][1] == "second")
        assert(scheduleArgs[1] == nil and scheduleArgs[2] == nil and scheduleArgs[3] ~= nil)
    )")) << lastError;
    EXPECT_EQ(world->schedules.size(), 1u);
}

TEST_F(scheduleFixture, reschedulingAndCancelling)
{
    // Each run of "again" schedules a new one. "canceller" is created before victim2, so in the
    // same pass it runs first and removes victim2 before victim2 can run.
    ASSERT_TRUE(run(R"(
        count = 0
        function again() count = count + 1; schedule(1, "again") end
        schedule(1, "again")
        function never() neverRan = true end
        victim = schedule(40, "never", "arg")
        function canceller() cancel(victim2) end
        function never2() never2Ran = true end
        schedule(1, "canceller")
        victim2 = schedule(1, "never2")  -- cancelled earlier in the same run: does not run
    )")) << lastError;
    ASSERT_TRUE(run("cancel(victim)"));
    // Cancelling victim removed its record right away, leaving again, canceller and victim2.
    EXPECT_EQ(world->schedules.size(), 3u);
    tick();
    EXPECT_EQ(number("count"), 1); // the new schedule waits for the next run
    tick();
    EXPECT_EQ(number("count"), 2);
    ASSERT_TRUE(run("assert(neverRan == nil and never2Ran == nil and scheduleArgs[victim] == nil)")) << lastError;
    // Cancelling an unknown id, or calling cancel with no id, must log nothing.
    ASSERT_TRUE(run("cancel(12345) cancel()"));
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(scheduleFixture, failuresAreLoggedAndTheRunGoesOn)
{
    ASSERT_TRUE(run(R"(
        function fails() error("oops [x]", 0) end
        function tableFails() error({}) end
        function fine() ok = true end
        schedule(1, "fails")
        schedule(1, "tableFails")
        schedule(1, "missing")
        schedule(1, "fine")
    )")) << lastError;
    // Expected lines: a Lua error logs a header and then its text. An error value that is not a
    // string logs the header only. A name that resolves to no function logs two lines, the second
    // being "Error in schedule 3".
    tick();
    std::vector<std::string> errors = log.errors();
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_NE(errors[0].find("Error in schedule 1 func: fails"), std::string::npos);
    // The text is wrapped in a colour tag, and its "[" is escaped with a backslash. The C++
    // literal holds one backslash.
    EXPECT_NE(errors[1].find("[colour='FFFF0000']oops \\[x]"), std::string::npos);
    EXPECT_NE(errors[2].find("Error in schedule 2 func: tableFails"), std::string::npos);
    EXPECT_NE(errors[3].find("Schedule was passed nil or another type instead of a function! Name: missing"),
              std::string::npos);
    EXPECT_NE(errors[4].find("Error in schedule 3"), std::string::npos);
    ASSERT_TRUE(run("assert(ok == true)"));
    // A due schedule is removed even when its call fails.
    EXPECT_TRUE(world->schedules.empty());
}

TEST_F(scheduleFixture, dueTimesCompareWrapSafely)
{
    // The due time 0xFFFFFFF0 + 40 wraps to 24. After 20 ms the clock reads 4, so the call is not
    // due; after 30 more it reads 34, so it is.
    clock.now = 0xFFFFFFF0u;
    ASSERT_TRUE(run(R"(
        function f() ran = true end
        schedule(40, "f")           -- due after the clock wraps past zero
    )"));
    tick(20);
    ASSERT_TRUE(run("assert(ran == nil)")); // not yet: the due time is not below the clock yet
    tick(30);
    ASSERT_TRUE(run("assert(ran == true)"));
}

TEST_F(scheduleFixture, aReplacedArgsTableNeverStopsACall)
{
    ASSERT_TRUE(run(R"(
        function f(...) got = select("#", ...) end
        schedule(1, "f", 1, 2)
        scheduleArgs = 5
    )"));
    // With scheduleArgs replaced by a number, the call still runs, with zero arguments, and one
    // line is logged.
    tick();
    EXPECT_EQ(number("got"), 0);
    EXPECT_EQ(log.count("Where did your scheduleArgs table go!"), 1);
    // The next schedule call puts a fresh table in scheduleArgs, so the following pass delivers
    // its one argument.
    ASSERT_TRUE(run("schedule(1, 'f', 9) assert(type(scheduleArgs) == 'table')")) << lastError;
    tick();
    EXPECT_EQ(number("got"), 1);
}

// The collector shrinks the Lua stack between ticks; a due call must grow it
// again before it pushes its arguments.
TEST_F(scheduleFixture, manyArgumentsSurviveTheCollector)
{
    ASSERT_TRUE(run(R"(
        function f(...)
            local t = table.pack(...)
            local ordered = true
            for i = 1, t.n do ordered = ordered and t[i] == i end
            calls = (calls or 0) + 1
            got, inOrder = t.n, ordered
        end
    )")) << lastError;
    // 1000 and then 20000 arguments, each passed through table.unpack and checked in order 1..n.
    for (int count : {1000, 20000}) {
        std::string n = std::to_string(count);
        ASSERT_TRUE(run("local t = {} for i = 1, " + n + " do t[i] = i end schedule(1, 'f', table.unpack(t))"))
            << lastError;
        ASSERT_TRUE(run("collectgarbage()"));
        tick();
        EXPECT_EQ(number("got"), count);
        // nextScheduleId - 1 is the id just used, so the entry for that call must be gone once it
        // has run.
        ASSERT_TRUE(run("assert(inOrder and scheduleArgs[" + std::to_string(world->nextScheduleId - 1) +
                        "] == nil)"))
            << lastError;
    }
    EXPECT_EQ(number("calls"), 2);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(scheduleFixture, aCallTheStackCannotHoldIsRefused)
{
    ASSERT_TRUE(run("function f(...) ran = true end")) << lastError;
    // Both 2,000,000 and the top of the int range must be refused. f never runs, the arguments
    // entry is cleared, and the record is dropped.
    for (int count : {2000000, std::numeric_limits<int>::max()}) {
        log.clear();
        // No script can pass this many; the record stands for one that could.
        ASSERT_TRUE(run("schedule(1, 'f', 'a', 'b')")) << lastError;
        world->schedules.back().argumentCount = count;
        uint32_t id = world->schedules.back().scheduleId;
        tick();
        ASSERT_EQ(log.errors().size(), 1u) << count;
        EXPECT_NE(log.errors()[0].find("Schedule " + std::to_string(id) + " has too many arguments to call (" +
                                       std::to_string(count) + ") func: f"),
                  std::string::npos)
            << log.errors()[0];
        ASSERT_TRUE(run("assert(ran == nil and scheduleArgs[" + std::to_string(id) + "] == nil)")) << lastError;
        EXPECT_TRUE(world->schedules.empty());
    }
}
