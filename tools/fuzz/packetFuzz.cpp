// The bit packet's reader on a received datagram. The input is a count n,
// n operation bytes (the top 3 bits pick the operation, the low 5 its
// parameter) and the datagram. Every read either yields exactly the
// datagram's bits at the cursor and moves past them, or fails with a zero
// result and an unmoved cursor; a read that lies within the received bytes
// never fails.

#include "clientMessageSeeds.h"
#include "fuzzSupport.h"
#include "packet.h"

#include <cstring>

namespace {

// Bit `i` of the datagram; zero past its end.
uint64_t bitsAt(const uint8_t* bytes, std::size_t length, uint64_t first, unsigned count)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        uint64_t at = first + i;
        if (at / 8 < length && ((bytes[at / 8] >> (at % 8)) & 1))
            value |= uint64_t(1) << i;
    }
    return value;
}

enum class readKind { number, bit, character };

// One read of `bits` bits, checked against the datagram.
void checkedRead(zun::packet& p, const uint8_t* bytes, std::size_t length, unsigned bits, readKind kind)
{
    unsigned before = p.getStreamPos();
    p.lastError = zun::noError;
    uint64_t value = kind == readKind::character ? p.readUChar()
                     : kind == readKind::bit     ? uint64_t(p.readBit())
                                                 : p.readUInt(static_cast<unsigned char>(bits));
    if (p.lastError != zun::noError) {
        fuzz::require(value == 0, "a failed read yields zero");
        fuzz::require(p.getStreamPos() == before, "a failed read leaves the cursor");
        fuzz::require(bits > zun::zunNET_MaxFieldBits || uint64_t(before) + bits > uint64_t(length) * 8,
                      "every received bit can be read");
        return;
    }
    fuzz::require(bits <= zun::zunNET_MaxFieldBits, "a read wider than 64 bits fails");
    fuzz::require(p.getStreamPos() == before + bits, "a read moves past its bits");
    fuzz::require(value == bitsAt(bytes, length, before, bits), "a read yields the datagram's bits");
}

// Reads that take apart a login message: type, version, name, colour.
std::string loginReads()
{
    return {char(0x04), char(0x20 | 0), char(0xC0), char(0x80), char(0x80), char(0x80), char(0x40)};
}

} // namespace

void fuzz::writeSeeds(const fuzz::seedWriter& seeds)
{
    // Per message: its type, then a string and floats; then near its end.
    std::string generic = {char(0x04), char(0xC0), char(0x80), char(0x80), char(0xE0 | 3), char(0x08),
                           char(0x40),  char(0x60), char(0xE0 | 20), char(0xA0 | 1), char(0x3F)};
    for (const auto& [name, message] : fuzz::everyClientMessage()) {
        std::string ops = name.rfind("guest", 0) == 0 ? loginReads() + generic : generic;
        seeds.add(name, std::string(1, char(ops.size())) + ops + fuzz::wireBytes(message));
    }
    seeds.add("empty", std::string(1, char(generic.size())) + generic);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::size_t opCount = std::min<std::size_t>(data[0], size - 1);
    const uint8_t* ops = data + 1;
    const uint8_t* bytes = ops + opCount;
    std::size_t length = size - 1 - opCount;

    zun::packet p(bytes, static_cast<unsigned>(length));
    for (std::size_t i = 0; i < opCount; ++i) {
        unsigned param = ops[i] & 31u;
        switch (ops[i] >> 5) {
        case 0:
            checkedRead(p, bytes, length, param, readKind::number);
            break;
        case 1:
            checkedRead(p, bytes, length, 32 + param, readKind::number);
            break;
        case 2:
            checkedRead(p, bytes, length, 1, readKind::bit);
            break;
        case 3:
            checkedRead(p, bytes, length, 8, readKind::character);
            break;
        case 4:
            p.readFloat();
            break;
        case 5:
            // 64 and the widths no read may take.
            checkedRead(p, bytes, length, 64 + param * 6, readKind::number);
            break;
        case 6: {
            zun::lengthPrefixedString text = p.readString();
            fuzz::require(text.getLength() <= 16383, "a wire string holds at most 16,383 characters");
            break;
        }
        default:
            // Seek to `param` bits before the datagram's end, or move by -8..7.
            if (param < 16)
                p.seek(static_cast<unsigned>(length * 8 > param ? length * 8 - param : 0));
            else
                p.move(static_cast<int>(param) - 24);
            break;
        }
    }
    return 0;
}
