// Height-balanced search tree over caller-owned nodes, with every node also
// chained in key order on tree->list_head.
//
// Only one node per distinct key sits in the tree: the "leader". With
// duplicates allowed, later nodes of the same key are chained on the list
// right after their leader's group and are not linked into the tree; when the
// leader goes, the next of its group takes its place.
//
// balance = height(right subtree) - height(left subtree), always -1, 0 or 1.
extern "C" {
#include <libubox/avl-cmp.h>
#include <libubox/avl.h>
}

#include "c_edge.h"

#include <cstdint>
#include <cstring>

namespace
{

using Node = avl_node;

int compare(const avl_tree *t, const void *a, const void *b)
{
    return t->comp(a, b, t->cmp_ptr);
}

Node *node_of(list_head *l)
{
    return container_of(l, Node, list);
}

// The last node of n's duplicate group (n itself without duplicates).
Node *group_tail(const avl_tree *t, Node *n)
{
    list_head *l = &n->list;
    while (l->next != &t->list_head && !node_of(l->next)->leader)
        l = l->next;
    return node_of(l);
}

void splice_list_after(list_head *pos, list_head *item)
{
    item->prev = pos;
    item->next = pos->next;
    pos->next->prev = item;
    pos->next = item;
}

void unlink_list(list_head *item)
{
    item->prev->next = item->next;
    item->next->prev = item->prev;
    item->next = item->prev = item;
}

// Points whatever referred to `old` (its parent's child link or the root) at
// `repl`.
void relink_parent(avl_tree *t, Node *old, Node *repl)
{
    Node *p = old->parent;
    if (!p)
        t->root = repl;
    else if (p->left == old)
        p->left = repl;
    else
        p->right = repl;
    if (repl)
        repl->parent = p;
}

// Rotations keep the balance factors exact without knowing any heights.
Node *rotate_left(avl_tree *t, Node *x)
{
    Node *y = x->right;
    relink_parent(t, x, y);
    x->right = y->left;
    if (x->right)
        x->right->parent = x;
    y->left = x;
    x->parent = y;
    int xb = x->balance - 1 - (y->balance > 0 ? y->balance : 0);
    int yb = y->balance - 1 + (xb < 0 ? xb : 0);
    x->balance = static_cast<signed char>(xb);
    y->balance = static_cast<signed char>(yb);
    return y;
}

Node *rotate_right(avl_tree *t, Node *x)
{
    Node *y = x->left;
    relink_parent(t, x, y);
    x->left = y->right;
    if (x->left)
        x->left->parent = x;
    y->right = x;
    x->parent = y;
    int xb = x->balance + 1 - (y->balance < 0 ? y->balance : 0);
    int yb = y->balance + 1 + (xb > 0 ? xb : 0);
    x->balance = static_cast<signed char>(xb);
    y->balance = static_cast<signed char>(yb);
    return y;
}

// Restores a node whose balance reached +-2; returns the subtree's new top.
Node *rebalance(avl_tree *t, Node *n)
{
    if (n->balance > 1) {
        if (n->right->balance < 0)
            rotate_right(t, n->right);
        return rotate_left(t, n);
    }
    if (n->left->balance > 0)
        rotate_left(t, n->left);
    return rotate_right(t, n);
}

// `child` of `n` has just grown one level taller.
void after_growth(avl_tree *t, Node *n, Node *child)
{
    while (n) {
        n->balance = static_cast<signed char>(n->balance + (child == n->right ? 1 : -1));
        if (n->balance == 0)
            return;
        if (n->balance == 2 || n->balance == -2) {
            rebalance(t, n);
            return; // an insert rotation restores the old height
        }
        child = n;
        n = n->parent;
    }
}

// n's subtree on side `right` has just become one level shorter.
void after_shrink(avl_tree *t, Node *n, bool right)
{
    while (n) {
        n->balance = static_cast<signed char>(n->balance + (right ? -1 : 1));
        if (n->balance == 1 || n->balance == -1)
            return; // height unchanged
        if (n->balance != 0) {
            n = rebalance(t, n);
            if (n->balance != 0)
                return;
        }
        Node *p = n->parent;
        if (p)
            right = p->right == n;
        n = p;
    }
}

// Swaps the tree positions of a (a leader with two children) and b, its
// in-order successor, so that a can then be unlinked with at most one child.
void swap_with_successor(avl_tree *t, Node *a, Node *b)
{
    Node *a_left = a->left, *a_right = a->right;
    signed char a_bal = a->balance;
    Node *b_parent = b->parent, *b_right = b->right;

    relink_parent(t, a, b);
    b->left = a_left;
    a_left->parent = b;
    b->balance = a_bal;
    if (b_parent == a) {
        b->right = a;
        a->parent = b;
    } else {
        b->right = a_right;
        a_right->parent = b;
        b_parent->left = a;
        a->parent = b_parent;
    }
    a->left = nullptr;
    a->right = b_right;
    if (b_right)
        b_right->parent = a;
    a->balance = 0; // overwritten by the caller's removal
}

void remove_from_tree(avl_tree *t, Node *n)
{
    if (n->left && n->right) {
        Node *succ = n->right;
        while (succ->left)
            succ = succ->left;
        signed char succ_bal = succ->balance;
        swap_with_successor(t, n, succ);
        n->balance = succ_bal;
    }
    Node *child = n->left ? n->left : n->right;
    Node *p = n->parent;
    bool right = p && p->right == n;
    relink_parent(t, n, child);
    after_shrink(t, p, right);
}

// Puts `heir` (a non-leader) exactly where leader `old` is in the tree.
void hand_over(avl_tree *t, Node *old, Node *heir)
{
    heir->left = old->left;
    heir->right = old->right;
    heir->balance = old->balance;
    if (heir->left)
        heir->left->parent = heir;
    if (heir->right)
        heir->right->parent = heir;
    relink_parent(t, old, heir);
    heir->leader = true;
}

enum class Nearest { Exact, AtMost, AtLeast };

Node *search(const avl_tree *t, const void *key, Nearest mode)
{
    Node *n = t->root, *best = nullptr;
    while (n) {
        int c = compare(t, key, n->key);
        if (c == 0)
            return n;
        if (c < 0) {
            if (mode == Nearest::AtLeast)
                best = n;
            n = n->left;
        } else {
            if (mode == Nearest::AtMost)
                best = n;
            n = n->right;
        }
    }
    return best;
}

int insert_node(avl_tree *tree, avl_node *node)
{
    node->parent = node->left = node->right = nullptr;
    node->balance = 0;
    node->leader = true;

    Node *at = tree->root, *parent = nullptr;
    int c = 0;
    while (at) {
        c = compare(tree, node->key, at->key);
        if (c == 0)
            break;
        parent = at;
        at = c < 0 ? at->left : at->right;
    }
    if (at) { // same key as leader `at`
        if (!tree->allow_dups)
            return -1;
        node->leader = false;
        splice_list_after(&group_tail(tree, at)->list, &node->list);
        tree->count++;
        return 0;
    }

    node->parent = parent;
    if (!parent) {
        tree->root = node;
        splice_list_after(&tree->list_head, &node->list);
    } else if (c < 0) {
        parent->left = node; // in order, node comes right before parent
        splice_list_after(parent->list.prev, &node->list);
    } else {
        parent->right = node; // and here right after parent's group
        splice_list_after(&group_tail(tree, parent)->list, &node->list);
    }
    tree->count++;
    if (parent)
        after_growth(tree, parent, node);
    return 0;
}

void delete_node(avl_tree *tree, avl_node *node)
{
    if (node->leader) {
        list_head *next = node->list.next;
        if (next != &tree->list_head && !node_of(next)->leader)
            hand_over(tree, node, node_of(next));
        else
            remove_from_tree(tree, node);
    }
    unlink_list(&node->list);
    node->parent = node->left = node->right = nullptr;
    node->balance = 0;
    tree->count--;
}

} // namespace

