// The game messages of the test client against their layouts: every builder
// bit for bit, and the decoder on payloads written field by field.

#include "bitLayout.h"
#include "gameMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace testclient;
using namespace bitlayout;

namespace {

// Each case pairs a label for SCOPED_TRACE, the packet a builder produced and the field list it
// must match. expectLayout compares the two, so a case fails on its first field that differs in
// value or width.
struct builderCase {
    const char* name;
    zun::packet built;
    layout expected;
};

// Turns a run of floats into consecutive F fields, in the given order. Colours and vectors can
// then be joined to the surrounding fields with layout's operator+.
layout floats(std::initializer_list<float> values)
{
    layout out;
    for (float v : values)
        out.push_back(F(v));
    return out;
}

// Writes the fields into a packet starting `offset` bits in and decodes that. The offset stands
// for the transport header that comes before a server payload; the test at 207 shows the decoded
// payload starts at that bit.
serverMessage decoded(const layout& fields, unsigned offset = 0)
{
    return decodeServerMessage(written(fields, offset));
}

} // namespace

TEST(clientMessages, pingReplyPutsTheTypeAndIdLeastSignificantBitFirst)
{
    // Type 15 goes in 4 bits, then the 32-bit id, low bits first. For 0x12345678 the first byte
    // holds the type in its low nibble and the id's low nibble 8 above it, giving 0x8F. Then come
    // id bits 4 to 11 (0x67), 0x45 and 0x23. The last nibble, 1, sits alone in a fifth byte
    // because 36 bits cannot fit in four.
    zun::packet p = pingReply(0x12345678u);
    ASSERT_EQ(p.getStreamPos(), 36u);
    // Only the first getByteLength() bytes count. They are widened to unsigned so the comparison
    // and any failure output show numbers.
    std::vector<unsigned> bytes(p.data.begin(), p.data.begin() + p.getByteLength());
    EXPECT_EQ(bytes, (std::vector<unsigned>{0x8F, 0x67, 0x45, 0x23, 0x01}));
}

