/*
 * libubox/avl.h - ordered set of caller-owned nodes: a height-balanced search
 * tree whose nodes are also chained in key order, so that a tree can be
 * walked like a list.
 *
 * Embed a struct avl_node in your element, set node.key and call avl_insert();
 * the element must stay where it is until avl_delete(). With duplicates
 * allowed, nodes of equal keys follow each other in insertion order and the
 * first of them is the one the lookups find.
 */
#ifndef UBOX_AVL_H_INCLUDED
#define UBOX_AVL_H_INCLUDED

#include <stdbool.h>
#include <stddef.h>

#include "list.h"

/* Upper bound of tree->count. */
#define AVL_MAX_NODES (~0U)

/* Returns <0, 0 or >0 as k1 sorts before, with or after k2; ptr is tree->cmp_ptr. */
typedef int (*avl_tree_comp)(const void *k1, const void *k2, void *ptr);

struct avl_node {
    struct list_head list; /* key order; first member */
    struct avl_node *parent;
    struct avl_node *left;
    struct avl_node *right;
    const void *key;     /* the caller's, set before insertion */
    signed char balance; /* right height minus left height */
    bool leader;         /* first node of its key */
};

struct avl_tree {
    struct list_head list_head; /* all nodes, in key order */
    struct avl_node *root;
    unsigned int count;
    bool allow_dups;
    avl_tree_comp comp;
    void *cmp_ptr;
};

enum avl_find_mode {
    AVL_FIND_EQUAL,
    AVL_FIND_LESSEQUAL,
    AVL_FIND_GREATEREQUAL,
};

/* A static tree: AVL_TREE(name, comparator, duplicates allowed, cmp_ptr). */
#define AVL_TREE_INIT(_name, _comp, _allow_dups, _cmp_ptr)                                         \
    {                                                                                              \
        .list_head = LIST_HEAD_INIT((_name).list_head), .root = NULL, .count = 0,                  \
        .allow_dups = (_allow_dups), .comp = (_comp), .cmp_ptr = (_cmp_ptr),                       \
    }
#define AVL_TREE(_name, _comp, _allow_dups, _cmp_ptr)                                              \
    struct avl_tree _name = AVL_TREE_INIT(_name, _comp, _allow_dups, _cmp_ptr)

void avl_init(struct avl_tree *tree, avl_tree_comp comp, bool allow_dups, void *ptr);
/* 0, or -1 when the key is taken and duplicates are not allowed. */
int avl_insert(struct avl_tree *tree, struct avl_node *node);
void avl_delete(struct avl_tree *tree, struct avl_node *node);

/* The node with that key; NULL if none. */
struct avl_node *avl_find(const struct avl_tree *tree, const void *key);
/* The node with the greatest key <= key (smallest key >= key); NULL if none. */
struct avl_node *avl_find_lessequal(const struct avl_tree *tree, const void *key);
struct avl_node *avl_find_greaterequal(const struct avl_tree *tree, const void *key);

static inline bool avl_is_empty(struct avl_tree *tree)
{
    return !tree->count;
}

static inline bool avl_is_first(struct avl_tree *tree, struct avl_node *node)
{
    return list_is_first(&node->list, &tree->list_head);
}

static inline bool avl_is_last(struct avl_tree *tree, struct avl_node *node)
{
    return list_is_last(&node->list, &tree->list_head);
}

/* A lookup by mode, turned into the element `offset` bytes before the node. */
static inline void *__avl_find_element(const struct avl_tree *tree, const void *key, size_t offset,
                                       enum avl_find_mode mode)
{
    struct avl_node *hit;

    if (mode == AVL_FIND_LESSEQUAL)
        hit = avl_find_lessequal(tree, key);
    else if (mode == AVL_FIND_GREATEREQUAL)
        hit = avl_find_greaterequal(tree, key);
    else
        hit = avl_find(tree, key);
    return hit ? (void *)((char *)hit - offset) : NULL;
}

/* --- elements: `element` names a pointer variable, `node_member` its avl_node --- */

