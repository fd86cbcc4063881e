#pragma once
// Lua access for the operator's trusted players: the evaluation password's
// digest grants it, and goes again with every piece of code to run. The
// digest is as good as the password, and a holder can do anything the
// server's own account can: wrong digests are counted per connection and per
// address.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

class clientData;
class unifiedWorld;

namespace zun {
class packet;
}

inline constexpr unsigned luaAccessResultType = 11;
// The wrong digest that ends a connection.
inline constexpr int32_t wrongDigestsPerConnection = 3;
// Wrong digests from one address within the lock time lock it out until the
// lock time has passed since its last one.
inline constexpr std::size_t wrongDigestsPerAddress = 10;
inline constexpr uint32_t addressLockMs = 600000;
inline constexpr std::size_t maxTrackedAddresses = 1024;

// The recent wrong digests of each address.
class wrongDigestTable {
public:
    bool locked(const std::string& address, uint32_t now) const;
    void record(const std::string& address, uint32_t now);
    std::size_t size() const { return addresses.size(); }
    void clear() { addresses.clear(); }

private:
    // The newest failure times, oldest first; never more than the lock count.
    std::unordered_map<std::string, std::deque<uint32_t>> addresses;
    void forgetExpired(uint32_t now);
};

// The server's one table.
wrongDigestTable& wrongDigestsByAddress();

// The digest against `evalPassword`, in time that does not depend on where
// they differ; an empty expectation matches nothing.
bool digestMatches(const std::string& sent, const std::string& expected);

void handleLuaAccessRequest(unifiedWorld& world, clientData* client, zun::packet* message);
void handleEvalCode(unifiedWorld& world, clientData* client, zun::packet* message);
