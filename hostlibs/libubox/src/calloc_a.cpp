// calloc_a(): one zeroed allocation carved into several aligned pieces.
extern "C" {
#include <libubox/utils.h>
}

#include "c_edge.h"

#include <cstdarg>
#include <cstddef>
#include <cstdlib>

namespace
{

// Every piece is aligned for any object type.
constexpr size_t kPieceAlign = alignof(std::max_align_t);

size_t aligned(size_t n)
{
    return (n + kPieceAlign - 1) & ~(kPieceAlign - 1);
}

// The arguments after the first piece's length: (void **where, size_t len)
// pairs, ended by a null `where`.

size_t total_size(size_t first, va_list pieces)
{
    size_t total = aligned(first);
    while (va_arg(pieces, void **))
        total += aligned(va_arg(pieces, size_t));
    return total;
}

void hand_out(char *block, size_t first, va_list pieces)
{
    size_t at = aligned(first);
    while (void **where = va_arg(pieces, void **)) {
        *where = block + at;
        at += aligned(va_arg(pieces, size_t));
    }
}

} // namespace

// The first piece is what is returned (and what free() takes).
extern "C" void *__calloc_a(size_t len, ...)
{
    va_list args;
    va_start(args, len);
    size_t total = total_size(len, args);
    va_end(args);

    auto *block = static_cast<char *>(
        ubox::at_c_edge<void *>(nullptr, [&] { return std::calloc(1, total ? total : 1); }));
    if (!block)
        return nullptr;
    va_start(args, len);
    hand_out(block, len, args);
    va_end(args);
    return block;
}