TEST(clientMessages, everyBuilderFollowsItsLayout)
{
    // The grid coordinates sit at the ends of their ranges. gridX -8192 is expected as U(14, 0)
    // and gridZ 8191 as U(14, 16383), so X and Z travel offset by 8192. gridY 65535 fills all 16
    // bits unshifted.
    brickPlacement basic;
    basic.gridX = -8192;
    basic.gridY = 65535;
    basic.gridZ = 8191;
    basic.halfX = true;
    basic.halfZ = true;
    basic.colour = {1, 0.5f, 0.25f, 0.75f};
    basic.angle = 3;
    basic.material = 1005;
    basic.width = 1;
    basic.height = 255;
    basic.length = 2;

    // Fields left at their defaults show the defaults on the wire. Grid X and Z of 0 become U(14,
    // 8192), the colour is 1,1,1,1, and angle and material are 0.
    brickPlacement special;
    special.gridY = 7;
    special.halfY = true;
    special.basic = false;
    special.typeId = 1023;

    // The nine values are expected as nine floats in the same order, after the wheel bit.
    wheelSettings wheel{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // In the expected layouts, the first field is the third bit after type 10. The next two go in
    // 6 and 10 bits and the fourth is a float, followed by the name. A final bit says whether a
    // light follows. lit has its spot flag false, so its three trailing zeros are never written.
    brickSettings plain{false, 0x2D, 1023, 4, "door", std::nullopt};
    brickSettings lit{true, 0, 5, 0.25f, "", lightSettings{{0.1f, 0.2f, 0.3f}, false, 0, 0, 0}};
    brickSettings spot{true, 63, 0, 1, "lamp", lightSettings{{1, 2, 3}, true, 0.5f, 6, 7}};

    // A default input is expected as keys 0, four clear bits, direction 0,0,1, slot 7 in 3 bits
    // and three clear bits. Setting paint, camera and reported in busy shows each clear bit is the
    // presence flag for the floats that follow it.
    playerInputState idle;
    playerInputState busy;
    // Together these three keys come to 0x29 in the 6-bit key field.
    busy.keys = keyForward | keyRight | keyCrouch;
    busy.jump = busy.fire = busy.jet = true;
    busy.paint = colour4{0.1f, 0.2f, 0.3f, 0.4f};
    busy.direction = {0, -1, 0};
    busy.slot = 2;
    busy.camera = vec3{10, 20, 30};
    busy.typing = true;
    busy.reported = playerInputState::motion{{1, 2, 3}, {4, 5, 6}};

    std::vector<builderCase> cases;
    // Type 0 carries the 32-bit version, 10018 unless given. Then come two bits: the first is
    // clear for a login and set for the file-list request, and the second marks a verified login,
    // which adds a second string before the colour.
    cases.push_back({"guest login", guestLogin("bob", {1, 0.5f, 0}),
                     layout{U(4, 0), U(32, 10018), B(0), B(0), S("bob")} + floats({1, 0.5f, 0})});
    cases.push_back({"guest login, other version", guestLogin("", {0, 0, 0}, 500),
                     layout{U(4, 0), U(32, 500), B(0), B(0), S("")} + floats({0, 0, 0})});
    cases.push_back({"verified login", verifiedLogin("alice", "f00d", {0.2f, 0.4f, 0.6f}),
                     layout{U(4, 0), U(32, 10018), B(0), B(1), S("alice"), S("f00d")} + floats({0.2f, 0.4f, 0.6f})});
    cases.push_back({"file-list request", fileListRequest(), layout{U(4, 0), U(32, 10018), B(1)}});
    cases.push_back({"loading stage two", loadingStageTwo(), layout{U(4, 1)}});
    // The basic brick ends with a set bit and three 8-bit sizes. The special one below ends with a
    // clear bit and a 10-bit type id instead.
    cases.push_back({"basic brick at the grid's ends", plantBrick(basic),
                     layout{U(4, 3), U(14, 0), B(1), U(16, 65535), B(0), U(14, 16383), B(1)} +
                         floats({1, 0.5f, 0.25f, 0.75f}) +
                         layout{U(2, 3), U(16, 1005), B(1), U(8, 1), U(8, 255), U(8, 2)}});
    cases.push_back({"special brick", plantBrick(special),
                     layout{U(4, 3), U(14, 8192), B(0), U(16, 7), B(1), U(14, 8192), B(0)} + floats({1, 1, 1, 1}) +
                         layout{U(2, 0), U(16, 0), B(0), U(10, 1023)}});
    cases.push_back({"undo", undoBrick(), layout{U(4, 4)}});
    cases.push_back({"selection box", selectionBox({1, 2, 3}, {-4, -5, -6}),
                     layout{U(4, 5)} + floats({1, 2, 3, -4, -5, -6})});
    cases.push_back({"wheel wrench", submitWheelWrench(wheel),
                     layout{U(4, 10), B(1)} + floats({1, 2, 3, 4, 5, 6, 7, 8, 9})});
    // Two floats lie between the wheel and steering bits and a trailing bit that holds the third
    // field.
    cases.push_back({"steering wrench", submitSteeringWrench({3, 0.5f, false}),
                     layout{U(4, 10), B(0), B(1)} + floats({3, 0.5f}) + layout{B(0)}});
    cases.push_back({"brick wrench, no light", submitBrickWrench(plain),
                     layout{U(4, 10), B(0), B(0), B(0), U(6, 0x2D), U(10, 1023), F(4), S("door"), B(0)}});
    cases.push_back({"brick wrench, point light", submitBrickWrench(lit),
                     layout{U(4, 10), B(0), B(0), B(1), U(6, 0), U(10, 5), F(0.25f), S(""), B(1)} +
                         floats({0.1f, 0.2f, 0.3f}) + layout{B(0)}});
    cases.push_back({"brick wrench, spotlight", submitBrickWrench(spot),
                     layout{U(4, 10), B(0), B(0), B(1), U(6, 63), U(10, 0), F(1), S("lamp"), B(1)} +
                         floats({1, 2, 3}) + layout{B(1)} + floats({0.5f, 6, 7})});
    cases.push_back({"idle input", playerInput(idle),
                     layout{U(4, 2), U(6, 0), B(0), B(0), B(0), B(0)} + floats({0, 0, 1}) +
                         layout{U(3, 7), B(0), B(0), B(0)}});
    cases.push_back({"busy input", playerInput(busy),
                     layout{U(4, 2), U(6, 0x29), B(1), B(1), B(1), B(1)} + floats({0.1f, 0.2f, 0.3f, 0.4f}) +
                         floats({0, -1, 0}) + layout{U(3, 2), B(1)} + floats({10, 20, 30}) + layout{B(1), B(1)} +
                         floats({1, 2, 3, 4, 5, 6})});
    // The brackets are sent as ordinary characters inside the string.
    cases.push_back({"chat", chatInput("hi [there]"), layout{U(4, 12), S("hi [there]")}});
    cases.push_back({"lua access", luaAccessRequest("ab12"), layout{U(4, 6), S("ab12")}});
    cases.push_back({"eval", evalCode("ab12", "print(1)"), layout{U(4, 7), S("ab12"), S("print(1)")}});
    // The flag, origin and direction come first, and the last argument goes in 3 bits.
    cases.push_back({"click", clickRay(false, {1, 2, 3}, {0, 0, 1}, 1),
                     layout{U(4, 8), B(0)} + floats({1, 2, 3, 0, 0, 1}) + layout{U(3, 1)}});
    cases.push_back({"drop", dropHeldItem(2), layout{U(4, 9), U(3, 2)}});
    // The 7-bit value comes first, then an 8-bit entry count. Each entry is its name and three
    // bytes.
    cases.push_back({"appearance", appearancePrefs(100, {{"head", 255, 128, 0}, {"chest", 1, 2, 3}}),
                     layout{U(4, 13), U(7, 100), U(8, 2), S("head"), U(8, 255), U(8, 128), U(8, 0), S("chest"),
                            U(8, 1), U(8, 2), U(8, 3)}});
    // Type 14 is shared: a set bit means enter with nothing more, and a clear bit means leave with
    // the three floats of the position.
    cases.push_back({"orb enter", adminOrbEnter(), layout{U(4, 14), B(1)}});
    cases.push_back({"orb leave", adminOrbLeave({5, 6, 7}), layout{U(4, 14), B(0)} + floats({5, 6, 7})});
    cases.push_back({"ping reply", pingReply(0xFFFFFFFFu), layout{U(4, 15), U(32, 0xFFFFFFFFu)}});

    // SCOPED_TRACE adds the case name to any failure, so the loop still points at the builder that
    // broke.
    for (const builderCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectLayout(c.built, c.expected);
    }
}

// A 64-character string costs 8*(2+64) = 528 bits. With the 4-bit type, 32-bit version, two flag
// bits and 96 bits of colour, that comes to 662 bits in all.
TEST(clientMessages, longStringsTakeTheTwoBytePrefix)
{
    std::string name(64, 'n');
    expectLayout(guestLogin(name, {1, 1, 1}), layout{U(4, 0), U(32, 10018), B(0), B(0), S(name)} + floats({1, 1, 1}));
    EXPECT_EQ(guestLogin(name, {1, 1, 1}).getStreamPos(), 4u + 32 + 2 + 8 * (2 + 64) + 96);
}

// Server messages, written from their layouts.

TEST(serverMessages, loginAcceptedAndPlayerListForms)
{
    // Type 0 from the server is one bit, a 32-bit time, then three 10-bit counts. 1023 is the
    // largest the first count can hold.
    serverMessage login = decoded({U(5, 0), B(1), U(32, 999999999), U(10, 1023), U(10, 3), U(10, 4)});
    ASSERT_TRUE(login.is(serverType::loginAccepted));
    const auto* l = login.get<loginAccepted>();
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->accepted);
    EXPECT_EQ(l->serverTime, 999999999u);
    EXPECT_EQ(l->specialTypes, 1023u);
    EXPECT_EQ(l->dynamicTypes, 3u);
    EXPECT_EQ(l->itemTypes, 4u);
    EXPECT_FALSE(login.truncated);

    // Listed and state set means joined, listed only means left, and any row with listed clear is
    // a typing change. The state bit is passed through as it is.
    struct row {
        bool listed, state;
        bool joined, left, typing;
    } rows[] = {{true, true, true, false, false}, {true, false, false, true, false}, {false, true, false, false, true},
                {false, false, false, false, true}};
    for (const row& r : rows) {
        // The 16-bit net id 65535 checks that the field's top bit survives.
        serverMessage m = decoded({U(5, 23), B(r.listed), B(r.state), S("bob_Guest"), U(16, 65535)});
        const auto* p = m.get<playerListUpdate>();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->name, "bob_Guest");
        EXPECT_EQ(p->netId, 65535u);
        EXPECT_EQ(p->joined(), r.joined);
        EXPECT_EQ(p->left(), r.left);
        EXPECT_EQ(p->typingChange(), r.typing);
        EXPECT_EQ(p->state, r.state);
    }
}

