/*
 * Runs a randomised ordering check of the server transport over a memoryNetwork, with one server
 * and one to three testClient receivers on loopback ports. The server map models the server's
 * objects. Each operation updates it and sends one reliable message that starts with an op and a
 * serial and carries topic marks (objects, aspect, creates, removes, sweeps, reference). tick
 * advances the scenario's clock, runs the transport and the receivers, and applies every arrival
 * to that receiver's model, where checkNames enforces the ordering rules and checkHeld bounds the
 * server's held messages. finish clears the faults, drains the links and compares each model with
 * the server. Failures are recorded rather than thrown, and only the first one is kept.
 */
#include "orderingScenario.h"

#include "messageTopic.h"

#include <algorithm>

namespace testclient {

namespace {

constexpr uint16_t serverPort = 20000;
// Receiver r listens on firstReceiverPort + r; setFaults and checkHeld rebuild the address the
// same way.
constexpr uint16_t firstReceiverPort = 3000;
constexpr uint32_t objectKind = 1;
// Aspects: the parts (all, or one as the aspect's part), and the form (the
// whole object: its parts and what it is attached to), in which it is made.
constexpr uint8_t partsAspect = 1;
constexpr uint8_t formAspect = 2;

enum class op : unsigned { make, form, batch, whole, part, remove, removeMany, sweep, nothing };
// Eight object bits cap object ids at 255; serials and lives share the 24-bit width.
constexpr unsigned opBits = 4, serialBits = 24, objectBits = 8, valueBits = 24;

uint64_t topicOf(unsigned object)
{
    return zun::topicObject(objectKind, object);
}

// Every message opens with the op and then the serial, which is the order apply reads them in.
zun::packet startMessage(op o, uint32_t serial)
{
    zun::packet p;
    p.writeUInt(static_cast<unsigned>(o), opBits);
    p.writeUInt(serial, serialBits);
    return p;
}

void writeState(zun::packet& p, const orderingScenario::objectState& state, uint32_t referenceLife)
{
    p.writeUInt(state.life, serialBits);
    for (uint32_t part : state.parts)
        p.writeUInt(part, valueBits);
    p.writeBit(state.reference.has_value());
    p.writeUInt(state.reference.value_or(0), objectBits);
    p.writeUInt(referenceLife, serialBits);
}

// The object's whole form, in which it is made (`op::make`) or restated.
zun::packet formMessage(op o, uint32_t serial, unsigned object, const orderingScenario::objectState& state,
                        uint32_t referenceLife)
{
    // Only a make is marked as creating. The reference's topic is attached so the transport sees
    // what the form depends on.
    zun::packet p = startMessage(o, serial);
    p.writeUInt(object, objectBits);
    writeState(p, state, referenceLife);
    p.topic.objects.add(topicOf(object));
    p.topic.aspect = formAspect;
    p.topic.creates = o == op::make;
    if (state.reference)
        p.topic.reference = topicOf(*state.reference);
    return p;
}

struct readForm {
    // The reference's life travels beside the state because objectState has no field for it.
    orderingScenario::objectState state;
    uint32_t referenceLife = 0;
};

readForm readState(zun::packet& p)
{
    readForm form;
    form.state.life = static_cast<uint32_t>(p.readUInt(serialBits));
    for (uint32_t& part : form.state.parts)
        part = static_cast<uint32_t>(p.readUInt(valueBits));
    bool referred = p.readBit();
    // Read even when the presence bit is clear, to keep the cursor in step with writeState.
    unsigned reference = static_cast<unsigned>(p.readUInt(objectBits));
    form.referenceLife = static_cast<uint32_t>(p.readUInt(serialBits));
    if (referred)
        form.state.reference = reference;
    return form;
}

} // namespace

networkFaults orderingScenario::faultProfile(unsigned profile)
{
    // Any number selects one of six profiles; profile 0 is the clean link that finish restores.
    switch (profile % 6) {
    case 0: return {};
    case 1: return {.loss = 0.05};
    case 2: return {.loss = 0.2, .duplicate = 0.05, .reorder = 0.1, .delayMs = 30, .jitterMs = 60};
    case 3: return {.delayMs = 300, .jitterMs = 20};
    case 4: return {.duplicate = 0.2, .reorder = 0.3, .delayMs = 5, .jitterMs = 40};
    default: return {.loss = 0.03, .delayMs = 150, .jitterMs = 150};
    }
}

orderingScenario::orderingScenario(unsigned receiverCount, uint64_t seed) : net(seed)
{
    // The clock starts at 1000 and not at 0.
    clock.now = 1000;
    clock.steady = 1000;
    transport = std::make_unique<zun::server>(zun::networkingPreferences{}, net.open(loopbackAddress(serverPort)));
    // Every client that connects is admitted at once.
    transport->connectCallback = [](zun::server* s, zun::serverClientHandle* c) { s->admit(c); };
    receiverCount = std::clamp(receiverCount, 1u, 3u);
    for (unsigned i = 0; i < receiverCount; ++i) {
        auto client = std::make_unique<testClient>(net.open(loopbackAddress(static_cast<uint16_t>(firstReceiverPort + i))),
                                                   loopbackAddress(serverPort));
        client->keepAliveMs = 1000;
        // Each receiver gets one server run and one pump to finish connecting; if that is not
        // enough, a failure is recorded and setup carries on.
        client->requestConnection();
        transport->run();
        client->pump();
        if (client->state != connectionState::connected)
            fail("a receiver could not connect");
        receivers.push_back(std::move(client));
    }
    models.resize(receiverCount);
    delivered.resize(receiverCount);
    removedAt.resize(receiverCount);
    sweptAt.resize(receiverCount, 0);
    spanningRemovals.resize(receiverCount, 0);
}

orderingScenario::~orderingScenario() = default;

void orderingScenario::fail(const std::string& what)
{
    // Later failures are dropped, so the report names the first thing that broke.
    if (firstFailure.empty())
        firstFailure = what;
}

void orderingScenario::send(zun::packet& message)
{
    transport->send(&message, true);
}

void orderingScenario::forget(unsigned object)
{
    // The madeInLife entry for a life is erased only when the last object of that life goes. For
    // example, a batch of three: after two removals the entry stays, and the third removal erases
    // it.
    auto it = server.find(object);
    if (it == server.end())
        return;
    auto made = madeInLife.find(it->second.life);
    bool lifeGoes = std::none_of(server.begin(), server.end(), [&](const auto& o) {
        return o.first != object && o.second.life == it->second.life;
    });
    if (lifeGoes && made != madeInLife.end())
        madeInLife.erase(made);
    server.erase(it);
}

void orderingScenario::make(unsigned object, uint32_t value, std::optional<unsigned> reference)
{
    object %= objectPool;
    // Every call sends one message: an object that already exists is restated instead of made.
    if (server.count(object)) {
        restateWhole(object, value);
        return;
    }
    // A self-reference or a reference to an absent object is dropped, so the new object refers to
    // nothing.
    if (reference && (*reference == object || !server.count(*reference)))
        reference.reset();
    objectState state;
    state.parts.fill(value);
    state.reference = reference;
    // A make's serial is its life, and that life is new.
    state.life = ++nextSerial;
    zun::packet p = formMessage(op::make, state.life, object, state, reference ? server[*reference].life : 0);
    server[object] = state;
    madeInLife[state.life] = 1;
    send(p);
}

void orderingScenario::makeBatch(unsigned first, unsigned count, uint32_t value)
{
    first %= objectPool;
    // The count is clamped so the range stays inside the pool.
    count = std::clamp(count, 1u, objectPool - first);
    std::vector<unsigned> made;
    // Stops at the first object that already exists. For example, first 5, count 4 and object 7
    // present make only 5 and 6.
    for (unsigned o = first; o < first + count && !server.count(o); ++o)
        made.push_back(o);
    if (made.empty()) {
        restateWhole(first, value);
        return;
    }
    zun::packet p = startMessage(op::batch, ++nextSerial);
    p.writeUInt(made.front(), objectBits);
    p.writeUInt(made.size(), objectBits);
    p.writeUInt(value, valueBits);
    for (unsigned o : made) {
        server[o].parts.fill(value);
        // Every object of the batch shares one life, equal to the message's serial; apply relies
        // on this.
        server[o].life = nextSerial;
        p.topic.objects.add(topicOf(o));
    }
    madeInLife[nextSerial] = static_cast<unsigned>(made.size());
    p.topic.creates = true;
    send(p);
}

void orderingScenario::restateWhole(unsigned object, uint32_t value)
{
    restateParts(object, std::nullopt, value);
}

void orderingScenario::restatePart(unsigned object, unsigned part, uint32_t value)
{
    restateParts(object, part % partCount, value);
}

void orderingScenario::restateParts(unsigned object, std::optional<unsigned> part, uint32_t value)
{
    object %= objectPool;
    // An absent object is made instead, so an update never names something the server lacks.
    if (!server.count(object)) {
        make(object, value, std::nullopt);
        return;
    }
    zun::packet p = startMessage(part ? op::part : op::whole, ++nextSerial);
    p.writeUInt(object, objectBits);
    // The object's current life is sent, so a receiver can check it holds the same life.
    p.writeUInt(server[object].life, serialBits);
    if (part)
        p.writeUInt(*part, 2);
    p.writeUInt(value, valueBits);
    p.topic.objects.add(topicOf(object));
    p.topic.aspect = partsAspect;
    // 0 marks the whole parts aspect; a single part is marked as part + 1.
    p.topic.aspectPart = part ? *part + 1 : 0;
    if (part)
        server[object].parts[*part] = value;
    else
        server[object].parts.fill(value);
    send(p);
}

void orderingScenario::refer(unsigned object, std::optional<unsigned> reference)
{
    object %= objectPool;
    if (!server.count(object)) {
        make(object, nextSerial, reference);
        return;
    }
    // The reference is reduced into the pool before checking. A reference to the object itself or
    // to an absent object becomes a detach.
    if (reference && (*reference % objectPool == object || !server.count(*reference % objectPool)))
        reference.reset();
    if (reference)
        *reference %= objectPool;
    objectState& state = server[object];
    state.reference = reference;
    zun::packet p = formMessage(op::form, ++nextSerial, object, state, reference ? server[*reference].life : 0);
    send(p);
}

void orderingScenario::detachOrRemoveReferrers(const std::set<unsigned>& going, bool detach)
{
    removing.insert(going.begin(), going.end());
    std::vector<unsigned> referrers;
    // The referrers are collected first because refer and remove change the server map.
    for (const auto& [object, state] : server)
        if (!removing.count(object) && state.reference && going.count(*state.reference))
            referrers.push_back(object);
    for (unsigned referrer : referrers) {
        // A nested removal may already have taken this referrer.
        if (!server.count(referrer) || removing.count(referrer))
            continue;
        if (detach)
            refer(referrer, std::nullopt);
        else
            remove(referrer, detach);
    }
}

void orderingScenario::remove(unsigned object, bool detach)
{
    object %= objectPool;
    // An absent object is made instead.
    if (!server.count(object)) {
        make(object, nextSerial, std::nullopt);
        return;
    }
    // Referrers are dealt with first, so their messages get earlier serials than this removal.
    detachOrRemoveReferrers({object}, detach);
    zun::packet p = startMessage(op::remove, ++nextSerial);
    p.writeUInt(object, objectBits);
    p.writeUInt(server[object].life, serialBits);
    p.topic.objects.add(topicOf(object));
    p.topic.removes = true;
    forget(object);
    removing.erase(object);
    send(p);
}

void orderingScenario::removeMany(const std::vector<unsigned>& chosen, bool detach)
{
    std::set<unsigned> going;
    for (unsigned o : chosen)
        if (server.count(o % objectPool))
            going.insert(o % objectPool);
    if (going.empty())
        return;
    detachOrRemoveReferrers(going, detach);
    // Those removed as referrers meanwhile are not named again.
    std::erase_if(going, [&](unsigned o) { return !server.count(o); });
    if (going.empty()) {
        removing.clear();
        return;
    }
    zun::packet p = startMessage(op::removeMany, ++nextSerial);
    p.writeUInt(going.size(), objectBits);
    // In no order of ids, as the world's removals come.
    std::vector<unsigned> order(going.rbegin(), going.rend());
    std::set<uint32_t> lives;
    for (unsigned o : order) {
        p.writeUInt(o, objectBits);
        p.writeUInt(server[o].life, serialBits);
        lives.insert(server[o].life);
        p.topic.objects.add(topicOf(o));
        forget(o);
        removing.erase(o);
    }
    p.topic.removes = true;
    // A removal that spans several lives loosens every receiver's held bound by two until that
    // receiver has nothing waiting.
    if (lives.size() > 1)
        for (std::size_t& spanning : spanningRemovals)
            ++spanning;
    send(p);
}

void orderingScenario::removeSplit(unsigned object, unsigned pattern)
{
    object %= objectPool;
    auto it = server.find(object);
    if (it == server.end()) {
        make(object, nextSerial, std::nullopt);
        return;
    }
    std::vector<unsigned> batch;
    // Gathers every object sharing the target's life, which is its whole batch, in ascending id
    // order.
    for (const auto& [o, state] : server)
        if (state.life == it->second.life)
            batch.push_back(o);
    std::vector<std::vector<unsigned>> pieces;
    // Pattern mod 4 chooses the split: 0 one at a time ascending, 1 one at a time descending, 2 in
    // pairs, 3 the first alone and then the rest. Bit 4 detaches referrers and bit 8 ticks between
    // pieces; pattern 14, for example, means pairs, detaching, with ticks.
    switch (pattern % 4) {
    case 0:
        for (unsigned o : batch)
            pieces.push_back({o});
        break;
    case 1:
        for (auto o = batch.rbegin(); o != batch.rend(); ++o)
            pieces.push_back({*o});
        break;
    case 2:
        for (std::size_t i = 0; i < batch.size(); i += 2)
            pieces.push_back(std::vector<unsigned>(batch.begin() + std::ptrdiff_t(i),
                                                   batch.begin() + std::ptrdiff_t(std::min(i + 2, batch.size()))));
        break;
    default:
        pieces.push_back({batch.front()});
        if (batch.size() > 1)
            pieces.push_back(std::vector<unsigned>(batch.begin() + 1, batch.end()));
        break;
    }
    const bool detach = pattern & 4;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && (pattern & 8))
            tick();
        if (pieces[i].size() == 1)
            remove(pieces[i].front(), detach);
        else
            removeMany(pieces[i], detach);
    }
}

