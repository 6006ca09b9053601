// calloc_a(): one zeroed allocation carved into several aligned pieces.
extern "C" {
#include <libubox/utils.h>
}

#include <cstdarg>
#include <cstdlib>

namespace
{

constexpr size_t kPieceAlign = sizeof(void *);

size_t aligned(size_t n)
{
    return (n + kPieceAlign - 1) & ~(kPieceAlign - 1);
}

} // namespace

// Arguments: the first piece's length, then (void **where, size_t len) pairs,
// ended by a null `where`. The first piece is what is returned (and freed).
extern "C" void *__calloc_a(size_t len, ...)
{
    va_list args;
    size_t total = aligned(len);
    va_start(args, len);
    while (void **where = va_arg(args, void **)) {
        total += aligned(va_arg(args, size_t));
        (void)where;
    }
    va_end(args);

    auto *block = static_cast<char *>(std::calloc(1, total ? total : 1));
    if (!block)
        return nullptr;

    size_t at = aligned(len);
    va_start(args, len);
    while (void **where = va_arg(args, void **)) {
        *where = block + at;
        at += aligned(va_arg(args, size_t));
    }
    va_end(args);
    return block;
}