TEST(serverMessages, namedCommandsDecodeTheirKnownFieldsAndPointAtTheRest)
{
    // Type 6 is a keyword string followed by the fields that keyword uses, here a 24-bit count.
    // command() returns null when the keyword differs from the one decoded.
    serverMessage skip = decoded({U(5, 6), S("skipBricksCompile"), U(24, 0xABCDEF)});
    ASSERT_NE(skip.command("skipBricksCompile"), nullptr);
    EXPECT_EQ(skip.command("skipBricksCompile")->count, 0xABCDEFu);
    EXPECT_EQ(skip.command("setWaterLevel"), nullptr);

    serverMessage water = decoded({U(5, 6), S("setWaterLevel"), F(-12.5f)});
    ASSERT_NE(water.command("setWaterLevel"), nullptr);
    EXPECT_EQ(water.command("setWaterLevel")->value, -12.5f);

    // The file description reads two strings, a 32-bit checksum, a 32-bit size, a 4-bit kind and a
    // 16-bit file id, and must end exactly where the payload ends.
    serverMessage file = decoded({U(5, 6), S("customFileDescription"), S("horn"), S("car/horn.wav"),
                                  U(32, 0xCBF43926), U(32, 2000000), U(4, 1), U(16, 65534)});
    const namedCommand* description = file.command("customFileDescription");
    ASSERT_NE(description, nullptr);
    ASSERT_TRUE(description->file.has_value());
    EXPECT_EQ(description->file->name, "horn");
    EXPECT_EQ(description->file->path, "car/horn.wav");
    EXPECT_EQ(description->file->checksum, 0xCBF43926u);
    EXPECT_EQ(description->file->size, 2000000u);
    EXPECT_EQ(description->file->kind, 1u);
    EXPECT_EQ(description->file->fileId, 65534u);
    EXPECT_FALSE(file.truncated);

    // A keyword the decoder does not know: the caller reads its fields.
    serverMessage effect = decoded({U(5, 6), S("audioEffect"), S("underwater")}, 21);
    const namedCommand* c = effect.command("audioEffect");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->fieldsBit, 21u + 5 + 8 * 12);
    // The caller rewinds to fieldsBit and reads the keyword's own fields itself.
    zun::packet rest = effect.payload;
    EXPECT_EQ(rest.getStreamPos(), 21u) << "the payload is handed back at its first bit";
    rest.seek(c->fieldsBit);
    EXPECT_EQ(std::string(rest.readString()), "underwater");
}

