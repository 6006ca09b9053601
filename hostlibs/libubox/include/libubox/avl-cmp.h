/*
 * avl-cmp.h - ready-made comparators for avl trees.
 */
#ifndef __LIBUBOX_AVL_CMP_H
#define __LIBUBOX_AVL_CMP_H

/* Keys are NUL-terminated strings. */
int avl_strcmp(const void *k1, const void *k2, void *ptr);
/* Keys are pointers, compared by address. */
int avl_pointer_cmp(const void *k1, const void *k2, void *ptr);

#endif