void orderingScenario::paintAll(unsigned part, uint32_t value)
{
    std::vector<unsigned> there;
    for (const auto& entry : server)
        there.push_back(entry.first);
    // One message per object present.
    for (unsigned o : there)
        restatePart(o, part, value);
}

void orderingScenario::removeAll()
{
    zun::packet p = startMessage(op::sweep, ++nextSerial);
    // The sweep's topic spans the whole pool, whatever is present.
    p.topic.objects.addRun(topicOf(0), objectPool);
    p.topic.removes = true;
    p.topic.sweeps = true;
    server.clear();
    madeInLife.clear();
    send(p);
}

void orderingScenario::aboutNothing()
{
    // A message that names no objects.
    zun::packet p = startMessage(op::nothing, ++nextSerial);
    send(p);
}

void orderingScenario::advance(uint32_t ms)
{
    clock.advance(ms);
}

void orderingScenario::setFaults(unsigned direction, unsigned profile)
{
    networkFaults faults = faultProfile(profile);
    // The direction is taken mod receivers + 1: 0 sets faults on datagrams to the server, d on
    // datagrams to receiver d - 1. With two receivers, direction 4 gives 1, so receiver 0.
    if (direction % (receivers.size() + 1) == 0)
        net.setFaults(loopbackAddress(serverPort), faults);
    else
        net.setFaults(loopbackAddress(static_cast<uint16_t>(firstReceiverPort + direction % (receivers.size() + 1) - 1)),
                      faults);
}

