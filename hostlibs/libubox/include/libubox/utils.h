/*
 * libubox/utils.h - small shared helpers: byte order, array length,
 * compile-time checks, attribute shorthands, bit sets and calloc_a().
 */
#ifndef UBOX_UTILS_H_INCLUDED
#define UBOX_UTILS_H_INCLUDED

#include <stdbool.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

/* --- attributes and checks --- */

#ifndef __packed
#define __packed __attribute__((packed))
#endif
#ifndef __hidden
#define __hidden __attribute__((visibility("hidden")))
#endif

#ifndef ARRAY_SIZE
#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))
#endif

/* Refuses to compile when cond is true (a char array of size -1). */
#define __BUILD_BUG_ON(cond) ((void)sizeof(char[(cond) ? -1 : 1]))
#define BUILD_BUG_ON(cond) __BUILD_BUG_ON(cond)

/* --- byte order --- */

/* Swaps usable in constant expressions, built up from the 16-bit one. */
#define __constant_swap16(x) ((uint16_t)(((uint16_t)(x) << 8) | ((uint16_t)(x) >> 8)))
#define __constant_swap32(x)                                                                       \
    ((uint32_t)(((uint32_t)__constant_swap16((uint32_t)(x)&0xffffu) << 16) |                       \
                __constant_swap16((uint32_t)(x) >> 16)))
#define __constant_swap64(x)                                                                       \
    ((uint64_t)(((uint64_t)__constant_swap32((uint64_t)(x)&0xffffffffu) << 32) |                   \
                __constant_swap32((uint64_t)(x) >> 32)))

#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define cpu_to_be16(x) ((uint16_t)(x))
#define cpu_to_be32(x) ((uint32_t)(x))
#define cpu_to_be64(x) ((uint64_t)(x))
#define cpu_to_le16(x) __builtin_bswap16((uint16_t)(x))
#define cpu_to_le32(x) __builtin_bswap32((uint32_t)(x))
#define cpu_to_le64(x) __builtin_bswap64((uint64_t)(x))
#else
#define cpu_to_be16(x) __builtin_bswap16((uint16_t)(x))
#define cpu_to_be32(x) __builtin_bswap32((uint32_t)(x))
#define cpu_to_be64(x) __builtin_bswap64((uint64_t)(x))
#define cpu_to_le16(x) ((uint16_t)(x))
#define cpu_to_le32(x) ((uint32_t)(x))
#define cpu_to_le64(x) ((uint64_t)(x))
#endif

/* Converting back is the same operation. */
#define be16_to_cpu(x) cpu_to_be16(x)
#define be32_to_cpu(x) cpu_to_be32(x)
#define be64_to_cpu(x) cpu_to_be64(x)
#define le16_to_cpu(x) cpu_to_le16(x)
#define le32_to_cpu(x) cpu_to_le32(x)
#define le64_to_cpu(x) cpu_to_le64(x)

/* --- bit sets in arrays of unsigned long --- */

#define BITS_PER_LONG (8 * sizeof(unsigned long))
/* Number of longs needed for n bits. */
#define BITFIELD_SIZE(n) (((n) + BITS_PER_LONG - 1) / BITS_PER_LONG)

static inline unsigned long __bitfield_mask(int bit)
{
    return 1UL << ((unsigned int)bit % BITS_PER_LONG);
}

static inline void bitfield_set(unsigned long *bits, int bit)
{
    bits[(unsigned int)bit / BITS_PER_LONG] |= __bitfield_mask(bit);
}

static inline void bitfield_clear(unsigned long *bits, int bit)
{
    bits[(unsigned int)bit / BITS_PER_LONG] &= ~__bitfield_mask(bit);
}

static inline bool bitfield_test(unsigned long *bits, int bit)
{
    return (bits[(unsigned int)bit / BITS_PER_LONG] & __bitfield_mask(bit)) != 0;
}

/* --- calloc_a --- */

/*
 * One zeroed allocation holding several objects, each aligned for pointers:
 *
 *     struct thing *t = calloc_a(sizeof(*t), &name, name_len + 1, &tab, tab_len);
 *
 * returns the first object and stores the address of each further one in the
 * given location (lengths are size_t). A single free() of the result releases
 * them all. NULL when out of memory.
 */
void *__calloc_a(size_t len, ...);
#define calloc_a(len, ...) __calloc_a(len, ##__VA_ARGS__, NULL)

#endif /* UBOX_UTILS_H_INCLUDED */
