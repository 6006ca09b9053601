/*
 * avl.c - AVL tree with an ordered node list (see avl.h).
 *
 * balance = height(right) - height(left); the list is kept in key order,
 * duplicates (when allowed) in insertion order after the first ("leader").
 */
#include <libubox/avl.h>

/* Keeps caller-owned nodes in a balanced binary tree and, alongside it, in a list threaded in key
   order, so walking the list visits the keys sorted. avl_insert places the node as a leaf, links
   it into the list next to its parent, then avl_post_insert walks up fixing balances. avl_delete
   hands the leader role to the next duplicate, then unlinks the node from the tree
   (avl_post_delete retraces) and from the list. Lookups descend the tree, then use the list to
   reach the first or last of a run of equal keys. Every comparison goes through tree->comp with
   tree->cmp_ptr, and avl_init must run before any other call. */
void avl_init(struct avl_tree *tree, avl_tree_comp comp, bool allow_dups, void *ptr)
{
    INIT_LIST_HEAD(&tree->list_head);
    tree->root = NULL;
    tree->count = 0;
    tree->comp = comp;
    tree->allow_dups = allow_dups;
    tree->cmp_ptr = ptr;
}

/* Returns NULL instead of the pseudo-node at the list head, so callers stop at either end of the
   list. */
static inline struct avl_node *avl_list_next(const struct avl_tree *tree, struct avl_node *node)
{
    return node->list.next == &tree->list_head
               ? NULL
               : container_of(node->list.next, struct avl_node, list);
}

static inline struct avl_node *avl_list_prev(const struct avl_tree *tree, struct avl_node *node)
{
    return node->list.prev == &tree->list_head
               ? NULL
               : container_of(node->list.prev, struct avl_node, list);
}

static int avl_cmp(const struct avl_tree *tree, const void *k1, const void *k2)
{
    return tree->comp(k1, k2, tree->cmp_ptr);
}

/* First node of the run of nodes equal to node. */
static struct avl_node *avl_group_first(const struct avl_tree *tree, struct avl_node *node)
{
    struct avl_node *prev;

    /* Steps back through the list while keys compare equal, costing one comparison per duplicate. */
    while ((prev = avl_list_prev(tree, node)) && avl_cmp(tree, prev->key, node->key) == 0)
        node = prev;
    return node;
}

static struct avl_node *avl_group_last(const struct avl_tree *tree, struct avl_node *node)
{
    struct avl_node *next;

    while ((next = avl_list_next(tree, node)) && avl_cmp(tree, next->key, node->key) == 0)
        node = next;
    return node;
}

/* Walks down to key; *lower / *upper receive the closest smaller / greater nodes. */
static struct avl_node *avl_search(const struct avl_tree *tree, const void *key,
                                   struct avl_node **lower, struct avl_node **upper)
{
    struct avl_node *node = tree->root;

    *lower = *upper = NULL;
    while (node) {
        int c = avl_cmp(tree, key, node->key);

        /* The descent may stop at any duplicate of the key, so the list walk returns the first of
           the run. */
        if (c == 0)
            return avl_group_first(tree, node);
        /* Each step left records node as the nearest greater key so far, and each step right
           records it as the nearest smaller. */
        if (c < 0) {
            *upper = node;
            node = node->left;
        } else {
            *lower = node;
            node = node->right;
        }
    }
    return NULL;
}

struct avl_node *avl_find(const struct avl_tree *tree, const void *key)
{
    struct avl_node *lower, *upper;

    return avl_search(tree, key, &lower, &upper);
}

struct avl_node *avl_find_lessequal(const struct avl_tree *tree, const void *key)
{
    struct avl_node *lower, *upper;
    struct avl_node *node = avl_search(tree, key, &lower, &upper);

    if (node)
        return node;
    /* lower may be any node of its run, so the last of that run is returned; NULL when every key
       is greater. */
    return lower ? avl_group_last(tree, lower) : NULL;
}

