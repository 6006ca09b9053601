// list and avl loops over a head that is not aligned as the entry type is.
//
// A loop starts from and ends at the pseudo-entry container_of(head), which is
// no object: on 32-bit targets a list_head is 4-aligned while an entry with a
// 64-bit member (struct uloop_timeout with a 64-bit time_t, for one) is
// 8-aligned. Any member access through that pseudo-entry is then a misaligned
// access, which the UBSan-trap build of the router target turns into SIGTRAP
// (uloop_done() died that way walking its empty timeout list). The fixtures put
// the head at an odd pointer-sized slot of an over-aligned block, so the
// pseudo-entry is misaligned on every target for Wide, and on 32-bit targets
// for uloop_timeout.
extern "C" {
#include <libubox/avl.h>
#include <libubox/list.h>
#include <libubox/uloop.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

// Twice the alignment of a list node: never aligned with a head at an odd slot.
struct alignas(2 * alignof(list_head)) Wide {
    list_head list;
    avl_node avl;
    int id;
};

// Heads one pointer past an over-aligned start.
struct alignas(2 * alignof(list_head)) OddList {
    void *pad;
    list_head head;
};

struct alignas(2 * alignof(list_head)) OddTree {
    void *pad;
    avl_tree tree;
};

static_assert(offsetof(OddList, head) % alignof(Wide) != 0, "the list head must be misaligned");
static_assert(offsetof(OddTree, tree) % alignof(Wide) != 0, "the tree must be misaligned");

// Entries visited by every list loop, forwards and backwards.
struct Walks {
    std::vector<const void *> fwd, fwd_safe, fwd_cont, rev, rev_safe, rev_cont;
};

template <typename E> Walks walk_all(list_head *h)
{
    Walks w;
    E *p, *n;
    list_for_each_entry(p, h, list) w.fwd.push_back(p);
    list_for_each_entry_safe(p, n, h, list) w.fwd_safe.push_back(p);
    p = list_entry(h, E, list);
    list_for_each_entry_continue(p, h, list) w.fwd_cont.push_back(p);
    list_for_each_entry_reverse(p, h, list) w.rev.push_back(p);
    list_for_each_entry_safe_reverse(p, n, h, list) w.rev_safe.push_back(p);
    p = list_entry(h, E, list);
    list_for_each_entry_continue_reverse(p, h, list) w.rev_cont.push_back(p);
    return w;
}

template <typename E> void expect_walks(list_head *h, const std::vector<E> &entries)
{
    std::vector<const void *> fwd, rev;
    for (const E &e : entries)
        fwd.push_back(&e);
    rev.assign(fwd.rbegin(), fwd.rend());
    Walks w = walk_all<E>(h);
    EXPECT_EQ(w.fwd, fwd);
    EXPECT_EQ(w.fwd_safe, fwd);
    EXPECT_EQ(w.fwd_cont, fwd);
    EXPECT_EQ(w.rev, rev);
    EXPECT_EQ(w.rev_safe, rev);
    EXPECT_EQ(w.rev_cont, rev);
}

template <typename E> void check_list_loops()
{
    OddList odd;
    INIT_LIST_HEAD(&odd.head);
    std::vector<E> entries(3);
    expect_walks<E>(&odd.head, {});
    for (E &e : entries)
        list_add_tail(&e.list, &odd.head);
    expect_walks<E>(&odd.head, entries);

    // the safe loop may unlink the entry it is at, down to the empty list
    E *p, *n;
    list_for_each_entry_safe(p, n, &odd.head, list) list_del(&p->list);
    EXPECT_TRUE(list_empty(&odd.head));
}

int int_cmp(const void *a, const void *b, void *)
{
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? -1 : x > y;
}

// ids seen by every avl loop
std::vector<int> avl_walks(avl_tree *t)
{
    std::vector<int> seen;
    Wide *e, *tmp;
    avl_for_each_element(t, e, avl) seen.push_back(e->id);
    avl_for_each_element_reverse(t, e, avl) seen.push_back(e->id);
    avl_for_each_element_safe(t, e, avl, tmp) seen.push_back(e->id);
    return seen;
}

} // namespace

TEST(ListMisalignedHead, LoopsOverAnEightByteAlignedEntry)
{
    check_list_loops<Wide>();
}

// The loop of uloop_done(): on a 32-bit target with a 64-bit time_t the timeout
// struct is 8-aligned and its list head need not be.
TEST(ListMisalignedHead, LoopsOverUloopTimeouts)
{
    check_list_loops<uloop_timeout>();
}

TEST(ListMisalignedHead, AvlLoopsAndRemoveAll)
{
    OddTree odd;
    avl_init(&odd.tree, int_cmp, false, nullptr);
    EXPECT_TRUE(avl_walks(&odd.tree).empty());

    std::vector<Wide> items(3);
    const int keys[] = {20, 10, 30};
    for (int i = 0; i < 3; i++) {
        items[i].id = keys[i];
        items[i].avl.key = &items[i].id;
        ASSERT_EQ(avl_insert(&odd.tree, &items[i].avl), 0);
    }
    EXPECT_EQ(avl_walks(&odd.tree), (std::vector<int>{10, 20, 30, 30, 20, 10, 10, 20, 30}));

    Wide *e, *tmp;
    int removed = 0;
    avl_remove_all_elements(&odd.tree, e, avl, tmp) removed++;
    EXPECT_EQ(removed, 3);
    EXPECT_TRUE(avl_walks(&odd.tree).empty());
    avl_remove_all_elements(&odd.tree, e, avl, tmp) removed++;
    EXPECT_EQ(removed, 3);
}
