/*
 * Builds the six bytes of a Modbus read request and checks the answer against the same block.
 * read_function ties the two together: the answer must carry that function code, or the same code
 * with the exception flag set. The answer's data becomes one word per register or one word per
 * bit.
 */
#include "read_request.h"

#include <modbus/modbus.h>

namespace regwatch
{

namespace
{

constexpr uint8_t kExceptionFlag = 0x80;

// Codes from MODBUS_EXCEPTION_ILLEGAL_FUNCTION up to but not including MODBUS_EXCEPTION_MAX map
// onto libmodbus's numbering above MODBUS_ENOBASE, except MODBUS_EXCEPTION_NOT_DEFINED. Any other
// code, 0 for example, gives EMBBADEXC.
int exception_error(uint8_t code)
{
    const bool defined = code >= MODBUS_EXCEPTION_ILLEGAL_FUNCTION && code < MODBUS_EXCEPTION_MAX &&
                         code != MODBUS_EXCEPTION_NOT_DEFINED;
    return defined ? MODBUS_ENOBASE + code : EMBBADEXC;
}

} // namespace

uint8_t read_function(RegisterKind kind)
{
    switch (kind) {
    case RegisterKind::coil:
        return 0x01;
    case RegisterKind::discrete_input:
        return 0x02;
    case RegisterKind::holding:
        return 0x03;
    default:
        return 0x04;
    }
}

void build_read_request(const ReadBlock &block, int unit, uint8_t (&request)[kReadRequestSize])
{
    // Start and count go out high byte first, so a start of 0x0100 becomes the bytes 0x01 and
    // 0x00.
    const auto count = static_cast<uint16_t>(block.count);
    request[0] = static_cast<uint8_t>(unit);
    request[1] = read_function(block.kind);
    request[2] = static_cast<uint8_t>(block.start >> 8);
    request[3] = static_cast<uint8_t>(block.start & 0xff);
    request[4] = static_cast<uint8_t>(count >> 8);
    request[5] = static_cast<uint8_t>(count & 0xff);
}

int parse_read_reply(const ReadBlock &block, int unit, std::span<const uint8_t> adu,
                     std::size_t header, std::size_t checksum, std::vector<uint16_t> &words)
{
    // The first check lets adu[header - 1] be read. The +2 makes sure pdu[0] and pdu[1] exist
    // before the exception test reads them.
    if (header == 0 || adu.size() < header + checksum + 2)
        return EMBBADDATA;
    if (adu[header - 1] != static_cast<uint8_t>(unit))
        return EMBBADSLAVE;
    const std::span<const uint8_t> pdu = adu.subspan(header, adu.size() - header - checksum);
    const uint8_t function = read_function(block.kind);
    if (pdu[0] == (function | kExceptionFlag))
        return exception_error(pdu[1]);
    const bool bits = is_bit_table(block.kind);
    const std::size_t count = static_cast<std::size_t>(block.count);
    // Bits are packed eight to a byte, so 10 coils need 2 bytes. Registers take two bytes each, so
    // 10 registers need 20.
    const std::size_t bytes = bits ? (count + 7) / 8 : 2 * count;
    if (pdu[0] != function || pdu[1] != bytes || pdu.size() != 2 + bytes)
        return EMBBADDATA;
    const std::span<const uint8_t> data = pdu.subspan(2);
    words.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i)
        words[i] = bits ? (data[i / 8] >> (i % 8)) & 1
                        : static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
    return 0;
}

} // namespace regwatch