struct avl_node *avl_find_greaterequal(const struct avl_tree *tree, const void *key)
{
    struct avl_node *lower, *upper;
    struct avl_node *node = avl_search(tree, key, &lower, &upper);

    if (node)
        return node;
    /* upper may be any node of its run, so the first of that run is returned; NULL when every key
       is smaller. */
    return upper ? avl_group_first(tree, upper) : NULL;
}

static void avl_replace_child(struct avl_tree *tree, struct avl_node *parent, struct avl_node *old,
                              struct avl_node *new_child)
{
    /* A NULL parent means old was the root; new_child may be NULL when a leaf is removed. */
    if (!parent)
        tree->root = new_child;
    else if (parent->left == old)
        parent->left = new_child;
    else
        parent->right = new_child;
    if (new_child)
        new_child->parent = parent;
}

static inline int avl_max(int a, int b)
{
    return a > b ? a : b;
}

static inline int avl_min(int a, int b)
{
    return a < b ? a : b;
}

static struct avl_node *avl_rotate_left(struct avl_tree *tree, struct avl_node *x)
{
    struct avl_node *y = x->right;

    x->right = y->left;
    if (y->left)
        y->left->parent = x;
    avl_replace_child(tree, x->parent, x, y);
    y->left = x;
    x->parent = y;

    /* Height bookkeeping for a left rotation: with x at +2 and y at +1, x becomes 2-1-1 = 0 and y
       becomes 1-1+0 = 0. */
    x->balance = (signed char)(x->balance - 1 - avl_max(y->balance, 0));
    y->balance = (signed char)(y->balance - 1 + avl_min(x->balance, 0));
    return y;
}

static struct avl_node *avl_rotate_right(struct avl_tree *tree, struct avl_node *x)
{
    struct avl_node *y = x->left;

    x->left = y->right;
    if (y->right)
        y->right->parent = x;
    avl_replace_child(tree, x->parent, x, y);
    y->right = x;
    x->parent = y;

    /* Mirror of the left case: x at -2 and y at -1 give x = -2+1+1 = 0 and y = -1+1+0 = 0. */
    x->balance = (signed char)(x->balance + 1 - avl_min(y->balance, 0));
    y->balance = (signed char)(y->balance + 1 + avl_max(x->balance, 0));
    return y;
}

/* Restores a node whose balance reached +-2; returns the subtree's new root. */
static struct avl_node *avl_rebalance(struct avl_tree *tree, struct avl_node *p)
{
    if (p->balance > 0) {
        /* A right child leaning left needs a double rotation (right, then left); a single rotation
           would leave the subtree unbalanced. */
        if (p->right->balance < 0)
            avl_rotate_right(tree, p->right);
        return avl_rotate_left(tree, p);
    }
    if (p->left->balance > 0)
        avl_rotate_left(tree, p->left);
    return avl_rotate_right(tree, p);
}

static void avl_post_insert(struct avl_tree *tree, struct avl_node *node)
{
    struct avl_node *p = node->parent;

    while (p) {
        p->balance = (signed char)(p->balance + (p->left == node ? -1 : 1));
        /* A balance of 0 means p's height did not change, so nothing above is affected. */
        if (p->balance == 0)
            return;
        /* After one rebalance the subtree has its old height again, so the walk stops. Inserting
           1, 2, 3 in order leaves 1 at +2 and 2 at +1, so one left rotation makes 2 the root. */
        if (p->balance == 2 || p->balance == -2) {
            avl_rebalance(tree, p);
            return;
        }
        node = p;
        p = p->parent;
    }
}