extern "C" {

void avl_init(struct avl_tree *tree, avl_tree_comp comp, bool allow_dups, void *ptr)
{
    std::memset(tree, 0, sizeof(*tree));
    INIT_LIST_HEAD(&tree->list_head);
    tree->comp = comp;
    tree->allow_dups = allow_dups;
    tree->cmp_ptr = ptr;
}

// A comparator that throws makes the lookup find nothing.
struct avl_node *avl_find(const struct avl_tree *tree, const void *key)
{
    return ubox::at_c_edge<Node *>(nullptr, [&] { return search(tree, key, Nearest::Exact); });
}

struct avl_node *avl_find_lessequal(const struct avl_tree *tree, const void *key)
{
    return ubox::at_c_edge<Node *>(nullptr, [&] { return search(tree, key, Nearest::AtMost); });
}

struct avl_node *avl_find_greaterequal(const struct avl_tree *tree, const void *key)
{
    return ubox::at_c_edge<Node *>(nullptr, [&] { return search(tree, key, Nearest::AtLeast); });
}

// All comparisons happen before anything is linked: a comparator that throws
// leaves the tree as it was (and the insert fails).
int avl_insert(struct avl_tree *tree, struct avl_node *node)
{
    return ubox::at_c_edge(-1, [&] { return insert_node(tree, node); });
}

void avl_delete(struct avl_tree *tree, struct avl_node *node)
{
    ubox::at_c_edge([&] { delete_node(tree, node); });
}

int avl_strcmp(const void *k1, const void *k2, void *)
{
    return std::strcmp(static_cast<const char *>(k1), static_cast<const char *>(k2));
}

int avl_pointer_cmp(const void *k1, const void *k2, void *)
{
    auto a = reinterpret_cast<uintptr_t>(k1), b = reinterpret_cast<uintptr_t>(k2);
    return a < b ? -1 : a > b ? 1 : 0;
}

} // extern "C"
