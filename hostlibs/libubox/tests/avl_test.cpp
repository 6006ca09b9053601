// avl: ordering, lookups, duplicates and the balance invariant under churn.
extern "C" {
#include <libubox/avl-cmp.h>
#include <libubox/avl.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace
{

// seq records insertion order for the duplicate-key checks.
struct Item {
    avl_node avl{};
    int key = 0;
    int seq = 0;
};

int int_cmp(const void *a, const void *b, void *)
{
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    // A three-way comparison without subtraction, so extreme keys cannot overflow.
    return x < y ? -1 : x > y;
}

// Returns the subtree height; fails the test if a balance or link is wrong.
int check_subtree(const avl_node *n, const avl_node *parent)
{
    if (!n)
        return 0;
    EXPECT_EQ(n->parent, parent);
    int l = check_subtree(n->left, n), r = check_subtree(n->right, n);
    // The stored balance must equal right height minus left height and stay within the AVL bound
    // of ±1.
    EXPECT_EQ(n->balance, r - l);
    EXPECT_LE(std::abs(r - l), 1);
    return 1 + std::max(l, r);
}

std::vector<int> keys_in_order(avl_tree *tree)
{
    std::vector<int> out;
    Item *it;
    avl_for_each_element(tree, it, avl) out.push_back(it->key);
    return out;
}

} // namespace

TEST(Avl, RandomChurnKeepsOrderAndBalance)
{
    avl_tree tree;
    avl_init(&tree, int_cmp, false, nullptr);
    std::vector<Item> items(2000);
    // A fixed seed makes the shuffles, and so the tree shapes, reproducible.
    std::mt19937 rng(42);
    std::vector<int> keys(items.size());
    for (size_t i = 0; i < keys.size(); i++)
        keys[i] = static_cast<int>(i);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (size_t i = 0; i < items.size(); i++) {
        items[i].key = keys[i];
        items[i].avl.key = &items[i].key;
        // Keys 0..1999 each appear once, so every insert must succeed.
        ASSERT_EQ(avl_insert(&tree, &items[i].avl), 0);
    }
    check_subtree(tree.root, nullptr);
    EXPECT_EQ(tree.count, items.size());
    std::vector<int> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys_in_order(&tree), sorted);

    Item dup;
    dup.key = 5;
    dup.avl.key = &dup.key;
    // The tree was created with duplicates disallowed, so inserting key 5 a second time returns
    // -1.
    EXPECT_EQ(avl_insert(&tree, &dup.avl), -1);

    // delete every other item in random order
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<int> left;
    // Odd positions of the shuffled order are deleted and even positions kept, so 1000 items
    // remain.
    for (size_t i = 0; i < order.size(); i++) {
        if (i % 2)
            avl_delete(&tree, &items[order[i]].avl);
        else
            left.push_back(items[order[i]].key);
    }
    check_subtree(tree.root, nullptr);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(keys_in_order(&tree), left);
    EXPECT_EQ(tree.count, left.size());

    // Looks up the smallest, middle and largest remaining keys; -1 was never inserted.
    for (int k : {left.front(), left[left.size() / 2], left.back()}) {
        Item *found = avl_find_element(&tree, &k, found, avl);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->key, k);
    }
    int missing = -1;
    Item *none = avl_find_element(&tree, &missing, none, avl);
    EXPECT_EQ(none, nullptr);
}

TEST(Avl, NearestLookups)
{
    avl_tree tree;
    avl_init(&tree, int_cmp, false, nullptr);
    Item items[3];
    const int keys[] = {10, 20, 30};
    for (int i = 0; i < 3; i++) {
        items[i].key = keys[i];
        items[i].avl.key = &items[i].key;
        avl_insert(&tree, &items[i].avl);
    }
    Item *it;
    // 25 lies between 20 and 30, so the le lookup gives 20 and the ge lookup gives 30.
    int k = 25;
    it = avl_find_le_element(&tree, &k, it, avl);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->key, 20);
    it = avl_find_ge_element(&tree, &k, it, avl);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->key, 30);
    // 5 is below every key and 35 above every key, so these lookups find nothing. An exact match
    // on 20 returns that node itself.
    k = 5;
    EXPECT_EQ(avl_find_le_element(&tree, &k, it, avl), nullptr);
    k = 35;
    EXPECT_EQ(avl_find_ge_element(&tree, &k, it, avl), nullptr);
    k = 20;
    EXPECT_EQ(avl_find_ge_element(&tree, &k, it, avl), &items[1]);
}