int avl_insert(struct avl_tree *tree, struct avl_node *new_node)
{
    struct avl_node *node = tree->root, *parent = NULL;
    bool equal_seen = false;
    int c = 0;

    new_node->parent = new_node->left = new_node->right = NULL;
    new_node->balance = 0;

    while (node) {
        parent = node;
        c = avl_cmp(tree, new_node->key, node->key);
        /* Without allow_dups the tree is left untouched and -1 is returned. */
        if (c == 0) {
            if (!tree->allow_dups)
                return -1;
            equal_seen = true;
            /* duplicates go after the existing equal nodes */
            c = 1;
        }
        node = c < 0 ? node->left : node->right;
    }

    /* A node that met no equal key on its way down becomes the leader of its key. */
    new_node->leader = !equal_seen;
    new_node->parent = parent;
    if (!parent) {
        tree->root = new_node;
        list_add(&new_node->list, &tree->list_head);
    } else if (c < 0) {
        parent->left = new_node;
        list_add_tail(&new_node->list, &parent->list);
    } else {
        parent->right = new_node;
        list_add(&new_node->list, &parent->list);
    }

    tree->count++;
    avl_post_insert(tree, new_node);
    return 0;
}

/* p's left (left_shrunk) or right subtree lost one level of height. */
static void avl_post_delete(struct avl_tree *tree, struct avl_node *p, bool left_shrunk)
{
    while (p) {
        struct avl_node *parent;

        p->balance = (signed char)(p->balance + (left_shrunk ? 1 : -1));
        /* A balance of ±1 means it was 0, so p's height is unchanged and retracing stops; 0 means
           p itself shrank, so the walk continues. */
        if (p->balance == 1 || p->balance == -1)
            return;
        if (p->balance == 2 || p->balance == -2) {
            struct avl_node *s = p->balance > 0 ? p->right : p->left;
            int s_balance = s->balance;

            p = avl_rebalance(tree, p);
            /* When the taller child was balanced, the rotation keeps the subtree's height and
               nothing above changes; otherwise the new root p lost a level and the walk goes on
               from it. */
            if (s_balance == 0)
                return;
        }
        parent = p->parent;
        if (!parent)
            return;
        left_shrunk = parent->left == p;
        p = parent;
    }
}

static void avl_unlink(struct avl_tree *tree, struct avl_node *node)
{
    struct avl_node *s, *retrace;
    bool left_shrunk;

    if (!node->left || !node->right) {
        struct avl_node *child = node->left ? node->left : node->right;

        retrace = node->parent;
        /* Computed before avl_replace_child overwrites the parent's link; a NULL retrace makes
           avl_post_delete do nothing. */
        left_shrunk = retrace && retrace->left == node;
        avl_replace_child(tree, node->parent, node, child);
        avl_post_delete(tree, retrace, left_shrunk);
        return;
    }

    /* two children: the in-order successor takes node's place */
    for (s = node->right; s->left; s = s->left)
        ;
    /* The successor's right child moves up into its place under retrace, whose left side therefore
       shrank. */
    if (s->parent != node) {
        retrace = s->parent;
        left_shrunk = true;
        retrace->left = s->right;
        if (s->right)
            s->right->parent = retrace;
        s->right = node->right;
        node->right->parent = s;
    } else {
        /* As node's direct right child, the successor keeps its own right subtree and inherits
           node's balance, so seen from it the right side lost a level. */
        retrace = s;
        left_shrunk = false;
    }
    s->left = node->left;
    node->left->parent = s;
    s->balance = node->balance;
    avl_replace_child(tree, node->parent, node, s);
    avl_post_delete(tree, retrace, left_shrunk);
}

void avl_delete(struct avl_tree *tree, struct avl_node *node)
{
    struct avl_node *next = avl_list_next(tree, node);

    /* When a leader is removed and the next list node is an equal non-leader, that node takes the
       role so the run keeps a leader. */
    if (node->leader && next && !next->leader && avl_cmp(tree, next->key, node->key) == 0)
        next->leader = true;

    avl_unlink(tree, node);
    /* list_del leaves the list links NULL and the tree links are cleared too; avl_insert resets
       links, balance and leader on its next use. */
    list_del(&node->list);
    node->parent = node->left = node->right = NULL;
    tree->count--;
}