TEST(serverMessages, textMessagesPingAndPalette)
{
    // Type 27 has a 2-bit sub-type. 0 is a chat line with text and category, 1 adds a 16-bit
    // duration in ms, and 2 carries the text alone.
    serverMessage chat = decoded({U(5, 27), U(2, 0), S("[colour='FFFFFF00']bob: hi"), S("chat")});
    const auto* line = chat.get<textMessage>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->sub, textSub::chatLine);
    EXPECT_EQ(line->text, "[colour='FFFFFF00']bob: hi");
    EXPECT_EQ(line->category, "chat");

    serverMessage bottom = decoded({U(5, 27), U(2, 1), S("You cannot build!"), U(16, 0xFFFE)});
    EXPECT_EQ(bottom.get<textMessage>()->sub, textSub::bottomPrint);
    EXPECT_EQ(bottom.get<textMessage>()->ms, 0xFFFEu);
    EXPECT_FALSE(bottom.truncated);

    // A 300-character line checks that console text is not cut to one length byte.
    serverMessage console = decoded({U(5, 27), U(2, 2), S(std::string(300, 'x'))});
    EXPECT_EQ(console.get<textMessage>()->sub, textSub::consoleLine);
    EXPECT_EQ(console.get<textMessage>()->text.size(), 300u);

    EXPECT_EQ(decoded({U(5, 14), U(32, 0xDEADBEEF)}).get<ping>()->id, 0xDEADBEEFu);

    // A count of 2 is followed by two entries, each a 6-bit slot and four bytes in r, g, b, a
    // order. 63 is the largest slot.
    serverMessage palette = decoded({U(5, 12), U(8, 2), U(6, 0), U(8, 254), U(8, 129), U(8, 0), U(8, 255), U(6, 63),
                                     U(8, 1), U(8, 2), U(8, 3), U(8, 4)});
    const auto* entries = palette.get<colorPalette>();
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->entries.size(), 2u);
    EXPECT_EQ(entries->entries[0].r, 254);
    EXPECT_EQ(entries->entries[0].g, 129);
    EXPECT_EQ(entries->entries[1].slot, 63u);
    EXPECT_EQ(entries->entries[1].a, 4);
}

TEST(serverMessages, controlStateInItsFourForms)
{
    // Type 13 has a 2-bit sub-type. Start carries a 12-bit net id, half extents, box centre,
    // position and the jet bit. Mount carries nothing more, stop carries only the id, and a
    // transform update carries position, four rotation floats, velocity and the jet bit.
    serverMessage start = decoded(layout{U(5, 13), U(2, 0), U(12, 4095)} + floats({1, 2.5f, 0.5f, 0, 2.5f, 0}) +
                                  floats({100, 700, 100}) + layout{B(1)});
    const auto* s = start.get<controlState>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sub, controlSub::startControlling);
    EXPECT_EQ(s->netId, 4095u);
    EXPECT_EQ(s->halfExtents, (vec3{1, 2.5f, 0.5f}));
    EXPECT_EQ(s->boxCentre, (vec3{0, 2.5f, 0}));
    EXPECT_EQ(s->position, (vec3{100, 700, 100}));
    EXPECT_TRUE(s->canJet);
    EXPECT_FALSE(start.truncated);

    EXPECT_EQ(decoded({U(5, 13), U(2, 1)}).get<controlState>()->sub, controlSub::mountCar);
    serverMessage stop = decoded({U(5, 13), U(2, 2), U(12, 17)});
    EXPECT_EQ(stop.get<controlState>()->sub, controlSub::stopControlling);
    EXPECT_EQ(stop.get<controlState>()->netId, 17u);

    serverMessage moved =
        decoded(layout{U(5, 13), U(2, 3)} + floats({1, 2, 3, 0.5f, 0.5f, 0.5f, 0.5f, 7, 8, 9}) + layout{B(0)});
    const auto* t = moved.get<controlState>();
    EXPECT_EQ(t->sub, controlSub::transformUpdate);
    EXPECT_EQ(t->position, (vec3{1, 2, 3}));
    EXPECT_EQ(t->rotation, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(t->velocity, (vec3{7, 8, 9}));
    EXPECT_FALSE(t->canJet);
    EXPECT_FALSE(moved.truncated);
}

