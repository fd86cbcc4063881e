/*
 * Reads and writes the record format of datagramScript.h. scriptWriter::add lays out exactly the
 * bytes that readScript takes apart, so recorded seeds replay record for record.
 */
#include "datagramScript.h"

namespace fuzz {

std::vector<scriptRecord> readScript(const uint8_t* data, std::size_t size)
{
    std::vector<scriptRecord> records;
    std::size_t at = 0;
    while (at < size) {
        uint8_t control = data[at++];
        std::size_t length = 0;
        // Length bytes past the end read as zero, so input that stops after a control byte still
        // gives one empty record.
        if (at < size)
            length = data[at++];
        if (at < size)
            length |= std::size_t(data[at++]) << 8;
        // A length beyond the input is cut to what remains.
        if (length > size - at)
            length = size - at;
        scriptRecord r;
        r.sender = control & 3u;
        r.run = (control & 4u) != 0;
        uint32_t step = control >> 3;
        // For example, step 31 advances 31 * 31 * 32 = 30752 ms.
        r.advanceMs = step * step * 32u;
        r.bytes = std::span<const uint8_t>(data + at, length);
        records.push_back(r);
        at += length;
    }
    return records;
}

void scriptWriter::add(unsigned sender, bool run, unsigned step, std::span<const uint8_t> payload)
{
    bytes.push_back(static_cast<char>((sender & 3u) | (run ? 4u : 0u) | ((step & 31u) << 3)));
    bytes.push_back(static_cast<char>(payload.size() & 0xFF));
    bytes.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
    bytes.append(reinterpret_cast<const char*>(payload.data()), payload.size());
}

void scriptWriter::add(unsigned sender, bool run, unsigned step, const std::string& payload)
{
    add(sender, run, step, {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
}

} // namespace fuzz
