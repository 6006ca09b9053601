/*
 * utils.h - small helpers shared by the libubox modules: byte order
 * conversion, array sizes, attribute shorthands, bit fields and calloc_a.
 */
#ifndef __LIBUBOX_UTILS_H
#define __LIBUBOX_UTILS_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

/*
 * calloc_a(size_t len, [void **addr, size_t len,...], NULL)
 *
 * allocate a block of memory big enough to hold multiple aligned objects.
 * the pointer to the full object (starting with the first chunk) is returned,
 * all other pointers are stored in the locations behind extra_addr.
 * The lengths must be size_t values.
 */
#define calloc_a(len, ...) __calloc_a(len, ##__VA_ARGS__, NULL)
void *__calloc_a(size_t len, ...);

#ifndef ARRAY_SIZE
#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))
#endif

#define __BUILD_BUG_ON(condition) ((void)sizeof(char[1 - 2 * !!(condition)]))

#define BUILD_BUG_ON(condition) __BUILD_BUG_ON(condition)

#ifndef __hidden
#define __hidden __attribute__((visibility("hidden")))
#endif

#ifndef __packed
#define __packed __attribute__((packed))
#endif

#define __constant_swap16(x)                                                                       \
    ((uint16_t)((((uint16_t)(x)&0xff00u) >> 8) | (((uint16_t)(x)&0x00ffu) << 8)))

#define __constant_swap32(x)                                                                       \
    ((uint32_t)((((uint32_t)(x)&0xff000000u) >> 24) | (((uint32_t)(x)&0x00ff0000u) >> 8) |         \
                (((uint32_t)(x)&0x0000ff00u) << 8) | (((uint32_t)(x)&0x000000ffu) << 24)))

#define __constant_swap64(x)                                                                       \
    ((uint64_t)(((uint64_t)__constant_swap32((uint32_t)((uint64_t)(x)&0xffffffffu)) << 32) |       \
                __constant_swap32((uint32_t)((uint64_t)(x) >> 32))))

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

#define cpu_to_be64(x) ((uint64_t)__builtin_bswap64((uint64_t)(x)))
#define cpu_to_be32(x) ((uint32_t)__builtin_bswap32((uint32_t)(x)))
#define cpu_to_be16(x) ((uint16_t)__builtin_bswap16((uint16_t)(x)))

#define cpu_to_le64(x) ((uint64_t)(x))
#define cpu_to_le32(x) ((uint32_t)(x))
#define cpu_to_le16(x) ((uint16_t)(x))

#else /* big endian */

#define cpu_to_be64(x) ((uint64_t)(x))
#define cpu_to_be32(x) ((uint32_t)(x))
#define cpu_to_be16(x) ((uint16_t)(x))

#define cpu_to_le64(x) ((uint64_t)__builtin_bswap64((uint64_t)(x)))
#define cpu_to_le32(x) ((uint32_t)__builtin_bswap32((uint32_t)(x)))
#define cpu_to_le16(x) ((uint16_t)__builtin_bswap16((uint16_t)(x)))

#endif

#define be64_to_cpu(x) cpu_to_be64(x)
#define be32_to_cpu(x) cpu_to_be32(x)
#define be16_to_cpu(x) cpu_to_be16(x)

#define le64_to_cpu(x) cpu_to_le64(x)
#define le32_to_cpu(x) cpu_to_le32(x)
#define le16_to_cpu(x) cpu_to_le16(x)

#define BITS_PER_LONG (8 * sizeof(unsigned long))

#define BITFIELD_SIZE(_n) (((_n) + (BITS_PER_LONG - 1)) / BITS_PER_LONG)

static inline void bitfield_set(unsigned long *bits, int bit)
{
    bits[bit / BITS_PER_LONG] |= (1UL << (bit % BITS_PER_LONG));
}

static inline void bitfield_clear(unsigned long *bits, int bit)
{
    bits[bit / BITS_PER_LONG] &= ~(1UL << (bit % BITS_PER_LONG));
}

static inline bool bitfield_test(unsigned long *bits, int bit)
{
    return !!(bits[bit / BITS_PER_LONG] & (1UL << (bit % BITS_PER_LONG)));
}

#endif
