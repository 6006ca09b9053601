/* Threads and semaphores over POSIX threads and unnamed semaphores. */
#ifndef TELVANE_THREAD_LINUX_H
#define TELVANE_THREAD_LINUX_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sThread *Thread;
typedef void *Semaphore;

/* The function a thread runs; its result is ignored. */
typedef void *(*ThreadFunction)(void *parameter);

/* Returns a thread not yet started, or null when out of memory. With
 * autodestroy the started thread frees its own record when function
 * returns; the caller must then neither touch it nor call Thread_destroy. */
Thread Thread_create(ThreadFunction function, void *parameter, bool autodestroy);

/* Starts the thread, once. If the system refuses, nothing runs: a joinable
 * thread is then freed by Thread_destroy without a join, an auto-destroying
 * one is freed here. */
void Thread_start(Thread thread);

/* Joins a started joinable thread, then frees the record. */
void Thread_destroy(Thread thread);

void Thread_sleep(int millies);

/* Returns a process-private semaphore, or null when out of memory. */
Semaphore Semaphore_create(int initialValue);
void Semaphore_wait(Semaphore self);
void Semaphore_post(Semaphore self);
/* Destroys a semaphore nobody waits on; null is accepted. */
void Semaphore_destroy(Semaphore self);

#ifdef __cplusplus
}
#endif

#endif
