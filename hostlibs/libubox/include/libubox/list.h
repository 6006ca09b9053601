/*
 * libubox/list.h - circular doubly linked lists threaded through the
 * members themselves.
 *
 * A list is a struct list_head that points at itself when empty. Each member
 * embeds a struct list_head; list_entry() gets from that node back to the
 * member. Nothing here allocates.
 *
 * The head belongs to no member. The entry loops below therefore compare
 * node addresses and never read a field through the would-be member at the
 * head: such a pseudo-member need not even be aligned for its type (a list
 * head is pointer-aligned, a member with a 64-bit field may need 8 bytes on
 * a 32-bit target).
 */
#ifndef UBOX_LIST_H_INCLUDED
#define UBOX_LIST_H_INCLUDED

#include <stdbool.h>
#include <stddef.h>

#define prefetch(x)

#ifndef container_of
/* The object of `type` whose field `member` is at ptr. */
#define container_of(ptr, type, member)                                                            \
    ({                                                                                             \
        const __typeof__(((type *)0)->member) *__member_at = (ptr);                                \
        (type *)((char *)__member_at - offsetof(type, member));                                    \
    })
#endif

#ifndef container_of_safe
/* As container_of, but NULL stays NULL. */
#define container_of_safe(ptr, type, member)                                                       \
    ({                                                                                             \
        const __typeof__(((type *)0)->member) *__member_at = (ptr);                                \
        __member_at ? container_of(__member_at, type, member) : NULL;                              \
    })
#endif

struct list_head {
    struct list_head *next;
    struct list_head *prev;
};

/* --- empty lists --- */

#define LIST_HEAD_INIT(head)                                                                       \
    {                                                                                              \
        &(head), &(head)                                                                           \
    }
#undef LIST_HEAD
#define LIST_HEAD(head) struct list_head head = LIST_HEAD_INIT(head)

static inline void INIT_LIST_HEAD(struct list_head *head)
{
    head->prev = head;
    head->next = head;
}

/* --- questions --- */

static inline bool list_empty(const struct list_head *head)
{
    return head->next == head;
}

static inline bool list_is_first(const struct list_head *node, const struct list_head *head)
{
    return head->next == node;
}

static inline bool list_is_last(const struct list_head *node, const struct list_head *head)
{
    return head->prev == node;
}

/* --- linking and unlinking --- */

/* Links node in between two neighbours. */
static inline void _list_add(struct list_head *node, struct list_head *before,
                             struct list_head *after)
{
    node->prev = before;
    node->next = after;
    before->next = node;
    after->prev = node;
}

/* Joins a node's neighbours; the node's own links are left as they were. */
static inline void _list_del(struct list_head *node)
{
    struct list_head *before = node->prev, *after = node->next;

    before->next = after;
    after->prev = before;
}

/* At the front. */
static inline void list_add(struct list_head *node, struct list_head *head)
{
    _list_add(node, head, head->next);
}

/* At the back. */
static inline void list_add_tail(struct list_head *node, struct list_head *head)
{
    _list_add(node, head->prev, head);
}

/* Unlinks node; its links become NULL. */
static inline void list_del(struct list_head *node)
{
    _list_del(node);
    node->prev = NULL;
    node->next = NULL;
}

/* Unlinks node and leaves it an empty list of its own. */
static inline void list_del_init(struct list_head *node)
{
    _list_del(node);
    INIT_LIST_HEAD(node);
}

static inline void list_move(struct list_head *node, struct list_head *head)
{
    _list_del(node);
    _list_add(node, head, head->next);
}

static inline void list_move_tail(struct list_head *node, struct list_head *head)
{
    _list_del(node);
    _list_add(node, head->prev, head);
}

/* Moves all nodes of `from` in between two neighbours; `from` itself is stale. */
static inline void _list_splice(const struct list_head *from, struct list_head *before,
                                struct list_head *after)
{
    if (from->next == from)
        return;
    from->next->prev = before;
    before->next = from->next;
    from->prev->next = after;
    after->prev = from->prev;
}