void orderingScenario::tick(unsigned runs)
{
    for (unsigned i = 0; i < runs; ++i) {
        // Each run advances the clock by 20 ms. The transport runs before the receivers pump, so
        // replies sent in this run are handled in it.
        clock.advance(20);
        transport->run();
        for (auto& receiver : receivers)
            receiver->pump();
        receiveAll();
        checkHeld();
    }
}

std::size_t orderingScenario::heldBound(unsigned receiver) const
{
    // The bound is 2 * objectPool + 4, plus 2 per spanning removal, plus partCount + 2 per object
    // present, plus the made-but-gone count of each life still present. For example, one batch
    // life that made 3 with 2 left adds 2 * (partCount + 2) + 1.
    std::size_t bound = 2 * objectPool + 4 + 2 * spanningRemovals[receiver];
    std::map<uint32_t, unsigned> thereOfLife;
    for (const auto& [object, state] : server) {
        bound += partCount + 2;
        ++thereOfLife[state.life];
    }
    for (const auto& [life, there] : thereOfLife) {
        auto made = madeInLife.find(life);
        if (made != madeInLife.end() && made->second > there)
            bound += made->second - there;
    }
    return bound;
}

void orderingScenario::checkHeld()
{
    for (unsigned r = 0; r < receivers.size(); ++r) {
        const zun::serverClientHandle* handle =
            transport->clientAt(loopbackAddress(static_cast<uint16_t>(firstReceiverPort + r)));
        if (!handle)
            continue;
        // The spanning allowance lasts only until the receiver's link has nothing waiting.
        if (handle->waitingCount() == 0)
            spanningRemovals[r] = 0;
        const std::size_t bound = heldBound(r);
        // mostHeld and leastSpare record how close a run came to the bound.
        mostHeld = std::max(mostHeld, handle->heldCount);
        if (handle->heldCount > bound)
            fail("held messages past " + std::to_string(bound) + ": " + std::to_string(handle->heldCount));
        else
            leastSpare = std::min(leastSpare, bound - handle->heldCount);
    }
}

