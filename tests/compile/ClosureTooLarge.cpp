// Must not compile: a closure bigger than the queue's in-place storage is rejected at compile time.
#include "kit/KW7MainThreadAction.h"

void postTooLarge (KW7MainThreadAction& queue)
{
    char payload[300] {};
    queue.call ([payload] { (void) payload; });
}
