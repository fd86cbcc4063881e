#pragma once
// Table-driven tests of script functions. A case sets the world up in C++,
// runs a Lua chunk, and compares what the chunk returned (count, Lua types and
// values), the error lines logged with their scopes, and the messages sent,
// each decoded whole, with what the case expects. After every case the log
// scope depth and the Lua stack must be as before, and every reference in the
// world must be sound.
//
// A table is a vector of cases over a fixture; SCRIPT_CASE_TABLE makes one
// test of each case, on a fresh fixture:
//
//   const std::vector<scripttest::scriptCase<brickWorld>> brickCases = {
//       {.name = "countIsAFloat", .setup = [](brickWorld& f) { f.plantAt(0, 1, 0); },
//        .code = "return getNumBricks()", .results = {luaFloat(1)}},
//   };
//   SCRIPT_CASE_TABLE(brickScripts, brickWorld, brickCases);

#include "gameMessages.h"
#include "logger.h"
#include "luaFixture.h"
#include "pushPopClasses.h"
#include "referenceChecker.h"
#include "serverMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace scripttest {

// One value a chunk returned.
struct luaValue {
    enum kind { nil, integer, number, text, boolean, handle, other } k = nil;
    int64_t i = 0;   // integer; a handle's id
    double n = 0;    // number
    std::string s;   // text; a handle's metatable global; another value's Lua type
    bool b = false;  // boolean

    bool operator==(const luaValue& o) const
    {
        if (k != o.k)
            return false;
        switch (k) {
        case nil: return true;
        case integer: return i == o.i;
        case number: return n == o.n || (std::isnan(n) && std::isnan(o.n));
        case text: return s == o.s;
        case boolean: return b == o.b;
        case handle: return s == o.s && i == o.i;
        case other: return s == o.s;
        }
        return false;
    }
};

inline luaValue luaNil()
{
    return {};
}
inline luaValue luaInt(int64_t v)
{
    luaValue x;
    x.k = luaValue::integer;
    x.i = v;
    return x;
}
// A Lua float; pass a float to expect a single-precision value.
inline luaValue luaFloat(double v)
{
    luaValue x;
    x.k = luaValue::number;
    x.n = v;
    return x;
}
inline luaValue luaText(std::string v)
{
    luaValue x;
    x.k = luaValue::text;
    x.s = std::move(v);
    return x;
}
inline luaValue luaBool(bool v)
{
    luaValue x;
    x.k = luaValue::boolean;
    x.b = v;
    return x;
}
// A table whose metatable is the global `metatable` and whose raw `id` is
// the integer `id`.
inline luaValue luaHandle(const char* metatable, int64_t id)
{
    luaValue x;
    x.k = luaValue::handle;
    x.s = metatable;
    x.i = id;
    return x;
}
// Any other value, by its Lua type name ("table", "function").
inline luaValue luaOther(const char* typeName)
{
    luaValue x;
    x.k = luaValue::other;
    x.s = typeName;
    return x;
}

inline void PrintTo(const luaValue& v, std::ostream* out)
{
    char number[40];
    switch (v.k) {
    case luaValue::nil: *out << "nil"; break;
    case luaValue::integer: *out << "integer " << v.i; break;
    case luaValue::number:
        std::snprintf(number, sizeof number, "%.17g", v.n);
        *out << "float " << number;
        break;
    case luaValue::text: *out << "string \"" << v.s << "\""; break;
    case luaValue::boolean: *out << (v.b ? "true" : "false"); break;
    case luaValue::handle: *out << v.s << " handle " << v.i; break;
    case luaValue::other: *out << v.s; break;
    }
}

inline const char* const handleMetatables[] = {itemMetatable,     dynamicMetatable, clientMetatable, brickMetatable,
                                               brickCarMetatable, emitterMetatable, lightMetatable};

