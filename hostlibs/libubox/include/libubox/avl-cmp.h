/*
 * libubox/avl-cmp.h - key comparators to hand to avl_init().
 */
#ifndef UBOX_AVL_CMP_H_INCLUDED
#define UBOX_AVL_CMP_H_INCLUDED

/* Keys compared as addresses. */
int avl_pointer_cmp(const void *k1, const void *k2, void *ptr);
/* Keys are C strings, ordered as by strcmp(). */
int avl_strcmp(const void *k1, const void *k2, void *ptr);

#endif /* UBOX_AVL_CMP_H_INCLUDED */
