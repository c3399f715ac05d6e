// CRandomSource on the platform's getrandom wrapper (see random_source.h).
#include "transport/crypto/random_source.h"

#include "platform/random.h"

bool CRandomSource::Generate(void* buffer, size_t size) {
    if (size == 0) return true;
    return nimbrel::platform::RandomBytes(buffer, size);
}