// The value at `index`, read without running any script code.
inline luaValue readValue(lua_State* L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TNIL: return luaNil();
    case LUA_TNUMBER: return lua_isinteger(L, index) ? luaInt(lua_tointeger(L, index)) : luaFloat(lua_tonumber(L, index));
    case LUA_TSTRING: {
        std::size_t length = 0;
        const char* chars = lua_tolstring(L, index, &length);
        return luaText(std::string(chars, length));
    }
    case LUA_TBOOLEAN: return luaBool(lua_toboolean(L, index) != 0);
    case LUA_TTABLE: {
        int table = lua_absindex(L, index);
        if (lua_getmetatable(L, table)) {
            for (const char* name : handleMetatables) {
                getGlobalRaw(L, name);
                bool same = lua_rawequal(L, -1, -2) != 0;
                lua_pop(L, 1);
                if (!same)
                    continue;
                lua_pop(L, 1);
                lua_pushstring(L, "id");
                lua_rawget(L, table);
                luaValue found = lua_isinteger(L, -1) ? luaHandle(name, lua_tointeger(L, -1)) : luaOther("table");
                lua_pop(L, 1);
                return found;
            }
            lua_pop(L, 1);
        }
        return luaOther("table");
    }
    default: return luaOther(lua_typename(L, lua_type(L, index)));
    }
}

// An error line: its scopes (joined by " - ", empty for none) and its text.
struct logLine {
    std::string scope;
    std::string text;
    bool operator==(const logLine&) const = default;
};

inline void PrintTo(const logLine& l, std::ostream* out)
{
    *out << "[" << l.scope << "] " << l.text;
}

// The error lines among captured log lines. A line is
// "<date> - <time> - <scope> - ... - ERROR - <text>\n".
inline std::vector<logLine> errorLines(const std::vector<std::string>& lines)
{
    std::vector<logLine> out;
    const std::string separator = " - ";
    const std::string marker = "ERROR - ";
    for (std::string line : lines) {
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        std::size_t date = line.find(separator);
        std::size_t time = date == std::string::npos ? date : line.find(separator, date + separator.size());
        if (time == std::string::npos)
            continue;
        std::string rest = line.substr(time + separator.size());
        std::size_t at = rest.find(marker);
        if (at == std::string::npos)
            continue;
        std::string scope = rest.substr(0, at);
        if (scope.size() >= separator.size())
            scope.resize(scope.size() - separator.size());
        out.push_back({scope, rest.substr(at + marker.size())});
    }
    return out;
}

inline constexpr int everyone = -1;

// One message the chunk must send.
struct sentMessage {
    using fieldCheck = std::function<void(const testclient::serverMessage&)>;

    testclient::serverType type;
    // The recipient's place in the world's clients as the chunk started, or
    // everyone.
    int to = everyone;
    bool reliable = true;
    // Checks of the decoded fields; may be empty.
    fieldCheck fields = nullptr;
};

template <typename fixture>
struct scriptCase {
    // A test name: letters, digits and underscores.
    // (Every member has an initializer, so that a case names only what it
    // needs without a missing-initializer warning. GCC 12 fails on a braced
    // case whose type is left to deduce: write the type at each case.)
    std::string name{};
    std::function<void(fixture&)> setup{};
    // A chunk; what it returns are the results.
    std::string code{};
    std::vector<luaValue> results{};
    std::vector<logLine> errors{};
    std::vector<sentMessage> messages{};
    // Further checks of the world once the chunk has run.
    std::function<void(fixture&)> check{};
    // Part of the message of the Lua error the chunk must end with; empty
    // when it must end without one.
    std::string luaError{};
};

template <typename fixture>
void PrintTo(const scriptCase<fixture>& c, std::ostream* out)
{
    *out << c.name;
}

template <typename fixture>
std::string caseName(const ::testing::TestParamInfo<scriptCase<fixture>>& info)
{
    return info.param.name;
}