#define __avl_lookup(tree, key, element, node_member, mode)                                        \
    ((__typeof__(*(element)) *)__avl_find_element(                                                 \
        tree, key, offsetof(__typeof__(*(element)), node_member), mode))
#define avl_find_element(tree, key, element, node_member)                                          \
    __avl_lookup(tree, key, element, node_member, AVL_FIND_EQUAL)
#define avl_find_le_element(tree, key, element, node_member)                                       \
    __avl_lookup(tree, key, element, node_member, AVL_FIND_LESSEQUAL)
#define avl_find_ge_element(tree, key, element, node_member)                                       \
    __avl_lookup(tree, key, element, node_member, AVL_FIND_GREATEREQUAL)

#define avl_first_element(tree, element, node_member)                                              \
    list_first_entry(&(tree)->list_head, __typeof__(*(element)), node_member.list)
#define avl_last_element(tree, element, node_member)                                               \
    list_last_entry(&(tree)->list_head, __typeof__(*(element)), node_member.list)

/*
 * Like the list loops, these only compare node addresses: the tree's list
 * head is no element and is never read through as one.
 */
#define _avl_node_list(element, node_member) _list_node(element, node_member.list)

#define avl_next_element(element, node_member) list_next_entry(element, node_member.list)
#define avl_prev_element(element, node_member) list_prev_entry(element, node_member.list)

/* From first to last, both included. */
#define avl_for_element_range(first, last, element, node_member)                                   \
    for ((element) = (first);                                                                      \
         _avl_node_list(element, node_member)->prev != _avl_node_list(last, node_member);          \
         (element) = avl_next_element(element, node_member))

#define avl_for_element_range_reverse(first, last, element, node_member)                           \
    for ((element) = (last);                                                                       \
         _avl_node_list(element, node_member)->next != _avl_node_list(first, node_member);         \
         (element) = avl_prev_element(element, node_member))

/* The current element may be deleted (and freed); ptr is scratch. */
#define avl_for_element_range_safe(first, last, element, node_member, ptr)                         \
    for ((element) = (first), (ptr) = avl_next_element(element, node_member);                      \
         _avl_node_list(element, node_member)->prev != _avl_node_list(last, node_member);          \
         (element) = (ptr), (ptr) = avl_next_element(ptr, node_member))

#define avl_for_each_element(tree, element, node_member)                                           \
    avl_for_element_range(avl_first_element(tree, element, node_member),                           \
                          avl_last_element(tree, element, node_member), element, node_member)

#define avl_for_each_element_reverse(tree, element, node_member)                                   \
    avl_for_element_range_reverse(avl_first_element(tree, element, node_member),                   \
                                  avl_last_element(tree, element, node_member), element,           \
                                  node_member)

#define avl_for_each_element_safe(tree, element, node_member, ptr)                                 \
    avl_for_element_range_safe(avl_first_element(tree, element, node_member),                      \
                               avl_last_element(tree, element, node_member), element, node_member, \
                               ptr)

#define avl_for_element_to_last(tree, first, element, node_member)                                 \
    avl_for_element_range(first, avl_last_element(tree, element, node_member), element, node_member)

#define avl_for_first_to_element(tree, last, element, node_member)                                 \
    avl_for_element_range(avl_first_element(tree, element, node_member), last, element, node_member)

/*
 * Empties the tree in one go: the body sees every element once and may free
 * it; the tree is left empty (its nodes are not unlinked one by one).
 */
#define avl_remove_all_elements(tree, element, node_member, ptr)                                   \
    for ((element) = avl_first_element(tree, element, node_member),                                \
        (ptr) = avl_next_element(element, node_member), INIT_LIST_HEAD(&(tree)->list_head),        \
        (tree)->root = NULL;                                                                       \
         (tree)->count > 0;                                                                        \
         (element) = (ptr), (ptr) = avl_next_element(ptr, node_member), (tree)->count--)

#endif /* UBOX_AVL_H_INCLUDED */
