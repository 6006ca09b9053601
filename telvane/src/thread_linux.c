#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <telvane/lib_memory.h>
#include <telvane/thread_linux.h>

struct sThread {
    ThreadFunction function;
    void *parameter;
    pthread_t handle;
    int state; /* 0 created, 1 running (a joinable thread exists) */
    bool autodestroy;
};

Thread Thread_create(ThreadFunction function, void *parameter, bool autodestroy)
{
    Thread thread = (Thread)Memory_malloc(sizeof(struct sThread));

    if (thread == NULL)
        return NULL;
    thread->function = function;
    thread->parameter = parameter;
    thread->state = 0;
    thread->autodestroy = autodestroy;
    return thread;
}

/* Runs in the new thread, which owns the record from now on. */
static void *destroyAutomaticThread(void *parameter)
{
    Thread thread = (Thread)parameter;

    thread->function(thread->parameter);
    Memory_free(thread);
    pthread_exit(NULL);
    return NULL;
}

void Thread_start(Thread thread)
{
    if (thread->autodestroy) {
        pthread_t handle;

        /* Once created, the thread may free the record at any moment: the
         * record is not touched after a successful pthread_create. */
        thread->state = 1;
        if (pthread_create(&handle, NULL, destroyAutomaticThread, thread) == 0)
            pthread_detach(handle);
        else
            Memory_free(thread); /* nothing will ever run to free it */
        return;
    }
    if (pthread_create(&thread->handle, NULL, thread->function, thread->parameter) == 0)
        thread->state = 1;
}

void Thread_destroy(Thread thread)
{
    if (thread->state == 1)
        pthread_join(thread->handle, NULL);
    Memory_free(thread);
}

void Thread_sleep(int millies)
{
    if (millies <= 0)
        return;
    /* whole seconds through nanosleep keep long sleeps exact; usleep takes
     * the sub-second remainder */
    if (millies >= 1000) {
        struct timespec ts = {millies / 1000, 0};

        while (nanosleep(&ts, &ts) == -1 && errno == EINTR)
            ;
    }
    usleep((useconds_t)(millies % 1000) * 1000u);
}

Semaphore Semaphore_create(int initialValue)
{
    sem_t *sem = (sem_t *)Memory_malloc(sizeof(sem_t));

    if (sem == NULL)
        return NULL;
    sem_init(sem, 0, (unsigned int)initialValue);
    return sem;
}

void Semaphore_wait(Semaphore self)
{
    while (sem_wait((sem_t *)self) == -1 && errno == EINTR)
        ;
}

void Semaphore_post(Semaphore self)
{
    sem_post((sem_t *)self);
}

void Semaphore_destroy(Semaphore self)
{
    if (self == NULL)
        return;
    sem_destroy((sem_t *)self);
    Memory_free(self);
}