static inline void list_splice(const struct list_head *from, struct list_head *head)
{
    _list_splice(from, head, head->next);
}

static inline void list_splice_tail(struct list_head *from, struct list_head *head)
{
    _list_splice(from, head->prev, head);
}

static inline void list_splice_init(struct list_head *from, struct list_head *head)
{
    list_splice(from, head);
    INIT_LIST_HEAD(from);
}

static inline void list_splice_tail_init(struct list_head *from, struct list_head *head)
{
    list_splice_tail(from, head);
    INIT_LIST_HEAD(from);
}

/* --- from nodes to entries --- */

#define list_entry(node, type, field) container_of(node, type, field)
#define list_first_entry(head, type, field) list_entry((head)->next, type, field)
#define list_last_entry(head, type, field) list_entry((head)->prev, type, field)

/* The node inside entry e, reached by address arithmetic only. */
#define _list_node(e, field) ((struct list_head *)((char *)(e) + offsetof(__typeof__(*(e)), field)))

#define list_next_entry(e, field) list_entry(_list_node(e, field)->next, __typeof__(*(e)), field)
#define list_prev_entry(e, field) list_entry(_list_node(e, field)->prev, __typeof__(*(e)), field)
/* True when e is the pseudo-entry at head h. */
#define list_entry_is_h(e, h, field) (_list_node(e, field) == (h))

/* --- loops over nodes (the _safe forms allow unlinking the current one) --- */

#define list_for_each(n, head) for ((n) = (head)->next; (n) != (head); (n) = (n)->next)
#define list_for_each_prev(n, head) for ((n) = (head)->prev; (n) != (head); (n) = (n)->prev)

#define list_for_each_safe(n, tmp, head)                                                           \
    for ((n) = (head)->next, (tmp) = (n)->next; (n) != (head); (n) = (tmp), (tmp) = (n)->next)

#define list_for_each_prev_safe(n, tmp, head)                                                      \
    for ((n) = (head)->prev, (tmp) = (n)->prev; (n) != (head); (n) = (tmp), (tmp) = (n)->prev)

/* --- loops over entries --- */

#define list_for_each_entry(e, head, field)                                                        \
    for ((e) = list_first_entry(head, __typeof__(*(e)), field); !list_entry_is_h(e, head, field);  \
         (e) = list_next_entry(e, field))

#define list_for_each_entry_reverse(e, head, field)                                                \
    for ((e) = list_last_entry(head, __typeof__(*(e)), field); !list_entry_is_h(e, head, field);   \
         (e) = list_prev_entry(e, field))

/* Both start after e (which may be the pseudo-entry at the head). */
#define list_for_each_entry_continue(e, head, field)                                               \
    for ((e) = list_next_entry(e, field); !list_entry_is_h(e, head, field);                        \
         (e) = list_next_entry(e, field))

#define list_for_each_entry_continue_reverse(e, head, field)                                       \
    for ((e) = list_prev_entry(e, field); !list_entry_is_h(e, head, field);                        \
         (e) = list_prev_entry(e, field))

#define list_for_each_entry_safe(e, tmp, head, field)                                              \
    for ((e) = list_first_entry(head, __typeof__(*(e)), field), (tmp) = list_next_entry(e, field); \
         !list_entry_is_h(e, head, field); (e) = (tmp), (tmp) = list_next_entry(tmp, field))

#define list_for_each_entry_safe_reverse(e, tmp, head, field)                                      \
    for ((e) = list_last_entry(head, __typeof__(*(e)), field), (tmp) = list_prev_entry(e, field);  \
         !list_entry_is_h(e, head, field); (e) = (tmp), (tmp) = list_prev_entry(tmp, field))

#endif /* UBOX_LIST_H_INCLUDED */