TEST(serverMessages, cameraDetailsFollowsItsFlags)
{
    // After the orb bit, a set follow bit brings a 12-bit target, the inCar and driving bits and a
    // 10-bit car id.
    serverMessage follow = decoded({U(5, 4), B(0), B(1), U(12, 300), B(1), B(1), U(10, 777)});
    const auto* f = follow.get<cameraDetails>();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->follow);
    EXPECT_EQ(f->target, 300u);
    EXPECT_TRUE(f->inCar);
    EXPECT_TRUE(f->driving);
    EXPECT_EQ(f->carId, 777u);
    EXPECT_FALSE(follow.truncated);

    // With follow clear, the position comes next, then the free-look bit. Only when free look is
    // clear do three direction floats follow, before one last bit.
    serverMessage fixed = decoded(layout{U(5, 4), B(1), B(0)} + floats({1, 2, 3}) + layout{B(0)} +
                                  floats({0, 0, -1}) + layout{B(0)});
    const auto* c = fixed.get<cameraDetails>();
    EXPECT_TRUE(c->orb);
    EXPECT_FALSE(c->follow);
    EXPECT_EQ(c->position, (vec3{1, 2, 3}));
    EXPECT_FALSE(c->freeLook);
    ASSERT_TRUE(c->direction.has_value());
    EXPECT_EQ(*c->direction, (vec3{0, 0, -1}));
    EXPECT_FALSE(c->driving);
    EXPECT_FALSE(fixed.truncated);

    serverMessage free = decoded(layout{U(5, 4), B(0), B(0)} + floats({0, 0, 0}) + layout{B(1), B(0)});
    EXPECT_TRUE(free.get<cameraDetails>()->freeLook);
    EXPECT_FALSE(free.get<cameraDetails>()->direction.has_value());
}

namespace {

// A special brick of 122 bits and a printed basic one, in world form.
layout specialWorldBrick()
{
    // The bits add up as 20 + 32 + 14+1 + 16+1 + 14+1 + 2 + 4+4 + 1 + 10 + 1 + 1 = 122. The two
    // 4-bit fields give material 1005 here, 2015 in the printed brick and 9 in the update at 363.
    // All three fit 1000 times the first plus the second.
    return {U(20, 1048575), U(8, 255), U(8, 127), U(8, 0), U(8, 255), U(14, 0), B(1), U(16, 3), B(0),
            U(14, 16383), B(0), U(2, 1), U(4, 1), U(4, 5), B(1), U(10, 1023), B(1), B(0)};
}
layout printedWorldBrick()
{
    // X and Z are given as 8192 plus or minus 10 so they decode to 10 and -10. The set bit before
    // the 6-bit faces field marks a print, and it brings the faces and the 63-character name.
    return {U(20, 7), U(8, 1), U(8, 2), U(8, 3), U(8, 4), U(14, 8192 + 10), B(0), U(16, 0), B(1),
            U(14, 8192 - 10), B(1), U(2, 3), U(4, 2), U(4, 15), B(0), U(8, 1), U(8, 255), U(8, 2),
            B(0), B(1), U(6, 8), S(std::string(63, 'p'))};
}

} // namespace

TEST(serverMessages, addRemoveAndUpdateBricks)
{
    // Type 5 carries an 8-bit brick count, and each brick is read in the world form above.
    serverMessage added = decoded(layout{U(5, 5), U(8, 2)} + specialWorldBrick() + printedWorldBrick());
    ASSERT_FALSE(added.truncated);
    const auto* a = added.get<addBricks>();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->bricks.size(), 2u);
    const worldBrick& s = a->bricks[0];
    EXPECT_EQ(s.netId, 1048575u);
    EXPECT_EQ(s.colour, (std::array<uint8_t, 4>{255, 127, 0, 255}));
    EXPECT_EQ(s.gridX, -8192);
    EXPECT_TRUE(s.halfX);
    EXPECT_EQ(s.gridY, 3u);
    EXPECT_EQ(s.gridZ, 8191);
    EXPECT_EQ(s.angle, 1u);
    EXPECT_EQ(s.material, 1005u);
    EXPECT_TRUE(s.special);
    EXPECT_EQ(s.typeId, 1023u);
    EXPECT_TRUE(s.colliding);
    EXPECT_FALSE(s.printed);
    const worldBrick& p = a->bricks[1];
    EXPECT_EQ(p.gridX, 10);
    EXPECT_EQ(p.gridZ, -10);
    EXPECT_TRUE(p.halfY && p.halfZ);
    EXPECT_EQ(p.material, 2015u);
    EXPECT_FALSE(p.special);
    EXPECT_EQ(p.width, 1u);
    EXPECT_EQ(p.height, 255u);
    EXPECT_EQ(p.length, 2u);
    EXPECT_FALSE(p.colliding);
    EXPECT_TRUE(p.printed);
    EXPECT_EQ(p.printFaces, 8u);
    EXPECT_EQ(p.printName, std::string(63, 'p'));

    // Type 9 is an 8-bit count of 20-bit net ids.
    serverMessage removed = decoded({U(5, 9), U(8, 3), U(20, 1), U(20, 2), U(20, 1048575)});
    EXPECT_EQ(removed.get<removeBricks>()->netIds, (std::vector<uint32_t>{1, 2, 1048575}));

    // The update has no shape and takes print names of any length.
    std::string longName(200, 'q');
    // The update is the world form with no special bit and no size or type fields. The colliding
    // and printed bits follow the material directly. 8193 and 8191 decode to 1 and -1.
    serverMessage updated = decoded({U(5, 24), U(20, 42), U(8, 9), U(8, 8), U(8, 7), U(8, 6), U(14, 8193), B(0),
                                     U(16, 2), B(0), U(14, 8191), B(0), U(2, 2), U(4, 0), U(4, 9), B(0), B(1),
                                     U(6, 63), S(longName)});
    ASSERT_FALSE(updated.truncated);
    const worldBrick& u = updated.get<updateBrick>()->brick;
    EXPECT_EQ(u.netId, 42u);
    EXPECT_EQ(u.gridX, 1);
    EXPECT_EQ(u.gridZ, -1);
    EXPECT_EQ(u.material, 9u);
    EXPECT_FALSE(u.colliding);
    EXPECT_EQ(u.printName, longName);
}

