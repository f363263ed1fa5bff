// Built into the ThreadSanitizer tests only: what that sanitizer cannot see in this system, told to it here.
//
// Timed locks. The standard library's timed mutexes lock on the steady clock through pthread_mutex_clocklock, which
// this ThreadSanitizer does not intercept: it takes the unlock after such a lock for the unlock of an unlocked
// mutex. Defined here, the call becomes the intercepted timed lock on the realtime clock, with the same deadline.
//
// Qt's queues. Qt is not built for the sanitizer, so the lock of its event queue is invisible, and a call or an
// event a worker queues for another thread looks unordered with its handling. Each queueing from our code releases
// one hand-over point and each delivered event acquires it first.
#include <QCoreApplication>
#include <QObject>

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

namespace
{
timespec RealtimeDeadline(clockid_t clock, const timespec* deadline)
{
    if (clock == CLOCK_REALTIME)
        return *deadline;
    timespec now{};
    timespec realNow{};
    clock_gettime(clock, &now);
    clock_gettime(CLOCK_REALTIME, &realNow);
    long long nanoseconds = (deadline->tv_sec - now.tv_sec) * 1000000000LL + (deadline->tv_nsec - now.tv_nsec);
    if (nanoseconds < 0)
        nanoseconds = 0;
    nanoseconds += realNow.tv_nsec;
    return timespec{realNow.tv_sec + static_cast<time_t>(nanoseconds / 1000000000LL),
                    static_cast<long>(nanoseconds % 1000000000LL)};
}

char queueHandOver;

template <typename Function> Function RealQtFunction(const char* mangledName)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, mangledName));
}

bool AcquireBeforeDelivery(void**)
{
    __tsan_acquire(&queueHandOver);
    return false; // the event goes on to its receiver
}

const bool deliveryHooked = QInternal::registerCallback(QInternal::EventNotifyCallback, AcquireBeforeDelivery);
} // namespace

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline)
{
    const timespec realtime = RealtimeDeadline(clock, deadline);
    return pthread_mutex_timedlock(mutex, &realtime);
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    using Real = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
    static const auto real = RealQtFunction<Real>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    __tsan_release(&queueHandOver);
    return real(object, slot, type, ret);
}

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    using Real = void (*)(QObject*, QEvent*, int);
    static const auto real = RealQtFunction<Real>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    __tsan_release(&queueHandOver);
    real(receiver, event, priority);
}
