/*
 * Prints floodBench's tables for the watching guest in two phase pairs: the far-link phases, and
 * the ghost phases that compare its model against the server's world. Every row goes through
 * printPair, which formats one figure for each of two phases with a function passed in. A phase
 * that never ran shows a dash. The goal column comes from met or judged, or is a dash. The phases
 * are only read here; floodBench's play fills them before these functions run.
 */
#pragma once
// floodBench's rows for the watching guest behind far links, and for its
// model against the server's world behind lossy ones.

#include "benchFigures.h"
#include "floodRows.h"

#include <algorithm>
#include <functional>
#include <string>

namespace bench {

// A figure of each of two phases; "-" for one that never began.
inline void printPair(const char* figure, const phase& a, const phase& b,
                      const std::function<std::string(const phase&)>& of, const std::string& goal)
{
    // A phase left as phase{} has no seconds, so its cell is a dash instead of figures over zero
    // time. A phase that was cut short still has seconds and prints its figures.
    auto cell = [&](const phase& p) { return p.seconds > 0 ? of(p) : std::string("-"); };
    printRow(figure, cell(a), cell(b), goal);
}

// Goals such as "yes" and "0" pass only when both phases completed. Otherwise an unplayed phase,
// with empty counts, would pass.
inline bool bothPlayed(const phase& a, const phase& b)
{
    return a.completed && b.completed;
}

inline void reportFar(const phase& far, const phase& farLossy, int seconds)
{
    using type = testclient::serverType;
    // One row per list of message kinds: the messages of those kinds that reached the guest each
    // second, from reachedPerSecond.
    auto kind = [&](const char* figure, std::initializer_list<type> types) {
        printPair(figure, far, farLossy, [types](const phase& p) { return number(p.reachedPerSecond(types)); }, "-");
    };
    std::printf("\nthe same guest, as a player without Lua access, behind a far link (no loss, or 3 %% each way), "
                "beside 15 guests flooding as a player can (jump held, typing and jets toggled, the spray on a "
                "brick; a chat line, new colours, a plant and an undo a second), one building 5 bricks a second, "
                "14 idle and one chatting every 3 s, for %d s:\n",
                seconds);
    std::printf("%-58s %14s %14s %18s\n", "figure", "500 ms", "300 ms, 3 %", "goal");
    printPair("reliable messages queued to it a second", far, farLossy,
              [](const phase& p) { return number(p.perSecond(p.queuedToWatcher)); }, "-");
    printPair("reliable messages reaching it a second", far, farLossy,
              [](const phase& p) { return number(p.perSecond(p.reachedWatcher)); }, "-");
    printPair("what it acknowledged a second, median of the phase", far, farLossy,
              [](const phase& p) { return number(summarise(p.intake).median); }, "-");
    kind("reaching it a second, by kind: bricks", {type::addBricks});
    kind("  removals", {type::removeBricks});
    kind("  brick updates", {type::updateBrick});
    kind("  typing news", {type::playerListUpdate});
    kind("  node colours", {type::nodeColors});
    printPair("  chat", far, farLossy, [](const phase& p) { return number(p.perSecond(p.chatReached)); }, "-");
    kind("  sounds", {type::startSound});
    // The remainder of what reached the guest once the named kinds and chat are taken out. For
    // example, 200 a second reached, with 150 in the named kinds and 10 chat lines, leaves 40.
    printPair("  other", far, farLossy,
              [](const phase& p) {
                  double named = p.reachedPerSecond({type::addBricks, type::removeBricks, type::updateBrick,
                                                     type::playerListUpdate, type::nodeColors, type::startSound});
                  return number(p.perSecond(p.reachedWatcher) - named - p.perSecond(p.chatReached));
              },
              "-");
    // backlogText formats the largest waiting count seen in the ten seconds before each mark.
    printPair("its largest backlog in the 10 s before 60 s", far, farLossy,
              [](const phase& p) { return backlogText(p.backlogAt60); }, "-");
    // The goal "flat" is judged over both phases together through flatBacklog.
    printPair("its largest backlog in the 10 s before the end", far, farLossy,
              [](const phase& p) { return backlogText(p.backlogAtEnd); },
              met(flatBacklog(far) && flatBacklog(farLossy), "flat"));
    printPair("it is still connected", far, farLossy, [](const phase& p) { return yes(p.completed); },
              met(bothPlayed(far, farLossy), "yes"));
    printPair("chat, median delay (ms)", far, farLossy,
              [](const phase& p) { return number(summarise(p.chatDelaysMs).median, "%.0f"); }, "-");
    // The longest chat delay of either phase is judged against 6000 ms, so one slow line in either
    // phase decides the goal.
    printPair("chat, longest delay (ms)", far, farLossy,
              [](const phase& p) { return number(summarise(p.chatDelaysMs).max, "%.0f"); },
              judged(std::max(summarise(far.chatDelaysMs).max, summarise(farLossy.chatDelaysMs).max), 6000, true));
    // Zero lost lines counts only when both phases played. An unplayed phase sent no chat, so it
    // would show zero lost.
    printPair("chat lines that never reached it", far, farLossy,
              [](const phase& p) { return number(p.chatLinesLost, "%.0f"); },
              met(bothPlayed(far, farLossy) && far.chatLinesLost + farLossy.chatLinesLost == 0, "0"));
    // The builder's bricks that the guest's model holds, out of those the builder planted in the
    // phase. "all" needs the two to match in each phase separately.
    printPair("the builder's bricks it holds of those planted", far, farLossy,
              [](const phase& p) {
                  return number(double(p.builderBricksHeld), "%.0f") + " of " + number(double(p.builderBricks), "%.0f");
              },
              met(bothPlayed(far, farLossy) && far.builderBricksHeld == far.builderBricks &&
                      farLossy.builderBricksHeld == farLossy.builderBricks,
                  "all"));
}

inline void reportGhosts(const phase& lowLoss, const phase& highLoss, int seconds)
{
    std::printf("\nthe same guest behind 100 ms round trip beside 4 guests pressing and releasing the jets and 4 "
                "planting a brick and undoing it 250 ms later, 4 a second, for %d s; its model once what waited "
                "for it has gone:\n",
                seconds);
    std::printf("%-58s %14s %14s %18s\n", "figure", "1 % loss", "5 %, jitter", "goal");
    using type = testclient::serverType;
    // One row per kind the ghost phases exercise: brick plants, their undos, and the jets'
    // emitters.
    for (type t : {type::addBricks, type::removeBricks, type::addOrRemoveEmitter}) {
        const char* figure = t == type::addBricks      ? "reaching it a second: bricks"
                             : t == type::removeBricks ? "  removals"
                                                       : "  emitters made and removed";
        printPair(figure, lowLoss, highLoss, [t](const phase& p) { return number(p.reachedPerSecond({t})); }, "-");
    }
    using found = std::optional<idDifference> phase::*;
    auto differences = [&](const char* figure, found member, std::size_t idDifference::*side) {
        bool none = bothPlayed(lowLoss, highLoss);
        for (const phase* p : {&lowLoss, &highLoss})
            none = none && (p->*member) && (*(p->*member)).*side == 0;
        printPair(figure, lowLoss, highLoss,
                  [&](const phase& p) {
                      // A phase without the difference, because it did not complete, shows a dash.
                      return p.*member ? number(double((*(p.*member)).*side), "%.0f") : std::string("-");
                  },
                  met(none, "0"));
    };
    differences("bricks it holds that the server has not (ghosts)", &phase::bricks, &idDifference::ghosts);
    differences("bricks the server has that it does not hold", &phase::bricks, &idDifference::missing);
    differences("lasting emitters it holds that the server has not", &phase::lastingEmitters, &idDifference::ghosts);
    differences("lasting emitters the server has that it does not hold", &phase::lastingEmitters,
                &idDifference::missing);
    printPair("it is still connected", lowLoss, highLoss, [](const phase& p) { return yes(p.completed); },
              met(bothPlayed(lowLoss, highLoss), "yes"));
}

} // namespace bench