TEST(serverMessages, aPayloadCutShortIsReportedAndUnknownTypesAreKept)
{
    // The count promises two bricks; one is there.
    serverMessage cut = decoded(layout{U(5, 5), U(8, 2)} + specialWorldBrick());
    EXPECT_TRUE(cut.truncated);
    EXPECT_FALSE(decoded(layout{U(5, 5), U(8, 1)} + specialWorldBrick()).truncated);

    // Type 25 keeps its number and the unknown flag, and gets an empty body.
    serverMessage odd = decoded({U(5, 25), U(8, 0xAA)});
    EXPECT_EQ(odd.type, 25u);
    EXPECT_TRUE(odd.unknown);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(odd.body));
}

TEST(serverMessages, snapshotEntriesOfEveryKind)
{
    // Each snapshot body starts with a 12-bit net id and an item bit. A non-item has position,
    // rotation and a player bit, which adds walking and head pitch. An item has a held bit: a held
    // item has a 12-bit holder, holstered and fired bits and no position, and a loose one has
    // position and rotation.
    zun::quaternion turn{0, 0.70710678, 0, 0.70710678};
    layout plain = layout{U(12, 1), B(0)} + floats({1, 2, 3}) + layout{Q(turn), B(0)};
    layout player = layout{U(12, 2), B(0)} + floats({4, 5, 6}) + layout{Q({}), B(1), B(1), F(1.5708f)};
    layout held = {U(12, 3), B(1), B(1), U(12, 2), B(1), B(0)};
    layout loose = layout{U(12, 4), B(1), B(0)} + floats({7, 8, 9}) + layout{Q({})};
    // A car is a 10-bit id, its position, speed and rotation, then a 5-bit wheel count. Each wheel
    // is a position, a rotation and the skidding bit.
    layout car = layout{U(10, 5)} + floats({10, 11, 12, 33}) + layout{Q({}), U(5, 2)} + floats({1, 0, 1}) +
                 layout{Q({}), B(1)} + floats({-1, 0, 1}) + layout{Q({}), B(0)};
    // A rope is a 12-bit id, an 8-bit node count and three floats per node.
    layout rope = layout{U(12, 6), U(8, 2)} + floats({0, 4, 0, 10, 4, 0});

    // After the type and 32-bit time come three sections, each with its own 8-bit count: four
    // bodies, one car and one rope.
    serverMessage m = decoded(layout{U(5, 7), U(32, 123456)} + layout{U(8, 4)} + plain + player + held + loose +
                              layout{U(8, 1)} + car + layout{U(8, 1)} + rope);
    ASSERT_FALSE(m.truncated);
    const auto* s = m.get<objectUpdates>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->serverTime, 123456u);
    ASSERT_EQ(s->bodies.size(), 4u);
    EXPECT_EQ(s->bodies[0].position, (vec3{1, 2, 3}));
    // The rotation is compared within 0.01 rather than exactly.
    EXPECT_NEAR(s->bodies[0].rotation.y, 0.7071, 0.01);
    EXPECT_FALSE(s->bodies[0].player);
    EXPECT_TRUE(s->bodies[1].player);
    EXPECT_TRUE(s->bodies[1].walking);
    EXPECT_EQ(s->bodies[1].headPitch, 1.5708f);
    EXPECT_TRUE(s->bodies[2].item && s->bodies[2].held);
    EXPECT_EQ(s->bodies[2].holder, 2u);
    EXPECT_TRUE(s->bodies[2].holstered);
    EXPECT_FALSE(s->bodies[2].fired);
    EXPECT_TRUE(s->bodies[3].item);
    EXPECT_FALSE(s->bodies[3].held);
    EXPECT_EQ(s->bodies[3].position, (vec3{7, 8, 9}));
    ASSERT_EQ(s->cars.size(), 1u);
    EXPECT_EQ(s->cars[0].carId, 5u);
    EXPECT_EQ(s->cars[0].speed, 33.0f);
    ASSERT_EQ(s->cars[0].wheels.size(), 2u);
    EXPECT_TRUE(s->cars[0].wheels[0].skidding);
    EXPECT_EQ(s->cars[0].wheels[1].position, (vec3{-1, 0, 1}));
    ASSERT_EQ(s->ropes.size(), 1u);
    EXPECT_EQ(s->ropes[0].ropeId, 6u);
    EXPECT_EQ(s->ropes[0].nodes.back(), (vec3{10, 4, 0}));
}

