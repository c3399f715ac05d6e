/* A network whose name server stopped answering, for the tests: preloaded (LD_PRELOAD) into the
 * gateway, it makes every lookup of a name that ends in ".unanswered.invalid" wait for ever, as
 * the system's resolver seems to while it asks a server that never answers; every other lookup
 * goes to the C library as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

typedef int (*LookupFn)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
    static const char kUnanswered[] = ".unanswered.invalid";
    const size_t k = sizeof kUnanswered - 1;
    if (node != NULL) {
        const size_t n = strlen(node);
        if (n >= k && strcmp(node + n - k, kUnanswered) == 0) {
            for (;;) pause();
        }
    }
    LookupFn real = (LookupFn)dlsym(RTLD_NEXT, "getaddrinfo");
    if (real == NULL) return EAI_FAIL;
    return real(node, service, hints, res);
}