inline void expectMessages(const std::vector<testsupport::recordedMessage>& sent,
                           const std::vector<sentMessage>& expected,
                           const std::vector<zun::serverClientHandle*>& recipients)
{
    std::vector<unsigned> sentTypes, expectedTypes;
    for (const auto& m : sent)
        sentTypes.push_back(m.type());
    for (const auto& m : expected)
        expectedTypes.push_back(static_cast<unsigned>(m.type));
    ASSERT_EQ(sentTypes, expectedTypes) << "the types of the messages sent";
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i) + " of type " + std::to_string(sentTypes[i]));
        const sentMessage& want = expected[i];
        zun::serverClientHandle* to = nullptr;
        if (want.to != everyone) {
            ASSERT_LT(static_cast<std::size_t>(want.to), recipients.size()) << "no such client";
            to = recipients[static_cast<std::size_t>(want.to)];
        }
        EXPECT_EQ(sent[i].to, to) << "recipient";
        EXPECT_EQ(sent[i].reliable, want.reliable) << "reliability";
        testclient::serverMessage decoded = testclient::decodeServerMessage(sent[i].message);
        EXPECT_FALSE(decoded.unknown);
        EXPECT_FALSE(decoded.truncated);
        EXPECT_EQ(decoded.bitsRead, sent[i].message.getStreamPos()) << "bits written but not decoded";
        if (want.fields)
            want.fields(decoded);
    }
}

// The ids that the next announcement of bricks tells every client are gone,
// in the one message it sends.
template <typename fixture>
std::vector<uint32_t> removalsAnnounced(fixture& f)
{
    f.world->announceNewBricks();
    std::vector<testsupport::recordedMessage> sent = f.recorder.take();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1)
        return {};
    testclient::serverMessage decoded = testclient::decodeServerMessage(sent[0].message);
    const auto* gone = decoded.get<testclient::removeBricks>();
    EXPECT_NE(gone, nullptr);
    return gone ? gone->netIds : std::vector<uint32_t>{};
}

// Runs one case on a fixture that has been set up.
template <typename fixture>
void runScriptCase(fixture& f, const scriptCase<fixture>& c)
{
    if (c.setup)
        c.setup(f);
    lua_State* L = f.L;
    lua_settop(L, 0);
    f.recorder.take();
    f.log.clear();
    std::vector<zun::serverClientHandle*> recipients;
    for (clientData* client : f.world->clients)
        recipients.push_back(client->handle);
    std::size_t depth = zun::logger::get().scopes.size();

    ASSERT_EQ(loadText(L, c.code, "case"), LUA_OK) << lua_tostring(L, -1);
    bool ok = lua_pcall(L, 0, LUA_MULTRET, 0) == LUA_OK;
    std::vector<luaValue> results;
    std::string error;
    if (ok) {
        for (int i = 1; i <= lua_gettop(L); ++i)
            results.push_back(readValue(L, i));
    } else {
        const char* text = lua_tostring(L, -1);
        error = text ? text : "(an error value that is not text)";
    }
    lua_settop(L, 0);

    EXPECT_EQ(zun::logger::get().scopes.size(), depth) << "log scopes left open";
    if (c.luaError.empty())
        EXPECT_TRUE(ok) << error;
    else
        EXPECT_NE(error.find(c.luaError), std::string::npos) << "Lua error: " << (ok ? "none" : error);
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(errorLines(f.log.lines), c.errors);
    expectMessages(f.recorder.take(), c.messages, recipients);
    EXPECT_EQ(testsupport::checkReferences(*f.world), "");
    if (c.check)
        c.check(f);
}

} // namespace scripttest

// One test per case of `cases` (a vector of scriptCase<fixtureType>), each on
// a fresh fixtureType.
#define SCRIPT_CASE_TABLE(suite, fixtureType, cases)                                                          \
    struct suite : fixtureType, ::testing::WithParamInterface<scripttest::scriptCase<fixtureType>> {};        \
    TEST_P(suite, runs)                                                                                         \
    {                                                                                                           \
        scripttest::runScriptCase<fixtureType>(*this, GetParam());                                             \
    }                                                                                                           \
    INSTANTIATE_TEST_SUITE_P(table, suite, ::testing::ValuesIn(cases), scripttest::caseName<fixtureType>)