TEST(Avl, DuplicatesKeepInsertionOrderAndLeader)
{
    avl_tree tree;
    // true allows equal keys.
    avl_init(&tree, int_cmp, true, nullptr);
    Item items[6];
    const int keys[] = {2, 1, 2, 3, 2, 1};
    for (int i = 0; i < 6; i++) {
        items[i].key = keys[i];
        items[i].seq = i;
        items[i].avl.key = &items[i].key;
        ASSERT_EQ(avl_insert(&tree, &items[i].avl), 0);
    }
    check_subtree(tree.root, nullptr);
    std::vector<int> seqs;
    Item *it;
    avl_for_each_element(&tree, it, avl) seqs.push_back(it->seq);
    // Equal keys stay in insertion order: key 1 at seq 1 and 5, key 2 at seq 0, 2 and 4, key 3 at
    // seq 3.
    EXPECT_EQ(seqs, (std::vector<int>{1, 5, 0, 2, 4, 3}));
    int k = 2;
    // A lookup returns the leader of an equal run, which is its first inserted node.
    it = avl_find_element(&tree, &k, it, avl);
    EXPECT_EQ(it, &items[0]);
    EXPECT_TRUE(items[0].avl.leader);
    EXPECT_FALSE(items[2].avl.leader);
    // Deleting the leader promotes the next equal node in order.
    avl_delete(&tree, &items[0].avl);
    EXPECT_TRUE(items[2].avl.leader);
    it = avl_find_element(&tree, &k, it, avl);
    EXPECT_EQ(it, &items[2]);
}

TEST(Avl, StringKeysSafeIterationAndRemoveAll)
{
    avl_tree tree;
    avl_init(&tree, avl_strcmp, false, nullptr);
    // avl_strcmp orders keys as strings, so "alarmcast" is first and "wirepost" last.
    const char *names[] = {"wirepost", "alarmcast", "network", "system"};
    std::vector<Item> items(4);
    for (int i = 0; i < 4; i++) {
        items[i].avl.key = names[i];
        items[i].seq = i;
        avl_insert(&tree, &items[i].avl);
    }
    EXPECT_TRUE(avl_is_first(&tree, &items[1].avl));
    EXPECT_TRUE(avl_is_last(&tree, &items[0].avl));
    Item *it, *tmp;
    std::vector<std::string> seen;
    avl_for_each_element_safe(&tree, it, avl, tmp)
    {
        seen.push_back(static_cast<const char *>(it->avl.key));
        // seq 2 is "network"; deleting the current element during safe iteration must not skip
        // "system".
        if (it->seq == 2)
            avl_delete(&tree, &it->avl);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"alarmcast", "network", "system", "wirepost"}));
    EXPECT_EQ(tree.count, 3u);
    check_subtree(tree.root, nullptr);
    std::vector<std::string> rev;
    avl_for_each_element_reverse(&tree, it, avl)
        rev.push_back(static_cast<const char *>(it->avl.key));
    EXPECT_EQ(rev, (std::vector<std::string>{"wirepost", "system", "alarmcast"}));
    int removed = 0;
    // The body runs once for each element removed, and the tree must be empty afterward.
    avl_remove_all_elements(&tree, it, avl, tmp) removed++;
    EXPECT_EQ(removed, 3);
    EXPECT_TRUE(avl_is_empty(&tree));
    int none = 0;
    avl_for_each_element(&tree, it, avl) none++;
    EXPECT_EQ(none, 0);
}