void orderingScenario::receiveAll()
{
    for (unsigned r = 0; r < receivers.size(); ++r) {
        testClient& receiver = *receivers[r];
        // The failure is recorded, but the inbox is still drained.
        if (receiver.state != connectionState::connected)
            fail("a receiver was dropped");
        for (; !receiver.inbox.empty(); receiver.inbox.pop_front())
            apply(r, *receiver.inbox.front());
    }
}

void orderingScenario::checkNames(unsigned receiver, unsigned object, uint32_t life, uint32_t serial, naming how,
                                   const char* what)
{
    const objects& model = models[receiver];
    auto removed = removedAt[receiver].find(object);
    // The later of the receiver's last sweep and the last removal of this object. A message with a
    // lower serial was sent before that removal but arrived after it; for example, removal 40
    // followed by update 38.
    uint32_t lastGone = std::max(sweptAt[receiver], removed == removedAt[receiver].end() ? 0u : removed->second);
    auto held = model.find(object);
    std::string about = std::string(what) + " of object " + std::to_string(object) + " in life " + std::to_string(life);
    if (serial < lastGone)
        fail(about + " sent before its removal arrived after it");
    else if (how == naming::making && held != model.end())
        fail(about + " arrived where the receiver holds it (life " + std::to_string(held->second.life) + ")");
    else if (how == naming::holding && held == model.end())
        fail(about + " arrived where the receiver does not hold it");
    else if (how != naming::making && held != model.end() && held->second.life != life)
        fail(about + " arrived where the receiver holds life " + std::to_string(held->second.life));
}

