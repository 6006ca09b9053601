/*
 * avl.h - balanced binary search tree whose nodes are also chained in key
 * order on a list, so the tree can be walked like a list.
 *
 * Nodes are embedded in the caller's structures (struct avl_node); set
 * node.key before avl_insert(). The tree never allocates.
 */
#ifndef _AVL_H
#define _AVL_H

#include <stdbool.h>
#include <stddef.h>

#include "list.h"

/* Maximum number of nodes in a single tree (the count is an unsigned int). */
#define AVL_MAX_NODES (~0U)

struct avl_node {
    /* Chains the nodes in key order; must stay the first member. */
    struct list_head list;

    struct avl_node *parent;
    struct avl_node *left;
    struct avl_node *right;

    /* Set by the caller before avl_insert(). */
    const void *key;

    /* Height difference of the right and left subtrees. */
    signed char balance;

    /* With duplicates allowed: true for the first node of each key. */
    bool leader;
};

/* Returns <0, 0 or >0 like strcmp. ptr is the tree's cmp_ptr. */
typedef int (*avl_tree_comp)(const void *k1, const void *k2, void *ptr);

struct avl_tree {
    /* Head of the ordered node list. */
    struct list_head list_head;

    struct avl_node *root;

    unsigned int count;

    bool allow_dups;

    avl_tree_comp comp;

    void *cmp_ptr;
};

enum avl_find_mode { AVL_FIND_EQUAL, AVL_FIND_LESSEQUAL, AVL_FIND_GREATEREQUAL };

#define AVL_TREE_INIT(_name, _comp, _allow_dups, _cmp_ptr)                                         \
    {                                                                                              \
        .list_head = LIST_HEAD_INIT(_name.list_head), .root = NULL, .count = 0,                    \
        .allow_dups = _allow_dups, .comp = _comp, .cmp_ptr = _cmp_ptr,                             \
    }

#define AVL_TREE(_name, _comp, _allow_dups, _cmp_ptr)                                              \
    struct avl_tree _name = AVL_TREE_INIT(_name, _comp, _allow_dups, _cmp_ptr)

void avl_init(struct avl_tree *, avl_tree_comp, bool, void *);
struct avl_node *avl_find(const struct avl_tree *, const void *);
struct avl_node *avl_find_greaterequal(const struct avl_tree *tree, const void *key);
struct avl_node *avl_find_lessequal(const struct avl_tree *tree, const void *key);
/* Returns 0, or -1 if the key exists and duplicates are not allowed. */
int avl_insert(struct avl_tree *, struct avl_node *);
void avl_delete(struct avl_tree *, struct avl_node *);

static inline bool avl_is_first(struct avl_tree *tree, struct avl_node *node)
{
    return tree->list_head.next == &node->list;
}

static inline bool avl_is_last(struct avl_tree *tree, struct avl_node *node)
{
    return tree->list_head.prev == &node->list;
}

static inline bool avl_is_empty(struct avl_tree *tree)
{
    return tree->count == 0;
}

static inline void *__avl_find_element(const struct avl_tree *tree, const void *key, size_t offset,
                                       enum avl_find_mode mode)
{
    struct avl_node *node = NULL;

    switch (mode) {
    case AVL_FIND_EQUAL:
        node = avl_find(tree, key);
        break;
    case AVL_FIND_LESSEQUAL:
        node = avl_find_lessequal(tree, key);
        break;
    case AVL_FIND_GREATEREQUAL:
        node = avl_find_greaterequal(tree, key);
        break;
    }
    return node == NULL ? NULL : (((char *)node) - offset);
}

#define avl_find_element(tree, key, element, node_element)                                         \
    ((__typeof__(*(element)) *)__avl_find_element(                                                 \
        tree, key, offsetof(__typeof__(*(element)), node_element), AVL_FIND_EQUAL))

#define avl_find_le_element(tree, key, element, node_element)                                      \
    ((__typeof__(*(element)) *)__avl_find_element(                                                 \
        tree, key, offsetof(__typeof__(*(element)), node_element), AVL_FIND_LESSEQUAL))

#define avl_find_ge_element(tree, key, element, node_element)                                      \
    ((__typeof__(*(element)) *)__avl_find_element(                                                 \
        tree, key, offsetof(__typeof__(*(element)), node_element), AVL_FIND_GREATEREQUAL))

#define avl_first_element(tree, element, node_member)                                              \
    container_of((tree)->list_head.next, __typeof__(*(element)), node_member.list)

#define avl_last_element(tree, element, node_member)                                               \
    container_of((tree)->list_head.prev, __typeof__(*(element)), node_member.list)

/*
 * The tree's list head is no element: like the list.h loops, these macros
 * reach an element's node by address and never read through the
 * pseudo-element at the head, which need not be aligned as the element type
 * is (an element with a 64-bit member has 8-byte alignment on 32-bit targets).
 */
#define _avl_node_list(element, node_member)                                                       \
    ((struct list_head *)((char *)(element) + offsetof(__typeof__(*(element)), node_member.list)))

#define avl_next_element(element, node_member)                                                     \
    container_of(_avl_node_list(element, node_member)->next, __typeof__(*(element)),               \
                 node_member.list)

#define avl_prev_element(element, node_member)                                                     \
    container_of(_avl_node_list(element, node_member)->prev, __typeof__(*(element)),               \
                 node_member.list)

#define avl_for_element_range(first, last, element, node_member)                                   \
    for (element = (first);                                                                        \
         _avl_node_list(element, node_member)->prev != _avl_node_list(last, node_member);          \
         element = avl_next_element(element, node_member))

#define avl_for_element_range_reverse(first, last, element, node_member)                           \
    for (element = (last);                                                                         \
         _avl_node_list(element, node_member)->next != _avl_node_list(first, node_member);         \
         element = avl_prev_element(element, node_member))

#define avl_for_each_element(tree, element, node_member)                                           \
    avl_for_element_range(avl_first_element(tree, element, node_member),                           \
                          avl_last_element(tree, element, node_member), element, node_member)

#define avl_for_each_element_reverse(tree, element, node_member)                                   \
    avl_for_element_range_reverse(avl_first_element(tree, element, node_member),                   \
                                  avl_last_element(tree, element, node_member), element,           \
                                  node_member)

#define avl_for_element_to_last(tree, first, element, node_member)                                 \
    avl_for_element_range(first, avl_last_element(tree, element, node_member), element, node_member)

#define avl_for_first_to_element(tree, last, element, node_member)                                 \
    avl_for_element_range(avl_first_element(tree, element, node_member), last, element, node_member)

#define avl_for_element_range_safe(first_element, last_element, element, node_member, ptr)         \
    for (element = (first_element), ptr = avl_next_element(first_element, node_member);            \
         _avl_node_list(element, node_member)->prev != _avl_node_list(last_element, node_member);  \
         element = ptr, ptr = avl_next_element(ptr, node_member))

#define avl_for_each_element_safe(tree, element, node_member, ptr)                                 \
    avl_for_element_range_safe(avl_first_element(tree, element, node_member),                      \
                               avl_last_element(tree, element, node_member), element, node_member, \
                               ptr)

/* Unlinks every node; the loop body may free element. */
#define avl_remove_all_elements(tree, element, node_member, ptr)                                   \
    for (element = avl_first_element(tree, element, node_member),                                  \
        ptr = avl_next_element(element, node_member), INIT_LIST_HEAD(&(tree)->list_head),          \
        (tree)->root = NULL;                                                                       \
         (tree)->count > 0;                                                                        \
         element = ptr, ptr = avl_next_element(ptr, node_member), (tree)->count--)

#endif /* _AVL_H */