TEST(serverMessages, wrenchDialogFormsIncludingTheCarFormAtAnyOffset)
{
    // A set wheel bit gives the nine wheel floats. A clear one followed by a set steering bit
    // gives two floats and a final bit.
    serverMessage wheel = decoded(layout{U(5, 21), B(1)} + floats({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(wheel.get<wrenchDialog>()->form, wrenchForm::wheel);
    EXPECT_EQ(wheel.get<wrenchDialog>()->wheel, (wheelSettings{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    serverMessage steering = decoded(layout{U(5, 21), B(0), B(1)} + floats({30, 1}) + layout{B(0)});
    EXPECT_EQ(steering.get<wrenchDialog>()->form, wrenchForm::steering);
    EXPECT_EQ(steering.get<wrenchDialog>()->steering, (steeringSettings{30, 1, false}));

    // The brick form has the first flag set, 6- and 10-bit fields, a float and the name. A light
    // bit follows the name, then the light colour, a spot bit and the spot floats.
    layout spot = layout{U(5, 21), B(0), B(0), B(1), U(6, 5), U(10, 12), F(2), S("lamp"), B(1)} + floats({1, 0, 0}) +
                  layout{B(1)} + floats({0.7f, 3.14f, 6.2f});
    // The car form is the brick form named " " with nothing after the name. It is 72 bits, ending
    // on a byte boundary at offset 0, while at offsets 3 and 21 it does not.
    layout car = {U(5, 21), B(0), B(0), B(1), U(6, 3), U(10, 40), F(1.5f), S(" ")};
    layout unlitSpace = {U(5, 21), B(0), B(0), B(0), U(6, 0), U(10, 0), F(1), S(" "), B(0)};
    layout unlitNamed = {U(5, 21), B(0), B(0), B(0), U(6, 0), U(10, 0), F(1), S("x"), B(0)};
    // Server payloads follow a transport header that is not a whole number of bytes.
    for (unsigned offset : {0u, 3u, 21u}) {
        // Each form is decoded at each offset, so any reading that depends on where the payload
        // starts in a byte shows up as a failure under that offset.
        SCOPED_TRACE("offset " + std::to_string(offset));
        serverMessage s = decoded(spot, offset);
        const wrenchDialog* d = s.get<wrenchDialog>();
        EXPECT_EQ(d->form, wrenchForm::brick);
        EXPECT_EQ(d->brick, (brickSettings{true, 5, 12, 2, "lamp", lightSettings{{1, 0, 0}, true, 0.7f, 3.14f, 6.2f}}));
        EXPECT_FALSE(s.truncated);

        serverMessage c = decoded(car, offset);
        EXPECT_EQ(c.get<wrenchDialog>()->form, wrenchForm::car);
        EXPECT_EQ(c.get<wrenchDialog>()->brick, (brickSettings{true, 3, 40, 1.5f, " ", std::nullopt}));
        EXPECT_FALSE(c.truncated);

        EXPECT_EQ(decoded(unlitNamed, offset).get<wrenchDialog>()->form, wrenchForm::brick);
        EXPECT_FALSE(decoded(unlitNamed, offset).get<wrenchDialog>()->brick.light.has_value());
    }
    // On a byte boundary the light bit of a brick named " " still tells it from a car.
    EXPECT_EQ(decoded(unlitSpace).get<wrenchDialog>()->form, wrenchForm::brick);
}

TEST(serverMessages, soundsInTheirFourForms)
{
    // Type 20 has a 10-bit sound and a loop bit. The two non-loop forms are told apart by the next
    // bit: here it is set, giving pitch 1 and volume 0.5.
    serverMessage plain = decoded({U(5, 20), U(10, 3), B(0), B(1), F(1), F(0.5f)});
    const auto* p = plain.get<startSound>();
    EXPECT_EQ(p->form, soundForm::plain);
    EXPECT_EQ(p->sound, 3u);
    EXPECT_EQ(p->volume, 0.5f);

    // The positional form carries the position, then pitch 0.8 and volume 0.9.
    serverMessage placed = decoded(layout{U(5, 20), U(10, 4), B(0), B(0), B(0)} + floats({1, 2, 3, 0.8f, 0.9f}));
    EXPECT_EQ(placed.get<startSound>()->form, soundForm::positional);
    EXPECT_EQ(placed.get<startSound>()->position, (vec3{1, 2, 3}));
    EXPECT_EQ(placed.get<startSound>()->volume, 0.9f);
    EXPECT_FALSE(placed.truncated);

    // A loop has a 24-bit loop id and a pitch float, then a bit. When it is set, a 10-bit car id
    // follows; when it is clear, as in the next case, a position follows.
    serverMessage carLoop = decoded({U(5, 20), U(10, 5), B(1), U(24, 0xFFFFFF), F(2), B(1), U(10, 9)});
    EXPECT_EQ(carLoop.get<startSound>()->form, soundForm::carLoop);
    EXPECT_EQ(carLoop.get<startSound>()->loopId, 0xFFFFFFu);
    EXPECT_EQ(carLoop.get<startSound>()->carId, 9u);

    serverMessage loop = decoded(layout{U(5, 20), U(10, 6), B(1), U(24, 1), F(0.5f), B(0)} + floats({4, 5, 6}));
    EXPECT_EQ(loop.get<startSound>()->form, soundForm::positionalLoop);
    EXPECT_EQ(loop.get<startSound>()->pitch, 0.5f);
    EXPECT_EQ(loop.get<startSound>()->position, (vec3{4, 5, 6}));
}

TEST(serverMessages, typeDefinitionsAndObjectHeaders)
{
    // Each optional extra has a presence bit. extraA is absent, and extraB is present with the
    // byte 200.
    serverMessage item = decoded(layout{U(5, 17), U(10, 2), U(10, 7), B(0), B(1), U(8, 200), B(0), S("Gun")} +
                                 floats({0.1f, 0.2f, 0.3f}) + layout{S("icon.png")} + floats({1, 0, 0, 0}));
    const auto* i = item.get<defineItemType>();
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->modelTypeId, 7u);
    EXPECT_EQ(i->extraB, std::optional<uint8_t>(200));
    EXPECT_FALSE(i->extraA.has_value());
    EXPECT_EQ(i->displayName, "Gun");
    EXPECT_EQ(i->icon, "icon.png");
    EXPECT_EQ(i->heldRotation[0], 1.0f);
    EXPECT_FALSE(item.truncated);

    // Type 10 is a 10-bit car id, a 5-bit wheel count, then for each wheel four floats, nine
    // settings floats and a 20-bit type id. The brick's position is split: x and y floats, the
    // 10-bit car height and a bit, then the z float.
    serverMessage car = decoded(layout{U(5, 10), U(10, 3), U(5, 1)} + floats({0.5f, 1, 2, 3}) +
                                floats({400, 0.5f, 200, 0.7f, 100, 6, 10, 1.2f, 0.6f}) +
                                layout{U(20, 11), U(16, 1), U(8, 1), U(20, 0), U(8, 255), U(8, 255), U(8, 255),
                                       U(8, 255), F(1.5f), F(-2), U(10, 4), B(1), F(3), U(2, 1), U(4, 0), U(4, 3),
                                       B(0), U(8, 1), U(8, 3), U(8, 1)});
    const auto* c = car.get<defineBrickCar>();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->wheels.size(), 1u);
    // The description's own order: damping before friction.
    EXPECT_EQ(c->wheels[0].settings, (wheelSettings{400, 0.5f, 200, 0.7f, 100, 1.2f, 0.6f, 6, 10}));
    EXPECT_EQ(c->wheels[0].typeId, 11u);
    ASSERT_EQ(c->bricks.size(), 1u);
    EXPECT_EQ(c->bricks[0].carPosition, (vec3{1.5f, -2, 3}));
    EXPECT_EQ(c->bricks[0].carHeight, 4u);
    EXPECT_EQ(c->bricks[0].height, 3u);
    EXPECT_FALSE(car.truncated);

    // Type 8 is a 20-bit id, a bit, 16 bits, a 3-bit attachment and a 10-bit car id. Then come the
    // position, seven floats ending with the yaw velocity, and a closing bit.
    serverMessage light = decoded(layout{U(5, 8), U(20, 5), B(1), U(16, 0), U(3, 2), U(10, 9)} + floats({1, 2, 3}) +
                                  floats({1, 1, 0, 0, 0, 0, 0.5f}) + layout{B(0)});
    const auto* l = light.get<addOrRemoveLight>();
    EXPECT_EQ(l->attachment, 2u);
    EXPECT_EQ(l->carId, 9u);
    EXPECT_EQ(l->position, (vec3{1, 2, 3}));
    EXPECT_EQ(l->yawVel, 0.5f);
    EXPECT_FALSE(light.truncated);

    // Type 31 is a bit, a 20-bit id, 10 bits, the position and a bit. Then come a 2-bit
    // attachment, a 12-bit dynamic id and the node name.
    serverMessage emitter = decoded(layout{U(5, 31), B(1), U(20, 8), U(10, 1)} + floats({1, 0, 0}) +
                                    layout{B(1), U(2, 1), U(12, 40), S("Right_Hand")});
    const auto* e = emitter.get<addOrRemoveEmitter>();
    EXPECT_EQ(e->attachment, 1u);
    EXPECT_EQ(e->dynamicId, 40u);
    EXPECT_EQ(e->nodeName, "Right_Hand");
    EXPECT_FALSE(emitter.truncated);
}