void orderingScenario::apply(unsigned receiver, zun::packet& message)
{
    objects& model = models[receiver];
    auto o = static_cast<op>(message.readUInt(opBits));
    uint32_t serial = static_cast<uint32_t>(message.readUInt(serialBits));
    // Taken before the checks, so only the first failure gets the receiver and message appended.
    const bool clean = firstFailure.empty();
    // Each serial may reach a given receiver only once.
    if (!delivered[receiver].insert(serial).second)
        fail("message " + std::to_string(serial) + " handed on twice");
    auto gone = [&](unsigned object) {
        model.erase(object);
        removedAt[receiver][object] = serial;
    };
    auto readObject = [&message] { return static_cast<unsigned>(message.readUInt(objectBits)); };
    auto readLife = [&message] { return static_cast<uint32_t>(message.readUInt(serialBits)); };
    switch (o) {
    case op::make:
    case op::form: {
        unsigned object = readObject();
        readForm form = readState(message);
        checkNames(receiver, object, form.state.life, serial, o == op::make ? naming::making : naming::form,
                   o == op::make ? "a making" : "a form");
        if (form.state.reference)
            checkNames(receiver, *form.state.reference, form.referenceLife, serial, naming::holding, "a reference");
        model[object] = form.state;
        break;
    }
    case op::batch: {
        unsigned first = readObject();
        unsigned count = readObject();
        uint32_t value = static_cast<uint32_t>(message.readUInt(valueBits));
        for (unsigned object = first; object < first + count; ++object) {
            checkNames(receiver, object, serial, serial, naming::making, "a batch");
            model[object] = {};
            model[object].parts.fill(value);
            // A batch's life is its serial, as makeBatch set it.
            model[object].life = serial;
        }
        break;
    }
    case op::whole:
    case op::part: {
        unsigned object = readObject();
        uint32_t life = readLife();
        unsigned part = o == op::part ? static_cast<unsigned>(message.readUInt(2)) : 0;
        uint32_t value = static_cast<uint32_t>(message.readUInt(valueBits));
        checkNames(receiver, object, life, serial, naming::holding, "an update");
        // An update to an object the receiver lacks is checked and then ignored.
        if (!model.count(object))
            break;
        if (o == op::whole)
            model[object].parts.fill(value);
        else if (part < partCount)
            model[object].parts[part] = value;
        break;
    }
    case op::remove: {
        unsigned object = readObject();
        checkNames(receiver, object, readLife(), serial, naming::holding, "a removal");
        // The removal serial is recorded even if the object was absent, so later stale messages
        // are caught.
        gone(object);
        break;
    }
    case op::removeMany: {
        unsigned count = readObject();
        for (unsigned i = 0; i < count; ++i) {
            unsigned object = readObject();
            checkNames(receiver, object, readLife(), serial, naming::holding, "a removal of many");
            gone(object);
        }
        break;
    }
    case op::sweep:
        model.clear();
        sweptAt[receiver] = serial;
        break;
    case op::nothing:
        break;
    }
    if (clean && !firstFailure.empty())
        firstFailure += " (receiver " + std::to_string(receiver) + ", message " + std::to_string(serial) + ")";
}

void orderingScenario::finish()
{
    // Restores profile 0, a clean link, in every direction.
    for (unsigned d = 0; d <= receivers.size(); ++d)
        setFaults(d, 0);
    auto quiet = [&] {
        // Quiet means no client slot has messages waiting or packets queued.
        for (const zun::serverClientHandle* handle : transport->clientSlots)
            if (handle && (handle->waitingCount() > 0 || !handle->queuedPackets.empty()))
                return false;
        return true;
    };
    // Long enough for a datagram at the longest backed-off resend.
    for (int t = 0; t < 3000 && !quiet(); ++t)
        tick();
    // Extra runs let the last arrivals in and be applied before the checks.
    tick(20);
    if (!quiet())
        fail("messages still wait on clean links");
    for (const zun::serverClientHandle* handle : transport->clientSlots)
        if (handle && handle->heldCount > 0)
            fail("messages still held on quiet links");
    // Each model must end up identical to the server's objects.
    for (unsigned r = 0; r < receivers.size(); ++r)
        if (models[r] != server)
            fail("receiver " + std::to_string(r) + " holds other objects than the server");
}

} // namespace testclient
